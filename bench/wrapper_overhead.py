"""What _pyzel's list functions cost over a call that does nothing.

Each function is measured against its twin in _pyzel_floor, which has the same
flags, parse format, keyword list and result format and does no work. Printed
per function: the ratio of times (the two interleaved, best of several rounds)
and, when valgrind is installed, the ratio of instruction counts, with the
list's handle among 1e3 and among 1e6 live handles. Goals: every time ratio at
most 1.3, every instruction ratio at most 1.15.

usage: python wrapper_overhead.py BUILD_DIR [--rounds N] [--calls N] [--no-valgrind]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import timeit

# What is measured, one statement each. Every statement leaves the memory in
# use as it was, so that what is timed is the calls and not the machine's page
# faults: appends go to a list with room for them (a new sub-list from 0 to 0
# of a list with a large capacity, every round), and a new sub-list is released
# as a new list is.
CASES = [
    ("Slice_int_len", "f.Slice_int_len(h)"),
    ("Slice_int_elem", "f.Slice_int_elem(h, 0)"),
    ("Slice_int_set", "f.Slice_int_set(h, 0, 5)"),
    ("Slice_int_append", "f.Slice_int_append(room, 5)"),
    ("Slice_string_elem", "f.Slice_string_elem(s, 0)"),
    ("Slice_string_set", "f.Slice_string_set(s, 0, 'SELECT 1')"),
    ("Slice_int_subslice+IncRef+DecRef", "x = f.Slice_int_subslice(h, 0, 1); f.IncRef(x); f.DecRef(x)"),
    ("Slice_int_CTor+IncRef+DecRef", "x = f.Slice_int_CTor(); f.IncRef(x); f.DecRef(x)"),
]
LIVE = [1000, 1000000]


def prepare(pz, live, calls):
    """Lists among `live` live handles, settled.

    Registering twice as many more, each released at once, first moves the
    long-lived handles where they stay: the one-time cost of that move is not
    what the calls cost."""
    h = pz.Slice_int_CTor()
    while pz.Slice_int_len(h) < calls:
        pz.Slice_int_append(h, 7)
    s = pz.Slice_string_CTor()
    pz.Slice_string_append(s, "SELECT 1")
    while pz.NumHandles() < live:
        pz.Slice_int_CTor()
    for _ in range(2 * live):
        x = pz.Slice_int_CTor()
        pz.IncRef(x)
        pz.DecRef(x)
    return h, s


def names(pz, h, s):
    """The names a statement uses; `room` has room for as many appends as `h` holds."""
    return {"h": h, "s": s, "room": pz.Slice_int_subslice(h, 0, 0)}


def time_ratios(pz, floor, live, rounds, calls):
    h, s = prepare(pz, live, calls)
    best = {}
    for _ in range(rounds):
        for name, statement in CASES:
            for module in (pz, floor):
                timer = timeit.Timer(statement, globals=dict(names(pz, h, s), f=module))
                seconds = timer.timeit(calls)
                key = (name, module is pz)
                best[key] = min(best.get(key, seconds), seconds)
    return {name: best[(name, True)] / best[(name, False)] for name, _ in CASES}


COUNTER = """
import sys
sys.path[:0] = [{build!r}, {bench!r}]
import _pyzel as pz, _pyzel_floor as floor
sys.path.insert(0, {here!r})
from wrapper_overhead import CASES, names, prepare
h, s = prepare(pz, {live}, 2 * {calls})
for name, statement in CASES:
    for f in (pz, floor):
        code = compile("for _ in range({calls}):\\n    " + statement.replace("; ", "\\n    "), name, "exec")
        exec(code, dict(names(pz, h, s), f=f))  # warm
        env = dict(names(pz, h, s), f=f)
        floor.count_from_here()
        exec(code, env)
        floor.count_up_to_here()
"""


def instruction_ratios(build, live, calls):
    """Instructions per stretch of `calls` calls, counted by callgrind."""
    with tempfile.TemporaryDirectory() as out:
        script = COUNTER.format(build=build, bench=os.path.join(build, "bench"),
                                here=os.path.dirname(os.path.abspath(__file__)), live=live, calls=calls)
        subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                        "--callgrind-out-file=" + os.path.join(out, "count.%p"),
                        sys.executable, "-c", script], check=True, capture_output=True)
        dumps = sorted((f for f in os.listdir(out) if re.search(r"\.\d+$", f)),
                       key=lambda f: int(f.rsplit(".", 1)[1]))
        counts = []
        for dump in dumps:
            with open(os.path.join(out, dump)) as text:
                counts.append(int(re.search(r"^summary: (\d+)", text.read(), re.M).group(1)))
    pairs = iter(counts)
    return {name: ours / floor for (name, _), ours, floor in zip(CASES, pairs, pairs)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--calls", type=int, default=50000)
    parser.add_argument("--no-valgrind", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path[:0] = [build, os.path.join(build, "bench")]
    import _pyzel as pz
    import _pyzel_floor as floor

    count = shutil.which("valgrind") and not args.no_valgrind
    print("CPython %s, time ratio (goal <= 1.3)%s" % (
        sys.version.split()[0], ", instruction ratio (goal <= 1.15)" if count else ""))
    for live in LIVE:
        times = time_ratios(pz, floor, live, args.rounds, args.calls)
        instructions = instruction_ratios(build, live, 2000) if count else {}
        for name, _ in CASES:
            line = "  %-30s live %-8d time %.2f" % (name, live, times[name])
            if count:
                line += "  instructions %.3f" % instructions[name]
            print(line)


if __name__ == "__main__":
    main()
