"""A string the library hands out that cannot be allocated: the caller gets
MemoryError (a C caller its failure value), nothing changes, and the process
goes on."""
import os

import pytest

from conftest import BUILD, SANITIZED, run_python

SHIM = os.path.join(BUILD, "tests", "libmalloc_shim.so")
pytestmark = [
    pytest.mark.skipif(not os.path.exists(SHIM), reason="the malloc shim is not built"),
    pytest.mark.skipif(SANITIZED, reason="the sanitizer's malloc comes before the shim's"),
]

# Each case stores a text of SIZE bytes, then reads it back with the next
# malloc of SIZE + 1 bytes (the copy handed out) failing.
PROGRAM = r"""
import ctypes
import _pyzel as pz
import exported
shim = ctypes.CDLL(%r)
SIZE = 1000003
text = "q" * SIZE
strings = pz.Slice_string_CTor(); pz.Slice_string_append(strings, text)
record = pz.features_TableVarDeclaration_CTor(); pz.features_TableVarDeclaration_Value_Set(record, text)
c = exported.load()
reads = [
    ("element", lambda: pz.Slice_string_elem(strings, 0)),
    ("field", lambda: pz.features_TableVarDeclaration_Value_Get(record)),
    ("element from C", lambda: c.Slice_string_elem(strings, 0)),
]
for what, read in reads:
    before = pz.NumHandles()
    shim.malloc_shim_fail_next(ctypes.c_size_t(SIZE + 1))
    try:
        got = read()
        print(what, "gave", got)
    except MemoryError:
        print(what, "MemoryError")
    except SystemError as error:  # ctypes.CDLL: the refusal is its cause
        print(what, "gave", type(error.__cause__).__name__)
    assert pz.NumHandles() == before
assert pz.Slice_string_elem(strings, 0) == text == pz.features_TableVarDeclaration_Value_Get(record)
print("went on")
"""


def test_a_string_that_cannot_be_allocated_raises_memory_error():
    result = run_python(PROGRAM % SHIM, preload=SHIM, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().splitlines() == [
        "element MemoryError", "field MemoryError", "element from C gave MemoryError", "went on"]
