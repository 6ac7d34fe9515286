"""Start-up on a thread of its own (or on the loading thread when none can be
made), the wait of every call, and the C surface."""
import ctypes
import errno
import os
import shutil
import subprocess

import pytest

from catalog import FUNCTIONS
from conftest import SANITIZED, run_python
from shims import GETENV_SHIM, PTHREAD_CREATE_SHIM, needs

# Imports the module, timing the import, and registers an object; prints the
# calls of pthread_create the shim saw until then, and the import's time.
LOAD = """
import ctypes, time
start = time.monotonic()
import _pyzel as pz
loaded = time.monotonic() - start
tries = ctypes.c_int.in_dll(ctypes.CDLL(%r), "pthread_create_calls").value
pz.GoPyInit()
pz.zel_ZelProject_CTor()
print(tries, loaded)
"""


@needs(PTHREAD_CREATE_SHIM)
@pytest.mark.parametrize("failures,error,tries,slept,thread", [
    (0, errno.EAGAIN, 1, 0, True),
    (1, errno.EAGAIN, 2, 0.001, True),
    (19, errno.EAGAIN, 20, 0.19, True),  # sleeps of 1, 2, ... 19 ms between the tries
    (20, errno.EAGAIN, 20, 0.21, False),
    (1, errno.EPERM, 1, 0, False),  # any other error ends the tries at once
])
def test_start_up_retries_on_eagain_then_runs_on_the_loading_thread(failures, error, tries, slept,
                                                                    thread):
    result = run_python(LOAD % PTHREAD_CREATE_SHIM, preload=PTHREAD_CREATE_SHIM,
                        env={"PYZEL_FAIL_PTHREAD_CREATE": str(failures),
                             "PYZEL_PTHREAD_CREATE_ERROR": str(error), "GOPY_HANDLE_TRACE": "1"})
    assert result.returncode == 0, result.stderr
    traced, report = result.stdout.decode().splitlines()
    # Traced: the initialisers ran, on whichever thread, before the call was served.
    assert traced.startswith("gopy Registered: ") and traced.endswith(" 1")
    seen, loaded = report.split()
    assert int(seen) == tries
    assert float(loaded) >= slept
    message = ("pthread_create failed: %s" % os.strerror(error)).encode()
    assert (message in result.stderr) != thread


@needs(PTHREAD_CREATE_SHIM)
def test_import_does_not_wait_but_calls_do():
    result = run_python(
        "import sys\nimport _pyzel as pz\n"
        "sys.stderr.write('imported\\n'); sys.stderr.flush()\n"
        "pz.NumHandles()\nsys.stderr.write('called\\n')\n",
        env={"PYZEL_DELAY_THREAD_START": "1000"}, preload=PTHREAD_CREATE_SHIM)
    assert result.returncode == 0, result.stderr
    assert result.stderr.decode().splitlines() == ["imported", "thread started", "called"]


@needs(GETENV_SHIM)
def test_a_call_made_while_the_initialisers_run_waits_for_them():
    # The shim holds up the first initialiser, which reads the trace switch.
    result = run_python(
        "import sys\nimport _pyzel as pz\n"
        "sys.stderr.write('imported\\n'); sys.stderr.flush()\n"
        "pz.zel_ZelProject_CTor()\nsys.stderr.write('called\\n')\n",
        env={"PYZEL_DELAY_TRACE_SWITCH": "1000", "GOPY_HANDLE_TRACE": "1"}, preload=GETENV_SHIM)
    assert result.returncode == 0, result.stderr
    assert result.stderr.decode().splitlines() == ["imported", "trace switch read", "called"]
    assert result.stdout.startswith(b"gopy Registered: ")


def test_go_py_init_returns_none(pz):
    assert pz.GoPyInit() is None


@pytest.fixture
def library(pz):
    return ctypes.PyDLL(pz.__file__)


def test_exported_functions_behave_as_through_their_wrappers(pz, library):
    library.NumHandles.restype = ctypes.c_longlong
    library.zel_ZelProject_CTor.restype = ctypes.c_longlong
    before = library.NumHandles()
    assert before == pz.NumHandles()
    h = library.zel_ZelProject_CTor()
    assert library.NumHandles() == before + 1
    library.DecRef.argtypes = library.IncRef.argtypes = [ctypes.c_longlong]
    with pytest.raises(ValueError):
        library.DecRef(h)
    library.IncRef(h)
    library.DecRef(h)
    assert pz.NumHandles() == before


@pytest.mark.skipif(SANITIZED or not shutil.which("nm"), reason="instrumented builds export more")
def test_library_exports_exactly_the_entry_points(pz):
    names = [name for name in vars(pz) if not name.startswith("__")]
    output = subprocess.run(["nm", "-D", "--defined-only", pz.__file__], capture_output=True,
                            env={"PATH": os.environ["PATH"]}, check=True).stdout.decode()
    exported = {line.split()[-1] for line in output.splitlines()}
    assert exported == {"PyInit__pyzel"} | set(names) | {"_wrap__pyzel_" + n for n in names}
    assert set(names) == {name for name, _ in FUNCTIONS}
