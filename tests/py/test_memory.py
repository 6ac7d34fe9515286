"""Memory: calls that hand strings back and forth or make and drop handles
leave nothing behind, and no string of 2**30 bytes or more is handed out."""
import pytest

from conftest import SANITIZED, run_python

# The sanitizer's quarantine holds freed memory back, so resident memory says
# nothing there; its leak check covers that build instead.
pytestmark = pytest.mark.skipif(SANITIZED, reason="resident memory is not meaningful under ASan")

LOOP = """
import _pyzel as pz

def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4

s = pz.Slice_string_CTor()
pz.Slice_string_append(s, "SELECT id FROM users")

def churn(n):
    for i in range(n):
        pz.Slice_string_set(s, 0, "SELECT %d FROM users" % (i % 1000))
        pz.Slice_string_elem(s, 0)
        h = pz.Slice_int_CTor()
        pz.IncRef(h)
        pz.DecRef(h)

churn(100000)  # let the allocators reach their working size
before = resident_kib()
churn(1000000)
print(resident_kib() - before, pz.NumHandles())
"""


def test_a_million_calls_leave_resident_memory_flat():
    result = run_python(LOOP)
    assert result.returncode == 0, result.stderr
    grown_kib, live = map(int, result.stdout.split())
    assert live == 1
    assert grown_kib < 8 * 1024


# Texts stored from C that are not UTF-8, read from Python: each read fails
# to decode, and the copy handed out for it is freed all the same.
UNDECODABLE = """
import _pyzel as pz
import exported

def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4

c = exported.load()
text = b"\\xff" * (1 << 16)
strings = pz.Slice_string_CTor()
c.Slice_string_append(strings, text)
record = pz.features_TableVarDeclaration_CTor()
c.features_TableVarDeclaration_Filter_Set(record, text)
reads = [lambda: pz.Slice_string_elem(strings, 0), lambda: pz.features_TableVarDeclaration_Filter_Get(record)]

def fail_to_decode(n):
    for _ in range(n):
        for read in reads:
            try:
                read()
            except UnicodeDecodeError:
                pass

fail_to_decode(20)
before = resident_kib()
fail_to_decode(200)
print(resident_kib() - before)
"""


def test_texts_that_fail_to_decode_leave_resident_memory_flat():
    result = run_python(UNDECODABLE)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < 8 * 1024  # 25 MiB if the copies leaked


def test_strings_of_2_to_30_bytes_are_refused_not_truncated(pz):
    s = pz.Slice_string_CTor()
    pz.Slice_string_append(s, "y" * 2 ** 30)
    with pytest.raises(OverflowError, match="1073741824 bytes"):
        pz.Slice_string_elem(s, 0)
    pz.Slice_string_set(s, 0, "")  # give the gigabyte back
