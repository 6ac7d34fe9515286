"""Lists of plain values: how values cross, shared slots, kinds and refusals."""
import math

import pytest

from catalog import PLAIN_LISTS
from conftest import held, names, run_python

ZERO = dict({f: 0 for f in PLAIN_LISTS}, bool=False, string="", float32=0.0, float64=0.0)
INF, NAN = float("inf"), float("nan")


def samples(family):
    """Five values that read back exactly; distinct where the type allows."""
    if family == "bool":
        return [True, False, True, True, False]
    if family == "string":
        return ["a", "bé", "c☃", "d😀", "e"]
    if family.startswith("float"):
        return [1.5, 2.5, 3.5, 4.5, 5.5]
    return [7, 8, 9, 10, 11]


def other(family, value):
    """A value that differs from `value`, so that a write to its slot shows."""
    if family == "bool":
        return not value
    return value + ("!" if family == "string" else 100)


def same(got, want):
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, float) and math.isnan(got)
    return type(got) is type(want) and got == want


class Lists:
    """The six functions of one family, plus building and reading whole lists."""

    def __init__(self, pz, family):
        self.pz, self.family = pz, family
        self.a, self.b, self.c, self.d, self.e = samples(family)
        self.zero = ZERO[family]

    def __getattr__(self, op):
        return getattr(self.pz, "Slice_%s_%s" % (self.family, op))

    def new(self, *values):
        h = self.CTor()
        for value in values:
            self.append(h, value)
        return h

    def read(self, h):
        return [self.elem(h, i) for i in range(self.len(h))]

    def other(self, value):
        return other(self.family, value)


@pytest.fixture(params=PLAIN_LISTS)
def lists(pz, request):
    return Lists(pz, request.param)


# --- values at the boundary -------------------------------------------------

OUT_OF_RANGE = (ValueError, "^Out of range$")

CONVERSIONS = [
    ("uint8", 255, 255), ("uint8", 256, OUT_OF_RANGE), ("uint8", -1, 255),
    ("byte", 255, 255), ("byte", 256, OUT_OF_RANGE), ("byte", -1, 255),
    ("byte", 2**31, OverflowError),  # the parser's own limit comes first
    ("int8", 127, 127), ("int8", 128, OUT_OF_RANGE), ("int8", -128, -128),
    ("int8", -129, 127), ("int8", -2**31, 0),  # only the upper bound is checked
    ("int16", 32767, 32767), ("int16", 32768, OUT_OF_RANGE), ("int16", -32769, 32767),
    ("uint16", 65535, 65535), ("uint16", 65536, OUT_OF_RANGE), ("uint16", -1, 65535),
    ("int32", 2**31 - 1, 2**31 - 1), ("int32", -2**31, -2**31), ("int32", 2**31, OverflowError),
    ("rune", -1, -1), ("rune", 0x1F600, 0x1F600), ("rune", 2**31, OverflowError),
    ("uint32", -1, 2**32 - 1), ("uint32", 2**32 + 5, 5), ("uint32", 2**31, 2**31),
    ("uint64", -1, 2**64 - 1), ("uint64", 2**63, 2**63), ("uint", -1, 2**64 - 1),
    ("int64", 2**63 - 1, 2**63 - 1), ("int64", -2**63, -2**63), ("int64", 2**63, OverflowError),
    ("int", -2**63, -2**63), ("int", 2**63, OverflowError),
    ("int", "1", TypeError), ("int32", 1.5, TypeError), ("float64", "1.0", TypeError),
    ("float32", 0.1, 0.10000000149011612), ("float32", INF, INF), ("float32", -INF, -INF),
    ("float32", NAN, NAN), ("float64", 0.1, 0.1), ("float64", INF, INF), ("float64", NAN, NAN),
    ("bool", [], False), ("bool", "x", True), ("bool", 2, True), ("bool", None, False),
    ("string", "héllo ☃ 😀", "héllo ☃ 😀"), ("string", "", ""), ("string", "x" * 100000, "x" * 100000),
    ("string", "a\0b", ValueError), ("string", None, TypeError),
]


