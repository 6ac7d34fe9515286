"""The calling protocol of each of _pyzel's 215 functions, as its do-nothing
twin in the floor repeats it: flags, parse format, keywords, the range tests
of 8- and 16-bit elements, and the result, built by the module's builder from
a constant that is what the real function gives in the measured scenario
(floor_scenario.py). Read by make_floor.py, which writes the floor's C, and by
floor_ratios.py. The functions and their parameters come from the tests'
catalog, which the tests hold against the module's docstrings.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "py"))
from catalog import FUNCTIONS, PLAIN_LISTS, STRING_FIELDS, VALUE_WORDS  # noqa: E402

# What the scenario stores and reads: short texts fit a std::string without
# allocation, as most of the system's names and SQL snippets do.
TEXT = "amount > 0"
LONG_TEXT = "x" * 100
LENGTH = 300          # elements of every list that is read
NEW_HANDLE = 1000003  # a twin's new handle: like every handle measured, not a cached small int
HANDLE_COUNT = 1000003
SEQ_NO = 20240601
ELEMENTS = {"bool": True, "byte": 200, "uint8": 200, "int8": -100, "int16": -30000,
            "uint16": 60000, "int32": -1000003, "rune": 1000003, "uint32": 3000000000,
            "int": -10 ** 12, "int64": -10 ** 12, "uint": 10 ** 13, "uint64": 10 ** 13,
            "float32": 0.5, "float64": 0.25, "string": TEXT}
# Fields that only a model or a context could fill: no record of the system
# is either, so their Get gives -1.
EMPTY_REFERENCES = {"Model", "IZelContext", "Options"}

# Parse unit and the bound from which the module refuses a value, per C word.
UNITS = {"int64_t": ("L", None), "int": ("i", None), "bool": ("O", None), "char *": ("s", None),
         "uint8_t": ("i", 256), "int8_t": ("i", 128), "int16_t": ("i", 32768),
         "uint16_t": ("i", 65536), "int32_t": ("i", None), "uint32_t": ("I", None),
         "uint64_t": ("K", None), "float": ("f", None), "double": ("d", None)}
# The builder of an element result, per C word of the element.
ELEMENT_BUILDERS = {"bool": "bool", "uint8_t": "ulong", "uint16_t": "ulong", "uint32_t": "ulong",
                    "int8_t": "long", "int16_t": "long", "int32_t": "long", "int64_t": "longlong",
                    "uint64_t": "ulonglong", "float": "float", "double": "float", "char *": "text"}
NO_RESULT = ("none", None)


def list_family(name):
    """"Slice_identity_IdEdgeSignal_elem" -> "identity_IdEdgeSignal"; None
    outside the lists."""
    return name[len("Slice_"):].rsplit("_", 1)[0] if name.startswith("Slice_") else None


def result(name):
    """(builder, constant) of what `name` gives in the scenario."""
    family = list_family(name)
    if name in ("base_IZelModel_Compile", "base_IZelModel_GetSql"):
        return "text", ""  # the receiver names nothing
    if name in ("base_IZelModel_GetInputs", "base_IZelModel_Run"):
        return "longlong", -1
    if name == "NumHandles":
        return "count", HANDLE_COUNT
    if name.endswith("_len"):
        return "count", LENGTH
    if name.endswith("_elem") and family in PLAIN_LISTS:
        return ELEMENT_BUILDERS[VALUE_WORDS[family]], ELEMENTS[family]
    if name.endswith("_Get"):
        field = name.split("_")[-2]
        if field in STRING_FIELDS:
            return "text", TEXT
        if field in EMPTY_REFERENCES:
            return "longlong", -1
        if field == "SeqNo":
            return "longlong", SEQ_NO
        return "longlong", NEW_HANDLE
    if name.endswith(("_CTor", "_elem", "_subslice")) or name == "zel_LoadProject":
        return "longlong", NEW_HANDLE
    assert name in ("GoPyInit", "IncRef", "DecRef") or name.endswith(
        ("_set", "_append", "_Set", "_Compile")), name
    return NO_RESULT


def hands_out_handle(name):
    """Whether `name` registers a new handle, to be released in its cycle."""
    return result(name) == ("longlong", NEW_HANDLE)


class Refusal:
    """A refused call's twin: the function's protocol, then `exception` with
    the text the module gives, formatted as the module formats it: each part
    that the module inserts into its text (a handle, an index, a length, the
    kind found and the kind expected) is an argument of the format, taken
    from the parsed arguments (a0, a1...) or from the scenario."""

    def __init__(self, function, exception, text, *arguments):
        self.function, self.exception, self.text, self.arguments = function, exception, text, arguments

    @property
    def twin(self):
        return self.function + "_refused"


def article(name):
    return "an " if name[0] in "aeiou" else "a "


def wrong_kind(function, expected):
    # The scenario passes a project where it is refused.
    found = "zel.ZelProject"
    return Refusal(function, "TypeError", "handle %lld is %s%s, not %s%s", "a0", '"%s"' % article(found),
                   '"%s"' % found, '"%s"' % article(expected), '"%s"' % expected)


REFUSALS = [
    Refusal("Slice_int_elem", "IndexError", "index %d is outside the %s of length %lld (handle %lld)",
            "a1", '"[]int"', "%dLL" % LENGTH, "a0"),
    wrong_kind("Slice_int_len", "[]int"),
    Refusal("base_ZelMaterial_Name_Get", "ValueError", "handle %lld names no registered object (expected %s)",
            "a0", '"base.ZelMaterial"'),
    Refusal("DecRef", "ValueError",
            "handle %lld: release refused: its count is 0, so no reference is held (IncRef first)", "a0"),
] + [wrong_kind("base_IZelModel_" + call, "base.IZelModel") for call in ("Compile", "GetInputs", "GetSql", "Run")]


def protocol(params):
    """The parse format, the keywords and each value's bound (or None)."""
    units = [UNITS[word] for _, word in params]
    return ("".join(unit for unit, _ in units), [keyword for keyword, _ in params],
            [bound for _, bound in units])
