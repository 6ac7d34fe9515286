"""Record constructors: fresh handles, their registration trace and their kind."""
import pytest

import _pyzel
from catalog import CONSTRUCTED_RECORDS, FUNCTIONS, type_name
from conftest import run_python

# Records from every package, with and without fields.
SOME_RECORDS = ["zel_ZelProject", "base_ZelMaterial", "features_TableVarDeclaration",
                "identity_IdStitchingModel", "sources_ModelSourceBuildSpec"]
SAMPLE = {"int64_t": 0, "int": 0, "bool": False, "char *": "", "float": 0.0, "double": 0.0,
          "uint8_t": 0, "int8_t": 0, "int16_t": 0, "uint16_t": 0, "int32_t": 0,
          "uint32_t": 0, "uint64_t": 0}
LIST_FUNCTIONS = [(name, params) for name, params in FUNCTIONS
                  if name.startswith("Slice_") and params and hasattr(_pyzel, name)]


def constructor(pz, record):
    return getattr(pz, record + "_CTor")


@pytest.mark.parametrize("record", CONSTRUCTED_RECORDS)
def test_each_call_registers_a_new_record(pz, record):
    before = pz.NumHandles()
    first, second = constructor(pz, record)(), constructor(pz, record)()
    assert type(first) is int and first > 0
    assert first != second
    assert pz.NumHandles() == before + 2


def test_every_constructor_traces_one_registration():
    calls = "".join("pz.%s_CTor()\n" % record for record in CONSTRUCTED_RECORDS)
    result = run_python("import _pyzel as pz\n" + calls, env={"GOPY_HANDLE_TRACE": "1"})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert len(lines) == len(CONSTRUCTED_RECORDS) == 24
    for handle, (record, line) in enumerate(zip(CONSTRUCTED_RECORDS, lines), start=1):
        words = line.split(" ")
        assert words[:3] == ["gopy", "Registered:", type_name(record)], line
        assert len(words) == 5 and words[3] and words[4] == str(handle), line


@pytest.mark.parametrize("record", CONSTRUCTED_RECORDS)
def test_first_constructor_in_a_process_gets_handle_1(record):
    result = run_python("import _pyzel as pz\nprint(pz.%s_CTor(), pz.Slice_string_CTor())" % record)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [b"1", b"2"]


@pytest.mark.parametrize("record", SOME_RECORDS)
def test_record_handle_is_refused_by_every_list_function(pz, record):
    h = constructor(pz, record)()
    before = pz.NumHandles()
    assert LIST_FUNCTIONS
    for name, params in LIST_FUNCTIONS:
        arguments = {p: (h if p == "handle" else SAMPLE[word]) for p, word in params}
        with pytest.raises(TypeError, match=r"(?<!\d)%d(?!\d)" % h):
            getattr(pz, name)(**arguments)
    assert pz.NumHandles() == before
