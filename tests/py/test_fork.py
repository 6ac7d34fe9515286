"""A child forked at any moment works: right after import, while start-up
runs, while other threads call the library, beside goRun compiles. In the
child GoPyInit returns, the calls are served, a goRun compile starts workers
of the child's own, and the child exits. A child that overruns its deadline
is killed and fails the test (see forking.py)."""
import concurrent.futures
import json

import pytest

import forking
from conftest import SANITIZED, run_python
from shims import GETENV_SHIM, PTHREAD_CREATE_SHIM, needs

FORKS = 40 if SANITIZED else 200  # per case of forks from one process
FRESH = 20 if SANITIZED else 60  # fresh interpreters that fork right after import
AT_ONCE = 4  # fresh interpreters at a time

# Forks at once after `import _pyzel`, while the start-up thread may still run.
AFTER_IMPORT = "import os, _pyzel\npid = os.fork()\nimport forking\nforking.after_fork(pid)\n"


def test_compile_workers_carry_their_name():
    result = run_python(
        "import _pyzel as pz, forking, time\n"
        "before = forking.compile_workers()\n"
        "pz.zel_ZelProject_Compile(pz.zel_ZelProject_CTor(), True)\n"
        "end = time.monotonic() + 10\n"
        "while forking.compile_workers() < forking.WORKERS and time.monotonic() < end:\n"
        "    time.sleep(0.001)\n"
        "print(before, forking.compile_workers())\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [b"0", b"%d" % forking.WORKERS]


def fresh_forks(runs, env=None, preload=None):
    """How the children of `runs` fresh interpreters ended; fewer when enough
    of them have hung or failed."""
    def run():
        result = run_python(AFTER_IMPORT, env=env, preload=preload, timeout=60)
        return result.stdout.decode().strip() or "died: " + result.stderr.decode()[-2000:]
    outcomes = []
    with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
        for done in concurrent.futures.as_completed([pool.submit(run) for _ in range(runs)]):
            outcomes.append(done.result())
            if forking.enough(outcomes):
                pool.shutdown(cancel_futures=True)
                break
    return outcomes


def test_child_forked_right_after_import_works():
    assert fresh_forks(FRESH) == ["ok"] * FRESH


# The fork made, for certain, before the start-up thread runs, and while the
# initialisers run.
@pytest.mark.parametrize("shim,env", [
    pytest.param(PTHREAD_CREATE_SHIM, {"PYZEL_DELAY_THREAD_START": "300"},
                 marks=needs(PTHREAD_CREATE_SHIM), id="before start-up"),
    pytest.param(GETENV_SHIM, {"PYZEL_DELAY_TRACE_SWITCH": "300"},
                 marks=needs(GETENV_SHIM), id="during the initialisers"),
])
def test_child_forked_while_start_up_runs_works(shim, env):
    assert fresh_forks(AT_ONCE, env, shim) == ["ok"] * AT_ONCE


# Forks from the main thread (os.fork) or from a fork pool's own thread, each
# child a new process, while other threads start goRun compiles or drive the
# stress test's rounds (native threads, and Python threads through CDLL).
# The sanitizer's allocator of this compiler takes no care of a fork while
# other threads allocate (compile workers free their copies too): a child
# may find its lock held for good.
@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator is not fork-safe")
@pytest.mark.parametrize("start", ["os", "pool"])
@pytest.mark.parametrize("load", ["compiles", "calls"])
def test_child_forked_while_threads_call_works(start, load):
    result = run_python("import forking\nforking.main(%r, %r, %d)" % (start, load, FORKS), timeout=180)
    assert result.returncode == 0, result.stderr.decode()[-6000:]
    assert json.loads(result.stdout) == {"forks": FORKS, "hung": 0, "failed": 0}, \
        result.stderr.decode()[-6000:]
