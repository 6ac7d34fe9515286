"""How long single calls take from Python while the registry grows and shrinks.

Three phases, each call timed on its own with perf_counter_ns: "fill"
registers LIVE handles and keeps them (base_ZelContext_CTor, IncRef); "cycle"
then makes 1.2 * LIVE handles, each kept and released at once (CTor, IncRef,
DecRef); "drain" releases the kept ones, oldest first. Per phase it prints the
99.9th percentile and the slowest call: no call may stall for a time that
grows with the live handles (goal: p99.9 at most 10 us and no call over 5 ms
with 1e6 live handles). The timer's own cost, some 0.1 us, is in every figure.

usage: python bench/call_latency.py BUILD [--live N ...]
"""
import argparse
import array
import gc
import os
import sys
import time


def quantile(samples, fraction):
    return samples[min(len(samples) - 1, int(fraction * len(samples)))]


def phases(pz, live):
    clock, make, keep, release = time.perf_counter_ns, pz.base_ZelContext_CTor, pz.IncRef, pz.DecRef
    fill, cycle, drain = array.array("q"), array.array("q"), array.array("q")
    held = array.array("q")
    for _ in range(live):
        a = clock()
        handle = make()
        b = clock()
        keep(handle)
        c = clock()
        fill.append(b - a)
        fill.append(c - b)
        held.append(handle)
    for _ in range(live * 6 // 5):
        a = clock()
        handle = make()
        b = clock()
        keep(handle)
        c = clock()
        release(handle)
        d = clock()
        cycle.append(b - a)
        cycle.append(c - b)
        cycle.append(d - c)
    for handle in held:
        a = clock()
        release(handle)
        drain.append(clock() - a)
    return {"fill": fill, "cycle": cycle, "drain": drain}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="the build folder that holds _pyzel.abi3.so")
    parser.add_argument("--live", type=float, nargs="+", default=[1e6], help="kept handles (default 1e6)")
    args = parser.parse_args()
    sys.path.insert(0, os.path.abspath(args.build))
    import _pyzel as pz

    print("CPython %s, %s" % (sys.version.split()[0], pz.__file__))
    print("| live | phase | calls | p99.9 (us) | slowest (ms) |")
    print("|---:|---|---:|---:|---:|")
    for live in args.live:
        gc.collect()
        gc.disable()  # a collection would land on one call
        try:
            timed = phases(pz, int(live))
        finally:
            gc.enable()
        for phase, samples in timed.items():
            ordered = sorted(samples)
            print("| %.0e | %s | %d | %.1f | %.2f |" % (live, phase, len(ordered), quantile(ordered, 0.999) / 1e3,
                                                       ordered[-1] / 1e6))


if __name__ == "__main__":
    main()
