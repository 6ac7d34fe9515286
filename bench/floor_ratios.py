"""What each of _pyzel's functions costs over its do-nothing twin in the floor.

The floor (_pyzel_floor, built into BUILD/bench from make_floor.py) has a twin
of each of the 215 functions with the same protocol and no work, and raising
twins for refused calls. A row times a loop of K calls of the function, bound
to a local name with its arguments, and the same loop of its twin; an empty
loop is taken off both, so the ratio is the price of the function's work and
of its wrapper. Rows and their state: floor_scenario.py. Per row, with 1e3
and 1e6 live handles: the ratio of instructions (callgrind, PYTHONHASHSEED=0)
and of times (interleaved, A B then B A, median of the rounds that fit in a
time budget), in child processes (glibc's malloc thresholds fixed: MALLOC).
Before measuring, each real call's result is checked against its twin's (type,
length of a text, small int or not). The whole table takes 4-5 minutes.

usage: python bench/floor_ratios.py BUILD [FUNCTION ...] [--instructions-only]
       [--against-shared] [--budget SECONDS] [--calls K]
With FUNCTION names, only their rows; a name that is no function is refused
at once. Prints a Markdown table under a caption that says what the ratios mean.
--against-shared builds the floor of ../shared/perf (relative to the
repository) into BUILD and prints our floor over it instead, flagging rows
outside 0.97-1.03.
"""
import argparse
import builtins
import difflib
import functools
import gc
import json
import os
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time

from floor_protocol import FUNCTIONS
from floor_scenario import CYCLE, REFUSED, State, cases

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.join(HERE, "..", "..", "shared", "perf")
LIVE = [1000, 1000000]
LABELS = {1000: "1e3", 1000000: "1e6"}
# glibc's thresholds where its dynamic ones settle after a large block is
# freed, set from the start: otherwise the list that a run of appends grows,
# released at its end, is given back to the system, and the next run faults
# its pages in again (up to 30 times the appends' own cost, with 1e3 live
# handles and large records).
MALLOC = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864"
AGREEMENT = (0.97, 1.03)


@functools.lru_cache(maxsize=None)
def loop_of(shape, arity):
    """A loop of calls of `f` with locals only: cycles release the new handle.
    One per shape, so that the warm run specialises the very loop measured."""
    args = ", ".join("a%d" % i for i in range(arity))
    call = "f(%s)" % args
    body = {CYCLE: "x = %s\n        inc(x)\n        dec(x)" % call,
            REFUSED: "try:\n            %s\n        except E:\n            pass" % call}.get(shape, call)
    source = "def run(r, f, inc, dec, E, %s):\n    for _ in r:\n        %s\n" % (args, body)
    scope = {}
    exec(compile(source, "<%s loop>" % shape, "exec"), scope)
    return scope["run"]


def empty_loop(r, f, inc, dec, E, *args):
    for _ in r:
        pass


class Side:
    """The functions one side of a ratio calls: the module's, or twins.
    `refusing(case)` is the function that a refused row calls, or None."""

    def __init__(self, label, module, refusing, real=False):
        self.label, self.module, self.refusing, self.real = label, module, refusing, real

    def function(self, case):
        return self.refusing(case) if case.shape == REFUSED else getattr(self.module, case.function)


def run(side, case, calls, measure, empty=False):
    """`measure` of one loop of `calls` of `case` on `side` (or of the empty
    loop), with the module's state kept as it was."""
    args = case.arguments()
    keep = side.real and not empty
    if keep and case.before:
        case.before(calls)
    loop = empty_loop if empty else loop_of(case.shape, len(args))
    f, exception = side.function(case), getattr(builtins, case.exception or "Exception")
    value = measure(lambda: loop(range(calls), f, side.module.IncRef, side.module.DecRef, exception, *args))
    if keep and case.after:
        case.after(calls)
    if case.drop:
        case.drop(args)
    return value


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def time_ratio(a, b, case, calls, budget):
    """Median over rounds of (a - empty) / (b - empty), the two in turns."""
    for side in (a, b):
        run(side, case, calls, seconds)
    samples, deadline = [], time.perf_counter() + budget
    while len(samples) < 5 or (time.perf_counter() < deadline and len(samples) < 1000):
        order = (a, b) if len(samples) % 2 == 0 else (b, a)
        took = {side.label: run(side, case, calls, seconds) for side in order}
        empty = run(a, case, calls, seconds, empty=True)
        samples.append((took[a.label] - empty) / (took[b.label] - empty))
    return statistics.median(samples)