@pytest.mark.parametrize("family,value,want", CONVERSIONS)
def test_value_conversion(pz, family, value, want):
    L = Lists(pz, family)
    h = L.new(L.a)
    if isinstance(want, type) or isinstance(want, tuple):
        error, pattern = want if isinstance(want, tuple) else (want, None)
        for call in (lambda: L.append(h, value), lambda: L.set(h, 0, value)):
            with pytest.raises(error, match=pattern) as caught:
                call()
            if pattern is None:
                assert "Out of range" not in str(caught.value)
            assert L.read(h) == [L.a]  # refused: nothing stored
    else:
        L.append(h, value)
        L.set(h, 0, value)
        got = L.read(h)
        assert len(got) == 2 and all(same(x, want) for x in got), got


def test_byte_set_minus_one_reads_255(pz):
    h = pz.Slice_byte_CTor()
    pz.Slice_byte_append(h, 0)
    pz.Slice_byte_set(h, 0, -1)
    assert pz.Slice_byte_elem(h, 0) == 255


class Refused(Exception):
    pass


class BoolRaises:
    def __bool__(self):
        raise Refused("no truth")


class LenRaises:
    def __len__(self):
        raise Refused("no length")


@pytest.mark.parametrize("value", [BoolRaises(), LenRaises()])
def test_failing_truth_test_fails_the_call_and_stores_nothing(pz, value):
    h = pz.Slice_bool_CTor()
    for _ in range(3):  # capacity 4: one spare slot an append would write
        pz.Slice_bool_append(h, False)
    with pytest.raises(Refused):
        pz.Slice_bool_append(h, value)
    assert pz.Slice_bool_len(h) == 3
    with pytest.raises(Refused):
        pz.Slice_bool_set(h, 1, value)
    whole = pz.Slice_bool_subslice(h, 0, 4)
    assert [pz.Slice_bool_elem(whole, i) for i in range(4)] == [False] * 4


# --- storage: lengths, indexes, sub-lists -----------------------------------

def test_new_lists_are_empty_and_separate(lists):
    h1, h2 = lists.CTor(), lists.CTor()
    assert h1 != h2
    assert lists.len(h1) == 0
    lists.append(h1, lists.a)
    assert lists.len(h2) == 0


def test_appended_values_read_in_order(lists):
    h = lists.new(lists.a, lists.b, lists.c)
    assert lists.len(h) == 3
    assert [lists.elem(h, i) for i in range(3)] == [lists.a, lists.b, lists.c]


@pytest.mark.parametrize("length,idx", [(0, 0), (3, 3), (3, -1), (3, 2**31 - 1), (3, -2**31)])
def test_index_outside_the_length_is_refused(lists, length, idx):
    values = [lists.a, lists.b, lists.c][:length]
    h = lists.new(*values)
    with pytest.raises(IndexError, match=names(h)):
        lists.elem(h, idx)
    with pytest.raises(IndexError, match=names(h)):
        lists.set(h, idx, lists.d)
    assert lists.read(h) == values


@pytest.fixture
def three(lists):
    """[a, b, c] with capacity 4 (appends grow it 1, 2, 4)."""
    return lists.new(lists.a, lists.b, lists.c)


def test_sub_list_bounds_follow_the_capacity(lists, three):
    L = lists
    whole = L.subslice(three, 0, 4)
    assert L.read(whole) == [L.a, L.b, L.c, L.zero]  # the slot never written holds zero
    assert same(L.elem(whole, 3), L.zero)
    for st, ed in [(0, 5), (2, 1), (-1, 2), (0, -1), (5, 5)]:
        with pytest.raises(IndexError, match=names(three)):
            L.subslice(three, st, ed)
    tail = L.subslice(three, 3, 3)  # empty, one slot of capacity left
    assert L.len(tail) == 0
    assert L.len(L.subslice(tail, 0, 1)) == 1
    with pytest.raises(IndexError):
        L.subslice(tail, 0, 2)
    end = L.subslice(three, 4, 4)  # no capacity left at all
    assert L.len(L.subslice(end, 0, 0)) == 0
    with pytest.raises(IndexError):
        L.subslice(end, 0, 1)


def test_sub_list_capacity_is_the_parent_capacity_past_its_start(lists):
    L = lists
    values = samples(L.family)
    h = L.new(*values)  # five appends: capacity 8
    inner = L.subslice(h, 2, 4)
    assert L.read(inner) == values[2:4]
    deeper = L.subslice(inner, 1, 6)  # slots 3..7 of the parent
    assert L.read(deeper) == values[3:] + [L.zero] * 3
    with pytest.raises(IndexError):
        L.subslice(inner, 1, 7)


