"""Forks made while the library is busy, for test_fork.py: right after import
in a fresh interpreter (`after_fork`); while native threads and Python
threads (through ctypes.CDLL, without the GIL) call the exported functions,
or beside goRun compiles, by os.fork or by a pool of multiprocessing's fork
start method (`main`).

Each child runs `child_checks` and exits; its parent waits for it until a
deadline and kills it there. `main` prints a JSON object with the number of
forks made, and of children that hung (killed at the deadline) or failed (a
check failed or the child died)."""
import ctypes
import json
import multiprocessing
import os
import signal
import sys
import threading
import time
import traceback

import _pyzel as pz

import exported
import stress

# A sound child needs milliseconds, or a second on a busy machine.
DEADLINE = 5.0
WORKERS = 2  # compile workers that a child's first goRun compile starts
STOP_AFTER = 3  # children that hung or failed: enough to know, as a hang costs a deadline
GO = b"\x01"


def compile_workers():
    """The threads of this process that carry the compile workers' name."""
    count = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % task) as comm:
                count += comm.read() == "pyzel-compile\n"
        except FileNotFoundError:  # the thread has just ended
            pass
    return count


def released(h):
    pz.IncRef(h)
    pz.DecRef(h)


def child_checks(inherited=()):
    """What a forked child checks: every call is served, the lists it
    inherited are whole, and a goRun compile starts workers of its own."""
    pz.GoPyInit()
    before = pz.NumHandles()
    for h in inherited:
        assert pz.Slice_int_len(h) >= stress.FILLED, "an inherited list shrank"
        assert all(stress.stored("int", pz.Slice_int_elem(h, i)) for i in range(stress.FILLED))
    s = pz.Slice_string_CTor()
    pz.Slice_string_append(s, "SELECT 1")
    assert pz.Slice_string_elem(s, 0) == "SELECT 1"
    project = pz.zel_ZelProject_CTor()
    pz.zel_ZelProject_Compile(project, True)
    end = time.monotonic() + DEADLINE / 2
    while compile_workers() < WORKERS:
        assert time.monotonic() < end, "the child started no compile workers of its own"
        time.sleep(0.001)
    for h in (s, project):
        released(h)
    assert pz.NumHandles() == before


def run_child(checks):
    """The checks, in a forked child; its exit runs none of the parent's clean-up."""
    status = 1
    try:
        checks()
        status = 0
    except BaseException:
        os.write(2, traceback.format_exc().encode())  # no buffered stream: its lock may be held
    os._exit(status)


def reap(pid, deadline=DEADLINE):
    """How the child `pid` ended: "ok", "failed", or "hung" (and killed)."""
    end = time.monotonic() + deadline
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return "ok" if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 else "failed"
        if time.monotonic() > end:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return "hung"
        time.sleep(0.0005)


def after_fork(pid):
    """Right after os.fork in a fresh interpreter: the child checks, the parent
    reaps it and prints how it ended."""
    if pid == 0:
        run_child(child_checks)
    print(reap(pid))


class Load:
    """Threads that drive the library until the block ends."""

    def __init__(self, *targets):
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.repeat, args=(target,)) for target in targets]

    def repeat(self, target):
        while not self.stop.is_set():
            target()

    def __enter__(self):
        for thread in self.threads:
            thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for thread in self.threads:
            thread.join()


def compiles(shared):
    """goRun compiles of both kinds, started through CDLL without the GIL."""
    c, h = exported.load(), dict(zip(stress.SHARED, shared))

    def start():
        for _ in range(100):
            c.zel_ZelProject_Compile(h["project"], GO)
            c.features_EntityFeaturesModel_Compile(h["features"], h["context"], GO)
    return [start, start]


def calls(shared):
    """The stress test's rounds: native threads, and Python threads through CDLL."""
    workload, c = stress.load_workload(), exported.load()
    published = {stress.INPUT: 0, stress.SIGNAL: 0, "project": 0}
    handles = (ctypes.c_longlong * len(shared))(*shared)
    appends, registered = (ctypes.c_longlong * len(shared))(), ctypes.c_longlong()

    def native():  # a short run of two threads; the join releases the GIL
        run = workload.stress_start(pz.__file__.encode(), handles, len(shared), stress.FILLED,
                                    2, 30, stress.RECORDS_EVERY, 1)
        workload.stress_join(run, appends, ctypes.byref(registered))

    def python():
        stress.PythonWorker(c, shared, 3, True, published)()
    return [native, python, python]


LOADS = {"compiles": compiles, "calls": calls}


def enough(outcomes):
    """Whether the children have shown the fault enough to stop."""
    return len(outcomes) - outcomes.count("ok") >= STOP_AFTER


def pool_task(inherited):
    try:
        child_checks(inherited)
        return True
    except Exception:
        traceback.print_exc()
        return False


def pool_forks(forks, inherited):
    """Tasks in a fork pool whose every task has a new worker process."""
    outcomes = []
    pool = multiprocessing.get_context("fork").Pool(4, maxtasksperchild=1)
    try:
        results = [pool.apply_async(pool_task, (inherited,)) for _ in range(forks)]
        for result in results:
            try:
                outcomes.append("ok" if result.get(DEADLINE) else "failed")
            except multiprocessing.TimeoutError:
                outcomes.append("hung")
            if enough(outcomes):
                break
    finally:
        pool.terminate()
    return outcomes


def os_forks(forks, inherited):
    outcomes = []
    for _ in range(forks):
        pid = os.fork()
        if pid == 0:
            run_child(lambda: child_checks(inherited))
        outcomes.append(reap(pid))
        if enough(outcomes):
            break
    return outcomes


def main(start, load, forks):
    sys.setswitchinterval(0.001)  # the forking thread waits less for the GIL among the load's
    shared = stress.new_shared()
    inherited = [shared[stress.SHARED.index(name)] for name in ("ints", "ints sub")]
    fork = pool_forks if start == "pool" else os_forks
    with Load(*LOADS[load](shared)):
        outcomes = fork(forks, inherited)
    print(json.dumps({"forks": len(outcomes), "hung": outcomes.count("hung"),
                      "failed": outcomes.count("failed")}))
