"""The module at the edges of an interpreter's life: an exit while other
threads are in refused calls, refusals in a sub-interpreter, and refusals
while the interpreter exits and finalizes."""
import os

import pytest

from conftest import BUILD, SANITIZED, run_python

WORKLOAD = os.environ.get("PYZEL_STRESS_WORKLOAD", os.path.join(BUILD, "tests", "libstress_workload.so"))

# Daemon threads make refused calls through ctypes.CDLL, without the GIL, so
# that each refusal takes the GIL to raise, while the main thread exits.
PYTHON_THREADS_REFUSING = r"""
import threading, time
import _pyzel as pz
import exported
c = exported.load()
h = pz.Slice_int_CTor()
def refuse():
    while True:
        try:
            c.Slice_int_elem(h, 1 << 40)
        except SystemError:
            pass
for _ in range(4):
    threading.Thread(target=refuse, daemon=True).start()
time.sleep(0.02)
"""

# Native threads of the stress workload, refused calls among theirs.
NATIVE_THREADS_REFUSING = r"""
import ctypes, time
import _pyzel as pz
import stress
shared = stress.new_shared()
workload = stress.load_workload()
run = workload.stress_start(pz.__file__.encode(), (ctypes.c_longlong * len(shared))(*shared),
                            len(shared), stress.FILLED, 3, 1 << 30, stress.RECORDS_EVERY, 1)
assert run is not None
time.sleep(0.05)
"""


@pytest.mark.parametrize("program", [
    PYTHON_THREADS_REFUSING,
    pytest.param(NATIVE_THREADS_REFUSING, marks=pytest.mark.skipif(not os.path.exists(WORKLOAD),
                                                                   reason="no stress workload at " + WORKLOAD)),
], ids=["python threads", "native threads"])
def test_exit_while_threads_make_refused_calls(program):
    runs = 8 if SANITIZED else 30
    # The threads still run at exit, holding what they made: no leak check.
    env = {"ASAN_OPTIONS": "detect_leaks=0"} if SANITIZED else {}
    for run in range(runs):
        result = run_python(program, env=env, timeout=60)
        assert (result.returncode, result.stderr) == (0, b""), "run %d of %d" % (run + 1, runs)


# A refusal in a sub-interpreter (of the kind that loads single-phase
# modules) raises its exception there; it must not wait for the GIL that its
# own thread holds.
def test_refusals_in_a_sub_interpreter(tmp_path):
    out = tmp_path / "out"
    inner = r"""
import _pyzel as pz
found = []
for call, args in ((pz.Slice_int_elem, (pz.Slice_int_CTor(), 5)), (pz.Slice_int_len, (pz.zel_ZelProject_CTor(),)),
                   (pz.DecRef, (pz.Slice_int_CTor(),)), (pz.base_IZelModel_GetSql, (pz.base_ZelModel_CTor(),))):
    try:
        call(*args)
        found.append("served")
    except Exception as error:
        found.append(type(error).__name__)
open(%r, "w").write(" ".join(found))
""" % str(out)
    result = run_python("import _pyzel, _testcapi\nassert _testcapi.run_in_subinterp(%r) == 0\n" % inner,
                        timeout=60)
    assert result.returncode == 0, result.stderr
    assert out.read_text() == "IndexError TypeError ValueError TypeError"


# Module globals die while the interpreter finalizes, after it counts as no
# longer initialized; a refusal in a destructor then still raises its own
# exception.
def test_refusal_while_the_interpreter_finalizes():
    result = run_python(r"""
import os
import _pyzel as pz
class Late:
    def __del__(self, pz=pz, write=os.write):
        try:
            pz.Slice_int_elem(pz.Slice_int_CTor(), 3)
        except Exception as error:
            write(1, ("%s: %s" % (type(error).__name__, error)).encode())
late = Late()
""", timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"IndexError: index 3 is outside the []int of length 0 (handle ")


# Exported functions raise until the interpreter begins to exit, at the
# atexit function that their first raised refusal registers; from there on
# (atexit functions registered before it, destructors at teardown) a refusal
# through ctypes.PyDLL, which looks for an exception, gives its failure value
# alone. The wrappers raise throughout.
def test_exported_refusals_stop_raising_when_the_interpreter_begins_to_exit():
    result = run_python(r"""
import atexit, ctypes, os
import _pyzel as pz
elem = ctypes.PyDLL(pz.__file__).Slice_int_elem
elem.restype, elem.argtypes = ctypes.c_longlong, [ctypes.c_longlong, ctypes.c_longlong]
h = pz.Slice_int_CTor()
def refuse(when, write=os.write, elem=elem, wrapper=pz.Slice_int_elem):
    for name, call in (("exported", elem), ("wrapper", wrapper)):
        try:
            outcome = "gave %r" % call(h, 3)
        except Exception as error:
            outcome = type(error).__name__
        write(1, ("%s, %s: %s\n" % (when, name, outcome)).encode())
atexit.register(refuse, "atexit, registered first")
refuse("running")
atexit.register(refuse, "atexit, registered last")
class Late:
    def __del__(self):
        refuse("teardown")
late = Late()
""", timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().splitlines() == [
        "running, exported: IndexError", "running, wrapper: IndexError",
        "atexit, registered last, exported: IndexError", "atexit, registered last, wrapper: IndexError",
        "atexit, registered first, exported: gave 0", "atexit, registered first, wrapper: IndexError",
        "teardown, exported: gave 0", "teardown, wrapper: IndexError"]


# Children forked while a Python thread keeps making refused calls through
# ctypes.CDLL, so that it often waits for the GIL to raise as the fork is
# made, exit as usual, atexit functions and all: the waiting thread is not in
# the child, and the child's exit does not wait for it.
@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator is not fork-safe")
def test_children_forked_while_a_thread_waits_to_raise_exit():
    result = run_python(r"""
import os, sys, threading, time
import _pyzel as pz
import exported
c = exported.load()
h = pz.Slice_int_CTor()
def refuse():
    while True:
        exported.library_error(lambda: c.Slice_int_elem(h, 1))
exported.library_error(lambda: c.Slice_int_elem(h, 1))  # raised first: registers the atexit function
threading.Thread(target=refuse, daemon=True).start()
hung = 0
for _ in range(20):
    if hung == 3:  # enough to know: each costs a deadline
        break
    pid = os.fork()
    if pid == 0:
        sys.exit(0)
    deadline = time.monotonic() + 5
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            hung += 1
            break
        time.sleep(0.001)
print(hung)
""", timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [b"0"], "children that hung at exit"
