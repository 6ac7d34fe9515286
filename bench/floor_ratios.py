"""What _pyzel's functions cost over the plain C floor of ../shared/perf.

The floor (`_floor`) has a do-nothing twin of every function with the same
flags, parse format, keyword list and result format. Each case runs a loop of
K calls of _pyzel and the same loop of the floor; an empty loop of K is taken
off both, so the ratio is the price of the work and of the wrapper alone.
Printed per case, with 1e3 and 1e6 live handles: the ratio of instructions
(valgrind's callgrind, repeatable on a noisy machine) and of times (the two
interleaved, A B then B A, median of many rounds). Goals: instructions at most
1.15, time at most 1.3. A function that hands out a new handle is measured as
a cycle with IncRef and DecRef, against the floor of the same three calls.

usage: python floor_ratios.py BUILD_DIR [--match TEXT] [--rounds N] [--no-valgrind]
The floor is built into BUILD_DIR from ../shared/perf (or $PYZEL_PERF) when
it is missing; the callgrind marks come with the benchmarks' build.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
PERF = os.environ.get("PYZEL_PERF", os.path.join(HERE, "..", "..", "shared", "perf"))

PLAIN = {"bool": "True", "byte": "7", "float32": "0.5", "float64": "0.5", "int": "7",
         "int16": "7", "int32": "7", "int64": "7", "int8": "7", "rune": "7",
         "string": "'SELECT 1'", "uint": "7", "uint16": "7", "uint32": "7", "uint64": "7",
         "uint8": "7"}


def cycle(call):
    """A call that hands out a handle, with the retain and release that drop it."""
    return "x = %s; f.IncRef(x); f.DecRef(x)" % call


def list_cases(family, value):
    s = "f.Slice_%s_" % family
    lst = "lists[%r]" % family
    return [
        ("Slice_%s_CTor" % family, cycle(s + "CTor()")),
        ("Slice_%s_len" % family, "%slen(%s)" % (s, lst)),
        ("Slice_%s_elem" % family, "%selem(%s, 0)" % (s, lst)),
        ("Slice_%s_subslice" % family, cycle("%ssubslice(%s, 0, 1)" % (s, lst))),
        ("Slice_%s_set" % family, "%sset(%s, 0, %s)" % (s, lst, value)),
        ("Slice_%s_append" % family, "%sappend(rooms[%r], %s)" % (s, family, value)),
    ]


RECORDS = [
    ("base_ZelMaterial_Name_Get", "f.base_ZelMaterial_Name_Get(material)"),
    ("base_ZelMaterial_Name_Set", "f.base_ZelMaterial_Name_Set(material, 'daily orders')"),
    ("features_TableVarDeclaration_Filter_Get", "f.features_TableVarDeclaration_Filter_Get(declaration)"),
    ("features_TableVarDeclaration_Filter_Set",
     "f.features_TableVarDeclaration_Filter_Set(declaration, 'amount > 0')"),
    ("base_ZelMaterial_SeqNo_Get", "f.base_ZelMaterial_SeqNo_Get(material)"),
    ("base_ZelMaterial_SeqNo_Set", "f.base_ZelMaterial_SeqNo_Set(material, 1000003)"),
    ("identity_IdStitchingModel_Inputs_Get", cycle("f.identity_IdStitchingModel_Inputs_Get(stitcher)")),
    ("Slice_identity_IdEdgeSignal_elem", cycle("f.Slice_identity_IdEdgeSignal_elem(edges, 0)")),
    ("Slice_identity_IdEdgeSignal_append", "f.Slice_identity_IdEdgeSignal_append(edge_room, edge)"),
]
CASES = ([("IncRef+DecRef", "f.IncRef(held); f.DecRef(held)"),
          ("features_TableVarDeclaration_CTor", cycle("f.features_TableVarDeclaration_CTor()")),
          ("base_ZelContext_CTor", cycle("f.base_ZelContext_CTor()"))]
         + [case for family, value in PLAIN.items() for case in list_cases(family, value)]
         + RECORDS)
LIVE = [1000, 1000000]
CALLS = 2000


def prepare(pz, live, calls):
    """Lists to call, among `live` live handles that have settled: registering
    twice as many more, each released at once, moves the long-lived handles
    where they stay, so that the one-time cost of that move is not measured.
    The handles called with come after the others, beyond the small ints that
    Python keeps ready-made: the floor echoes them, and must build its result
    as _pyzel does."""
    while pz.NumHandles() < live:
        pz.Slice_int_CTor()
    lists, big = {}, {}
    for family, value in PLAIN.items():
        value = eval(value)
        lists[family] = getattr(pz, "Slice_%s_CTor" % family)()
        getattr(pz, "Slice_%s_append" % family)(lists[family], value)
        big[family] = getattr(pz, "Slice_%s_CTor" % family)()
        for _ in range(calls + 1):
            getattr(pz, "Slice_%s_append" % family)(big[family], value)
    held = pz.zel_ZelProject_CTor()
    material, declaration = pz.base_ZelMaterial_CTor(), pz.features_FeatureIdentifierDeclaration_CTor()
    pz.base_ZelMaterial_Name_Set(material, "daily")
    stitcher, edge = pz.identity_IdStitchingModel_CTor(), pz.identity_IdEdgeSignal_CTor()
    pz.identity_IdEdgeSignal_IdSql1_Set(edge, "user_id")
    edges, edge_store = pz.Slice_identity_IdEdgeSignal_CTor(), pz.Slice_identity_IdEdgeSignal_CTor()
    pz.Slice_identity_IdEdgeSignal_append(edges, edge)
    for _ in range(calls + 1):
        pz.Slice_identity_IdEdgeSignal_append(edge_store, edge)
    for _ in range(2 * live):
        x = pz.Slice_int_CTor()
        pz.IncRef(x)
        pz.DecRef(x)
    return {"lists": lists, "big": big, "held": held, "material": material, "declaration": declaration,
            "stitcher": stitcher, "edge": edge, "edges": edges, "edge_store": edge_store}


def names(pz, state):
    """What a statement uses; each append room has room for `CALLS` appends
    within its capacity, so that no append moves storage."""
    rooms = {family: getattr(pz, "Slice_%s_subslice" % family)(big, 0, 0)
             for family, big in state["big"].items()}
    edge_room = pz.Slice_identity_IdEdgeSignal_subslice(state["edge_store"], 0, 0)
    return dict(state, rooms=rooms, edge_room=edge_room)


def loop(statement, calls):
    return compile("for _ in range(%d):\n    %s" % (calls, statement.replace("; ", "\n    ")),
                   "<case>", "exec")


def time_ratios(pz, floor, state, cases, rounds, calls):
    empty = loop("pass", calls)
    ratios = {}
    for name, statement in cases:
        code = loop(statement, calls)
        samples = []
        for turn in range(rounds):
            seconds = {}
            order = (pz, floor) if turn % 2 == 0 else (floor, pz)
            for module in order:
                env = dict(names(pz, state), f=module)
                seconds[module] = min(timeit.timeit(lambda: exec(code, env), number=1) for _ in range(3))
            base = min(timeit.timeit(lambda: exec(empty, {}), number=1) for _ in range(3))
            samples.append((seconds[pz] - base) / (seconds[floor] - base))
        ratios[name] = statistics.median(samples)
    return ratios


COUNTER = """
import sys
sys.path[:0] = [{build!r}, {build!r} + "/bench", {here!r}]
import _pyzel as pz, _floor as floor, _callgrind_marks as marks
from floor_ratios import CASES, loop, names, prepare
cases = [c for c in CASES if {match!r} in c[0]]
state = prepare(pz, {live}, {calls})
empty = loop("pass", {calls})
for name, statement in cases:
    code = loop(statement, {calls})
    for f in (pz, floor, None):
        env = dict(names(pz, state), f=f)
        exec(code if f else empty, env)  # warm
        env = dict(names(pz, state), f=f)
        marks.count_from_here()
        exec(code if f else empty, env)
        marks.count_up_to_here()
