"""The stress run, in a process of its own: native threads (the test library
`stress_workload`) and Python threads (through ctypes.CDLL, which releases the
GIL for each call) drive the exported functions at once, on shared lists and
on sub-lists that share their storage, with refused calls mixed in if asked.

`main` prints a JSON object of named [got, want] pairs: the lengths against
the appends counted through each list, the handles live and issued, and the
problems the threads met."""
import ctypes
import json
import os
import threading

import _pyzel as pz

import exported

FAMILIES = ["int", "string", "float32"]  # the order in which the native workload takes them
FILLED = 3  # values in each shared list at the start
VALUES = 1000  # a value is a number below this, in its family's form
FAR = 2**40  # outside every list
UNREGISTERED = 2**62
WORKLOAD = os.environ.get("PYZEL_STRESS_WORKLOAD",
                          os.path.join(os.path.dirname(pz.__file__), "tests", "libstress_workload.so"))


def value(family, n, encoded=False):
    n %= VALUES
    if family == "string":
        # Long enough to be held on the heap, of lengths that differ so that a
        # store may move the text; a mix of two shows.
        text = ("%04d" % n) * (8 + n % 4)
        return text.encode() if encoded else text
    return float(n) if family == "float32" else n


def stored(family, got):
    """Whether an element read back is a value that some thread stored."""
    if family == "string":
        text = got.decode() if isinstance(got, bytes) else got
        return text[:4].isdigit() and text == value(family, int(text[:4]))
    return 0 <= got < VALUES and got == int(got)


class PythonWorker:
    """The native workload's rounds, made from a Python thread through CDLL."""

    def __init__(self, c, lists, rounds, refusals):
        self.c, self.lists, self.rounds, self.refusals = c, lists, rounds, refusals
        self.appends = [0] * len(lists)
        self.registered = 0
        self.problems = []

    def __call__(self):
        try:
            for n in range(self.rounds):
                for pair, family in enumerate(FAMILIES):
                    self.round(family, 2 * pair, n)
                if self.refusals:
                    self.refuse(n)
        except Exception as error:  # reported with the counts, not lost in the thread
            self.problems.append(repr(error))

    def list_call(self, family, op, *args):
        result = getattr(self.c, "Slice_%s_%s" % (family, op))(*args)
        return exported.take_string(result) if family == "string" and op == "elem" else result

    def check(self, holds, problem):
        if not holds and problem not in self.problems:
            self.problems.append(problem)

    def round(self, family, pair, n):
        c, call, v = self.c, self.list_call, value(family, n, encoded=True)
        for k in (pair, pair + 1):  # the parent, then its shared sub-list
            call(family, "append", self.lists[k], v)
            self.appends[k] += 1
            call(family, "set", self.lists[k], n % FILLED, v)
            self.check(stored(family, call(family, "elem", self.lists[k], n % FILLED)),
                       "an element read back was never stored")
            self.check(call(family, "len", self.lists[k]) >= FILLED, "a shared list shrank")
        parent = self.lists[pair]
        inner = call(family, "subslice", parent, 1, 2)
        c.IncRef(inner)
        call(family, "append", inner, v)  # writes the parent's slot 2
        self.check(call(family, "len", inner) == 2, "an append to a sub-list was lost")
        c.DecRef(inner)
        own = call(family, "CTor")
        c.IncRef(own)
        call(family, "append", own, v)
        self.check(call(family, "len", own) == 1 and stored(family, call(family, "elem", own, 0)),
                   "an append to a new list was lost")
        c.DecRef(own)
        self.registered += 2
        c.IncRef(parent)
        c.DecRef(parent)

    def refuse(self, n):
        c = self.c
        ints, strings, floats = self.lists[0], self.lists[2], self.lists[4]
        text = value("string", n, encoded=True)
        fresh = c.Slice_int_CTor()
        self.registered += 1
        for error, refused in [
                (ValueError, lambda: c.DecRef(fresh)),  # a new handle's count is 0
                (IndexError, lambda: c.Slice_int_elem(ints, FAR)),
                (IndexError, lambda: c.Slice_string_elem(strings, FAR)),
                (IndexError, lambda: c.Slice_string_set(strings, -1, text)),
                (IndexError, lambda: c.Slice_float32_subslice(floats, 0, FAR)),
                (TypeError, lambda: c.Slice_string_append(ints, text)),
                (TypeError, lambda: c.Slice_int_len(strings)),
                (ValueError, lambda: c.Slice_float32_append(UNREGISTERED, value("float32", n)))]:
            raised = exported.library_error(refused)
            self.check(isinstance(raised, error),
                       "a refused call raised %r, not %s" % (raised, error.__name__))
        c.Slice_int_append(fresh, value("int", n))
        self.check(c.Slice_int_len(fresh) == 1, "a refused release dropped the handle")
        c.IncRef(fresh)
        c.DecRef(fresh)


