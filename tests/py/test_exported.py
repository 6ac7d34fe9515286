"""The exported C functions called directly, without the GIL, through
ctypes.CDLL: values of every list family cross C exactly both ways, and a
refused call from a Python thread surfaces as the library's exception and
changes nothing."""
import json
import re
import struct

import pytest

import exported
from catalog import PLAIN_LISTS
from conftest import run_python


def f32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def f64(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


INF = float("inf")
F32_TENTH = f32(0x3DCCCCCD)  # 0.1 rounded to a float
# family, value as C passes and reads it, value as Python passes and reads it
EXACT = [
    ("bool", b"\x00", False), ("bool", b"\x01", True),
    ("byte", b"\x00", 0), ("byte", b"\xff", 255),
    ("uint8", 0, 0), ("uint8", 255, 255),
    ("int8", b"\x80", -128), ("int8", b"\x7f", 127),
    ("int16", -2**15, -2**15), ("int16", 2**15 - 1, 2**15 - 1),
    ("uint16", 0, 0), ("uint16", 2**16 - 1, 2**16 - 1),
    ("int32", -2**31, -2**31), ("int32", 2**31 - 1, 2**31 - 1),
    ("rune", -1, -1), ("rune", 0x1F600, 0x1F600),
    ("uint32", 0, 0), ("uint32", 2**32 - 1, 2**32 - 1),
    ("int", -2**63, -2**63), ("int", 2**63 - 1, 2**63 - 1),
    ("int64", -2**63, -2**63), ("int64", 2**63 - 1, 2**63 - 1),
    ("uint", 2**63, 2**63), ("uint", 2**64 - 1, 2**64 - 1),
    ("uint64", 2**63, 2**63), ("uint64", 2**64 - 1, 2**64 - 1),
    ("float32", F32_TENTH, F32_TENTH), ("float32", f32(1), f32(1)), ("float32", -0.0, -0.0),
    ("float32", INF, INF), ("float32", -INF, -INF),
    ("float32", f32(0x7FC00123), f32(0x7FC00123)), ("float32", f32(0xFFC00000), f32(0xFFC00000)),
    ("float64", 0.1, 0.1), ("float64", 5e-324, 5e-324), ("float64", INF, INF),
    ("float64", -INF, -INF), ("float64", f64(0x7FF8000000000123), f64(0x7FF8000000000123)),
    ("string", b"", ""), ("string", "h\u00e9llo \u2603 \U0001F600".encode(), "h\u00e9llo \u2603 \U0001F600"),
]

# family, value stored from C, as C reads it back, as Python reads it back
CROSSINGS = [
    ("bool", b"\x02", b"\x01", True),  # any non-zero char is true
    ("bool", b"\xff", b"\x01", True),
    ("byte", b"\xff", b"\xff", 255),  # char -1
    ("int8", b"\xff", b"\xff", -1),
    ("int32", 2**32 + 5, 5, 5),  # the low 32 bits of a 64-bit C long
    ("int32", 2**31, -2**31, -2**31),
    ("rune", 2**32 - 1, -1, -1),
    ("uint32", 2**64 - 1, 2**32 - 1, 2**32 - 1),
    ("uint32", 2**32 + 5, 5, 5),
    ("string", b"", b"", ""),
    ("string", None, b"", ""),  # a null pointer stores the empty string
]


def same(got, want):
    """Equal values of one type; floats by their bits, so NaNs and -0.0 count."""
    if isinstance(want, float):
        return isinstance(got, float) and struct.pack("<d", got) == struct.pack("<d", want)
    return type(got) is type(want) and got == want


def same_list(got, want):
    return len(got) == len(want) and all(same(g, w) for g, w in zip(got, want))


def filler(family, value):
    """A Python value unlike `value`, so that a store over it shows."""
    if family == "bool":
        return not value
    return "filler" if family == "string" else 2.5 if family.startswith("float") else 7


@pytest.fixture(scope="module")
def c():
    return exported.load()


def call(api, family, op, *args):
    return getattr(api, "Slice_%s_%s" % (family, op))(*args)


def c_elem(c, family, h, i):
    value = call(c, family, "elem", h, i)
    return exported.take_string(value) if family == "string" else value


def read_c(c, family, h):
    return [c_elem(c, family, h, i) for i in range(call(c, family, "len", h))]


def read_py(pz, family, h):
    return [call(pz, family, "elem", h, i) for i in range(call(pz, family, "len", h))]


def stored_twice(pz, writer, family, value, over):
    """A new list of two elements, both `value` as stored by `writer` (the
    module or the library): one set over `over`, one appended."""
    h = call(pz, family, "CTor")
    call(pz, family, "append", h, over)
    call(writer, family, "set", h, 0, value)
    call(writer, family, "append", h, value)
    return h


def test_tables_cover_every_family():
    assert {row[0] for row in EXACT} == set(PLAIN_LISTS)


@pytest.mark.parametrize("family,c_value,py_value", EXACT)
def test_value_reads_back_exactly_from_c_and_from_python(pz, c, family, c_value, py_value):
    over = filler(family, py_value)
    for h in (stored_twice(pz, c, family, c_value, over), stored_twice(pz, pz, family, py_value, over)):
        from_c, from_py = read_c(c, family, h), read_py(pz, family, h)
        assert same_list(from_c, [c_value] * 2), from_c
        assert same_list(from_py, [py_value] * 2), from_py


@pytest.mark.parametrize("family,c_value,c_read,py_read", CROSSINGS)
def test_value_stored_from_c_crosses_to_the_element_type(pz, c, family, c_value, c_read, py_read):
    h = stored_twice(pz, c, family, c_value, filler(family, py_read))
    assert same_list(read_c(c, family, h), [c_read] * 2)
    assert same_list(read_py(pz, family, h), [py_read] * 2)


@pytest.mark.parametrize("family", PLAIN_LISTS)
def test_sub_list_made_and_released_from_c(pz, c, family):
    values = [c_value for f, c_value, _ in EXACT if f == family]
    h = call(c, family, "CTor")
    for value in values:
        call(c, family, "append", h, value)
    before = c.NumHandles()
    sub = call(c, family, "subslice", h, 1, len(values))
    assert c.NumHandles() == pz.NumHandles() == before + 1
    assert same_list(read_c(c, family, sub), values[1:])
    call(c, family, "set", sub, 0, values[0])  # shared storage: the parent sees it
    assert same_list(read_c(c, family, h), [values[0], values[0]] + values[2:])
    c.IncRef(sub)
    c.DecRef(sub)
    assert c.NumHandles() == before


# A fresh process makes list h (or takes a handle never issued), makes one
# refused call through CDLL in its main thread or a thread of its own, and
# prints the library's exception with the state before and after the call.
REFUSED_CALL = """
import json, threading
import _pyzel as pz
import exported

def new(family, values):
    h = getattr(pz, "Slice_%s_CTor" % family)()
    for value in values:
        getattr(pz, "Slice_%s_append" % family)(h, value)
    return h

def state():
    return [pz.NumHandles(), [pz.Slice_{family}_elem(h, i) for i in range(pz.Slice_{family}_len(h))]]

c = exported.load()
h = {handle}
before = state()
errors = []
call = lambda: errors.append(exported.library_error(lambda: {call}))
if {in_thread}:
    thread = threading.Thread(target=call)
    thread.start()
    thread.join()
else:
    call()
print(json.dumps([h, type(errors[0]).__name__, str(errors[0]), before, state()]))
"""

# the refused call on h, h's family and values (None: h was never issued), the library's exception
REFUSALS = [
    ("c.DecRef(h)", "int", [1, 2], ValueError),  # a new handle's count is 0
    ("c.Slice_int_elem(h, 2)", "int", [1, 2], IndexError),
    ("c.Slice_string_elem(h, -1)", "string", ["a", "b"], IndexError),
    ("c.Slice_float32_set(h, 2, 1.0)", "float32", [1.5, 2.5], IndexError),
    ("c.Slice_string_subslice(h, 0, 3)", "string", ["a", "b"], IndexError),
    ("c.Slice_int_len(h)", "string", ["a", "b"], TypeError),
    ("c.Slice_uint64_append(h, 1)", "int64", [1, 2], TypeError),
    ("c.Slice_bool_set(h, 0, b'\\x01')", "uint8", [1, 2], TypeError),
    ("c.Slice_string_append(h, b'x')", "string", None, ValueError),
]


@pytest.mark.parametrize("in_thread", [False, True], ids=["main thread", "own thread"])
@pytest.mark.parametrize("refused,family,values,error", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_call_raises_the_library_exception_and_changes_nothing(refused, family, values, error,
                                                                       in_thread):
    handle = "2**62" if values is None else "new(%r, %r)" % (family, values)
    result = run_python(REFUSED_CALL.format(family=family, handle=handle, call=refused,
                                            in_thread=in_thread))
    assert result.returncode == 0, result.stderr.decode()
    h, raised, message, before, after = json.loads(result.stdout)
    assert raised == error.__name__, message
    assert re.search(r"(?<!\d)%d(?!\d)" % h, message), message
    assert after == before


# A C caller may store bytes that are not UTF-8; reading them from Python
# fails with the decoding error, and the copy handed out is freed all the same
# (the leak check of the sanitizer stage sees it).
def test_bytes_stored_from_c_that_are_not_utf8_fail_to_decode(pz):
    c = exported.load()
    strings = pz.Slice_string_CTor()
    c.Slice_string_append(strings, b"\xff\xfe not utf-8")
    record = pz.features_TableVarDeclaration_CTor()
    c.features_TableVarDeclaration_Filter_Set(record, b"cut \xc3")
    for read in (lambda: pz.Slice_string_elem(strings, 0),
                 lambda: pz.features_TableVarDeclaration_Filter_Get(record)):
        with pytest.raises(UnicodeDecodeError):
            read()