class Counter:
    """Instructions of a stretch, from the dump that callgrind writes at its end."""

    def __init__(self, folder):
        import _callgrind_marks
        self.marks, self.folder, self.dumps = _callgrind_marks, folder, 0

    def __call__(self, call):
        self.marks.count_from_here()
        call()
        self.marks.count_up_to_here()
        self.dumps += 1
        path = os.path.join(self.folder, "count.%d" % self.dumps)
        with open(path) as dump:
            count = next(int(line.split()[1]) for line in dump if line.startswith("summary:"))
        os.remove(path)
        return count


def instruction_ratio(a, b, case, calls, counter):
    """(a - empty) / (b - empty). Each is the least of three counts after a
    run of its own loop, which specialises the loop: now and then, a run
    counts about 5 instructions a loop more than those before and after it."""
    counts = []
    for side, empty in ((a, False), (b, False), (a, True)):
        run(side, case, calls, lambda call: call(), empty)
        counts.append(min(run(side, case, calls, counter, empty) for _ in range(3)))
    return (counts[0] - counts[2]) / (counts[1] - counts[2])


def result_shape(side, case):
    """What one call's result looks like to the cost of building it: its type,
    and the length of a text, the value of a small int or the digits of
    another int; an exception's type and the length of its text."""
    args = case.arguments()
    if side.real and case.before:
        case.before(1)
    try:
        value = side.function(case)(*args)
    except Exception as error:
        return type(error).__name__, len(str(error))
    finally:
        if side.real and case.after:
            case.after(1)
        if case.drop:
            case.drop(args)
    if case.shape == CYCLE:
        side.module.IncRef(value)
        side.module.DecRef(value)
    if isinstance(value, str):
        return "str", len(value)
    if isinstance(value, int) and not isinstance(value, bool):
        return "int", value if -5 <= value <= 256 else "%d digits" % (value.bit_length() // 30 + 1)
    return type(value).__name__, value


def mismatches(real, floor, rows):
    """Rows whose real call gives what its twin does not build alike."""
    found = []
    for case in rows:
        shapes = [result_shape(side, case) for side in (real, floor)]
        if shapes[0] != shapes[1]:
            found.append("%s: %s, twin %s" % (case.row, shapes[0], shapes[1]))
    return found


def sides(against_shared):
    """The two sides of the ratios, and the module that holds the state."""
    import _pyzel
    import _pyzel_floor
    ours = Side("floor", _pyzel_floor, lambda case: getattr(_pyzel_floor, case.twin))
    if not against_shared:
        return Side("real", _pyzel, lambda case: getattr(_pyzel, case.function), real=True), ours, _pyzel
    import _floor
    import _floor_raise
    return ours, Side("shared", _floor, lambda case: getattr(_floor_raise, case.function, None)), _pyzel


def child(args):
    """Measures in this process; prints {"ratios": {row: ratio}, "mismatches"} as JSON."""
    a, b, pz = sides(args.against_shared)
    state = State(pz, args.live)
    rows = cases(state, set(args.functions) or None)
    report = {"ratios": {}, "mismatches": [] if args.against_shared else mismatches(a, b, rows)}
    counter = Counter(args.dumps) if args.count == "instructions" else None
    gc.collect()
    gc.disable()  # both sides make the same objects; a collection would land on one
    for case in rows:
        if a.function(case) is None or b.function(case) is None:
            continue  # a refusal that the shared floor has no twin of
        if counter:
            report["ratios"][case.row] = instruction_ratio(a, b, case, args.calls, counter)
        else:
            report["ratios"][case.row] = time_ratio(a, b, case, args.calls, args.budget)
    print(json.dumps(report))


def build_shared(build):
    """The floor of ../shared/perf and its raising floor, built into BUILD."""
    if not os.path.isdir(SHARED):
        sys.exit("%s is missing: there is no floor to compare ours with" % os.path.normpath(SHARED))
    subprocess.run(["sh", os.path.join(SHARED, "build.sh"), os.path.join(build, "_floor.abi3.so")], check=True)
    # It keeps to the stable ABI of 3.9, so the headers of this interpreter serve.
    subprocess.run([os.environ.get("CC", "gcc"), "-O2", "-fPIC", "-shared", "-Wall", "-Wextra",
                    "-I" + sysconfig.get_paths()["include"], os.path.join(SHARED, "floor_raise.c"),
                    "-o", os.path.join(build, "_floor_raise.abi3.so")], check=True)


def measure(args, build, what, live):
    """The report of a child process that measures `what` with `live` handles."""
    command = [sys.executable, os.path.abspath(__file__), build, *args.functions, "--count", what,
               "--live", str(live), "--calls", str(args.calls), "--budget", str(args.budget)]
    if args.against_shared:
        command.append("--against-shared")
    with tempfile.TemporaryDirectory() as dumps:
        if what == "instructions":
            command = ["valgrind", "--tool=callgrind", "--instr-atstart=no", "--dump-line=no",
                       "--callgrind-out-file=" + os.path.join(dumps, "count"), *command, "--dumps", dumps]
        environment = {"GLIBC_TUNABLES": MALLOC, **os.environ, "PYTHONHASHSEED": "0"}
        done = subprocess.run(command, capture_output=True, text=True, env=environment)
    if done.returncode != 0:
        sys.exit("%s with %d live handles failed:\n%s" % (what, live, done.stderr[-3000:]))
    return json.loads(done.stdout.splitlines()[-1])


def caption(args):
    """What the table's numbers mean."""
    if args.against_shared:
        return ("Each cell is our floor's cost over the shared floor's, for the same loop of calls, an empty loop "
                "taken off both: 1.0 means the two floors cost the same; rows outside %.2f-%.2f are marked !."
                % AGREEMENT)
    return ("Each cell is module ÷ floor: the cost of a loop of calls of the function over the cost of the same "
            "loop of its do-nothing twin, an empty loop taken off both. 1.0 means the function costs no more than "
            "its protocol alone (parsing its arguments, building its result); 1.10 means its work adds 10 % to "
            "that. A \"refused\" row compares a refused call with a twin that raises the same exception with the "
            "same text; it falls below 1 because the twin writes its text with snprintf, which costs more than "
            "the module's own writing of it.")


def unknown_functions(names):
    """A line for each name that is none of the 215 functions."""
    known = [name for name, _ in FUNCTIONS]
    lines = []
    for name in names:
        if name not in known:
            close = difflib.get_close_matches(name, known, n=1)
            lines.append("unknown function: %s%s" % (name, " (did you mean %s?)" % close[0] if close else ""))
    return lines


def table(args, reports, rows):
    columns = sorted(reports, key=lambda c: (c[0] != "instructions", c[1]))
    low, high = AGREEMENT
    title = "ours over shared" if args.against_shared else "ratio"
    print("| function | %s |" % " | ".join("%s %s, %s live" % (what, title, LABELS[live]) for what, live in columns))
    print("|---|%s" % ("---:|" * len(columns)))
    outside = 0
    for row in rows:
        cells = []
        for column in columns:
            ratio = reports[column]["ratios"].get(row)
            flag = args.against_shared and column[0] == "instructions" and ratio and not low <= ratio <= high
            outside += bool(flag)
            cells.append("—" if ratio is None else "%.3f%s" % (ratio, " !" if flag else ""))
        print("| %s | %s |" % (row, " | ".join(cells)))
    if args.against_shared:
        print("\n%d rows outside %.2f-%.2f (instructions)" % (outside, low, high))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("functions", nargs="*", help="only these functions (default: all 215)")
    parser.add_argument("--instructions-only", action="store_true", help="skip the timings")
    parser.add_argument("--against-shared", action="store_true",
                        help="our floor over the floor of ../shared/perf, with 1e3 live handles")
    parser.add_argument("--budget", type=float, default=0.3, help="seconds of timing per row and handle count")
    parser.add_argument("--calls", type=int, default=1000,
                        help="calls in each loop (the lists that appends grow reach this length)")
    parser.add_argument("--count", choices=["instructions", "time"], help=argparse.SUPPRESS)
    parser.add_argument("--live", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--dumps", help=argparse.SUPPRESS)
    args = parser.parse_args()
    unknown = unknown_functions(args.functions)
    if unknown:
        sys.exit("\n".join(unknown))
    build = os.path.abspath(args.build)
    sys.path[:0] = [build, os.path.join(build, "bench")]
    if args.count:
        return child(args)
    if args.against_shared:
        build_shared(build)
    if not shutil.which("valgrind"):
        sys.exit("valgrind is missing (scripts/setup.sh installs it)")
    reports = {}
    for live in LIVE[:1] if args.against_shared else LIVE:
        for what in ["instructions"] + ([] if args.instructions_only else ["time"]):
            print("measuring %s with %d live handles..." % (what, live), file=sys.stderr, flush=True)
            reports[what, live] = measure(args, build, what, live)
    first = next(iter(reports.values()))
    print("CPython %s, loops of %d calls\n" % (sys.version.split()[0], args.calls))
    print(caption(args) + "\n")
    table(args, reports, list(first["ratios"]))
    for mismatch in first["mismatches"]:
        print("\nwarning: the twin does not build the result alike: " + mismatch)


if __name__ == "__main__":
    main()