def test_writes_are_shared_both_ways(lists, three):
    L = lists
    sub = L.subslice(three, 1, 3)
    L.set(sub, 0, L.other(L.b))
    assert L.read(three) == [L.a, L.other(L.b), L.c]
    L.set(three, 2, L.other(L.c))
    assert L.read(sub) == [L.other(L.b), L.other(L.c)]


def test_append_to_a_sub_list_overwrites_the_parent_slot_after_it(lists, three):
    L = lists
    sub = L.subslice(three, 0, 1)
    L.append(sub, L.other(L.b))
    assert L.read(sub) == [L.a, L.other(L.b)]
    assert L.read(three) == [L.a, L.other(L.b), L.c]


def test_append_within_capacity_is_seen_by_a_wider_sub_list(lists, three):
    L = lists
    one = L.subslice(three, 2, 3)  # [c], capacity 2
    wide = L.subslice(one, 0, 2)
    assert L.read(wide) == [L.c, L.zero]
    L.append(one, L.other(L.zero))
    assert L.read(wide) == [L.c, L.other(L.zero)]
    assert L.len(three) == 3  # the parent's own length does not follow


@pytest.mark.parametrize("grows", ["parent", "sub"])
def test_append_beyond_capacity_moves_that_list_alone(lists, grows):
    L = lists
    parent = L.new(L.a, L.b)  # full: length 2, capacity 2
    sub = L.subslice(parent, 0, 2)
    moved, stayed = (parent, sub) if grows == "parent" else (sub, parent)
    L.append(moved, L.c)
    assert L.read(moved) == [L.a, L.b, L.c]
    assert L.read(stayed) == [L.a, L.b]
    L.set(moved, 0, L.other(L.a))
    L.set(stayed, 1, L.other(L.b))
    assert L.read(moved) == [L.other(L.a), L.b, L.c]
    assert L.read(stayed) == [L.a, L.other(L.b)]


def test_sub_list_of_a_list_without_storage_stays_apart(lists):
    L = lists
    parent = L.CTor()
    empty = L.subslice(parent, 0, 0)
    L.append(parent, L.a)
    L.append(parent, L.b)
    assert L.len(empty) == 0
    L.append(empty, L.c)
    assert L.read(empty) == [L.c]
    assert L.read(parent) == [L.a, L.b]
    L.set(empty, 0, L.other(L.c))
    assert L.read(parent) == [L.a, L.b]


def test_equal_sub_lists_are_distinct_handles_that_alias(lists, three):
    L = lists
    s1, s2 = L.subslice(three, 1, 2), L.subslice(three, 1, 2)
    assert s1 != s2
    L.set(s1, 0, L.other(L.b))
    assert L.read(s2) == [L.other(L.b)]


def test_releasing_the_parent_leaves_sub_lists_intact(pz, lists, three):
    L = lists
    sub = L.subslice(three, 1, 4)
    held(pz, three)
    before = pz.NumHandles()
    pz.DecRef(three)
    assert pz.NumHandles() == before - 1
    assert L.len(three) == 0
    assert L.read(sub) == [L.b, L.c, L.zero]
    L.set(sub, 2, L.d)
    assert L.read(sub) == [L.b, L.c, L.d]


def test_unregistered_handle_acts_as_an_empty_list(pz, lists, unregistered):
    L, h = lists, unregistered
    assert L.len(h) == 0
    with pytest.raises(IndexError, match=names(h)):
        L.elem(h, 0)
    with pytest.raises(IndexError, match=names(h)):
        L.set(h, 0, L.a)
    with pytest.raises(IndexError, match=names(h)):
        L.subslice(h, 0, 1)
    before = pz.NumHandles()
    with pytest.raises(ValueError, match=names(h)):
        L.append(h, L.a)
    assert pz.NumHandles() == before and L.len(h) == 0
    fresh = L.subslice(h, 0, 0)
    assert fresh not in (h, 0) and pz.NumHandles() == before + 1
    L.append(fresh, L.a)
    assert L.read(fresh) == [L.a] and L.len(h) == 0