def new_shared_lists():
    """For each family, a list holding FILLED values and a sub-list sharing its
    storage; each retained once."""
    lists = []
    for family in FAMILIES:
        parent = getattr(pz, "Slice_%s_CTor" % family)()
        for n in range(FILLED):
            getattr(pz, "Slice_%s_append" % family)(parent, value(family, n))
        lists += [parent, getattr(pz, "Slice_%s_subslice" % family)(parent, 0, FILLED)]
    return [held(h) for h in lists]


def held(h):
    pz.IncRef(h)
    return h


def load_workload():
    workload = ctypes.CDLL(WORKLOAD)
    workload.stress_start.restype = ctypes.c_void_p
    workload.stress_start.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_longlong),
                                      ctypes.c_longlong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    workload.stress_join.restype = ctypes.c_longlong
    workload.stress_join.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_longlong),
                                     ctypes.POINTER(ctypes.c_longlong)]
    return workload


def run_python_threads(lists, count, rounds, refusals):
    c = exported.load()
    workers = [PythonWorker(c, lists, rounds, refusals) for _ in range(count)]
    threads = [threading.Thread(target=worker) for worker in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return workers


def main(native_threads, native_rounds, python_threads, python_rounds, refusals):
    workload = load_workload()
    baseline = pz.NumHandles()
    lists = new_shared_lists()
    run = workload.stress_start(pz.__file__.encode(), (ctypes.c_longlong * len(lists))(*lists),
                                FILLED, native_threads, native_rounds, refusals)
    workers = run_python_threads(lists, python_threads, python_rounds, refusals)
    appends, registered = (ctypes.c_longlong * len(lists))(), ctypes.c_longlong()
    native_problems = workload.stress_join(run, appends, ctypes.byref(registered))
    for worker in workers:
        for k, count in enumerate(worker.appends):
            appends[k] += count
        registered.value += worker.registered

    def list_call(k, op, *args):
        return getattr(pz, "Slice_%s_%s" % (FAMILIES[k // 2], op))(lists[k], *args)
    lengths = [list_call(k, "len") for k in range(len(lists))]
    unstored = [(lists[k], i) for k in range(len(lists)) for i in range(lengths[k])
                if not stored(FAMILIES[k // 2], list_call(k, "elem", i))]
    live = pz.NumHandles()
    next_issued = pz.Slice_int_CTor()
    for h in lists + [held(next_issued)]:
        pz.DecRef(h)
    print(json.dumps({
        "lengths": [lengths, [FILLED + count for count in appends]],
        "elements never stored": [unstored, []],
        "handles live after the threads": [live, baseline + len(lists)],
        "next handle issued": [next_issued, lists[-1] + registered.value + 1],
        "handles live once the lists are released": [pz.NumHandles(), baseline],
        "problems of native threads": [native_problems, 0],
        "problems of Python threads": [[p for w in workers for p in w.problems], []],
    }))
