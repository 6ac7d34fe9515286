"""Start-up on a thread of its own, the wait of every call, and the C surface."""
import ctypes
import os
import shutil
import subprocess

import pytest

from catalog import FUNCTIONS
from conftest import BUILD, SANITIZED, run_python

SHIM = os.environ.get("PYZEL_SHIM", os.path.join(BUILD, "tests", "libpthread_create_shim.so"))
needs_shim = pytest.mark.skipif(not os.path.exists(SHIM), reason="the pthread_create shim is not built")


@needs_shim
@pytest.mark.parametrize("failures,starts", [(0, True), (1, True), (19, True), (20, False)])
def test_start_up_thread_retries_on_eagain(failures, starts):
    result = run_python("import _pyzel as pz\npz.GoPyInit()\nprint(pz.zel_ZelProject_CTor())",
                        env={"PYZEL_FAIL_PTHREAD_CREATE": str(failures)}, preload=SHIM)
    if starts:
        assert result.returncode == 0, result.stderr
        assert result.stdout == b"1\n"
    else:
        assert result.returncode == -6  # SIGABRT
        assert result.stderr.endswith(b"pthread_create failed: " + os.strerror(11).encode())


@needs_shim
def test_import_does_not_wait_but_calls_do():
    result = run_python(
        "import sys\nimport _pyzel as pz\n"
        "sys.stderr.write('imported\\n'); sys.stderr.flush()\n"
        "pz.NumHandles()\nsys.stderr.write('called\\n')\n",
        env={"PYZEL_DELAY_THREAD_START": "1000"}, preload=SHIM)
    assert result.returncode == 0, result.stderr
    assert result.stderr.decode().splitlines() == ["imported", "thread started", "called"]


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