"""


def instruction_ratios(build, live, match, calls):
    with tempfile.TemporaryDirectory() as out:
        script = COUNTER.format(build=build, here=HERE, live=live, calls=calls, match=match)
        subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                        "--callgrind-out-file=" + os.path.join(out, "count.%p"),
                        sys.executable, "-c", script], check=True, capture_output=True,
                       env=dict(os.environ, PYTHONHASHSEED="0"))  # the same dict probes every run
        dumps = sorted((f for f in os.listdir(out) if re.search(r"\.\d+$", f)),
                       key=lambda f: int(f.rsplit(".", 1)[1]))
        counts = []
        for dump in dumps:
            with open(os.path.join(out, dump)) as text:
                counts.append(int(re.search(r"^summary: (\d+)", text.read(), re.M).group(1)))
    cases = [c for c in CASES if match in c[0]]
    ratios = {}
    for i, (name, _) in enumerate(cases):
        ours, floor, empty = counts[3 * i:3 * i + 3]
        ratios[name] = (ours - empty) / (floor - empty)
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--match", default="", help="only the cases whose name holds this")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--no-valgrind", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "_floor.abi3.so")):
        subprocess.run(["sh", os.path.join(PERF, "build.sh"), os.path.join(build, "_floor.abi3.so")],
                       check=True)
    sys.path[:0] = [build, os.path.join(build, "bench")]
    import _pyzel as pz
    import _floor as floor

    cases = [c for c in CASES if args.match in c[0]]
    count = shutil.which("valgrind") and not args.no_valgrind
    print("CPython %s: time ratio (goal <= 1.3)%s" % (
        sys.version.split()[0], ", instruction ratio (goal <= 1.15)" if count else ""))
    for live in LIVE:
        state = prepare(pz, live, 2000)
        times = time_ratios(pz, floor, state, cases, args.rounds, 2000)
        instructions = instruction_ratios(build, live, args.match, CALLS) if count else {}
        for name, _ in cases:
            line = "  %-36s live %-8d time %.2f" % (name, live, times[name])
            if count:
                line += "  instructions %.3f" % instructions[name]
            print(line, flush=True)


if __name__ == "__main__":
    main()