# --- kinds ------------------------------------------------------------------

@pytest.mark.parametrize("writer,reader", [("byte", "uint8"), ("uint8", "byte"),
                                           ("rune", "int32"), ("int32", "rune")])
def test_families_of_one_element_type_share_their_lists(pz, writer, reader):
    W, R = Lists(pz, writer), Lists(pz, reader)
    h = W.new(1, 2)
    R.append(h, 3)
    R.set(h, 0, 4)
    assert W.read(h) == R.read(h) == [4, 2, 3]
    sub = R.subslice(h, 1, 3)
    W.set(sub, 0, 5)
    assert W.read(h) == [4, 5, 3]
    assert W.read(sub) == R.read(sub) == [5, 3]


@pytest.mark.parametrize("made,used", [("int", "int64"), ("int64", "int"), ("uint", "uint64"),
                                       ("uint64", "uint"), ("float32", "float64"),
                                       ("float64", "float32"), ("int32", "uint32"),
                                       ("byte", "int8"), ("string", "bool")])
def test_lists_of_another_element_type_are_refused(pz, made, used):
    M, U = Lists(pz, made), Lists(pz, used)
    h = M.new(M.a)
    calls = [lambda: U.len(h), lambda: U.elem(h, 0), lambda: U.set(h, 0, U.b),
             lambda: U.subslice(h, 0, 1), lambda: U.append(h, U.b)]
    for call in calls:
        with pytest.raises(TypeError, match=names(h)):
            call()
    assert M.read(h) == [M.a]


def test_record_handle_is_refused_by_list_functions(pz, lists):
    L = lists
    h = pz.zel_ZelProject_CTor()
    before = pz.NumHandles()
    for call in (lambda: L.len(h), lambda: L.elem(h, 0), lambda: L.set(h, 0, L.a),
                 lambda: L.subslice(h, 0, 0), lambda: L.append(h, L.a)):
        with pytest.raises(TypeError, match=names(h)):
            call()
    assert pz.NumHandles() == before


def test_registrations_carry_the_family_name():
    result = run_python(
        "import _pyzel as pz\n"
        "b = pz.Slice_byte_CTor()\n"
        "pz.Slice_byte_append(b, 1)\n"
        "u = pz.Slice_uint8_subslice(b, 0, 1)\n"
        "r = pz.Slice_rune_CTor()\n"
        "i = pz.Slice_int32_subslice(r, 0, 0)\n"
        "pz.Slice_uint8_set(u, 0, 2); pz.Slice_byte_elem(b, 0); pz.Slice_byte_len(u)\n"
        "pz.Slice_rune_append(i, 5); pz.Slice_int32_elem(i, 0); pz.Slice_rune_len(r)\n",
        env={"GOPY_HANDLE_TRACE": "1"})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert len(lines) == 4, lines  # reads, stores and appends register nothing
    for line, (name, handle) in zip(lines, [("[]byte", 1), ("[]uint8", 2), ("[]rune", 3),
                                            ("[]int32", 4)]):
        assert line.startswith("gopy Registered: %s " % name), line
        assert line.endswith(" %d" % handle), line


# --- strings and counts -----------------------------------------------------

def test_string_reads_are_fresh_copies_of_the_same_content(pz):
    h = pz.Slice_string_CTor()
    pz.Slice_string_append(h, "héllo")
    first, second = pz.Slice_string_elem(h, 0), pz.Slice_string_elem(h, 0)
    assert first == second == "héllo"
    pz.Slice_string_set(h, 0, "other")
    assert first == "héllo"  # what was handed out does not follow the slot


def test_many_string_stores_and_reads(pz):
    h = pz.Slice_string_CTor()
    pz.Slice_string_append(h, "")
    for i in range(3000):
        text = "value %d é" % i
        pz.Slice_string_set(h, 0, text)
        assert pz.Slice_string_elem(h, 0) == text


def test_counts_are_plain_ints(pz):
    assert type(pz.NumHandles()) is int
    assert type(pz.Slice_int_len(2**62)) is int and pz.Slice_int_len(2**62) == 0
    h = pz.Slice_int_CTor()
    pz.Slice_int_append(h, 1)
    assert type(pz.Slice_int_len(h)) is int and pz.Slice_int_len(h) == 1
