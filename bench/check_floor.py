"""Checks that the floor keeps the protocol of each of _pyzel's functions, so
that floor_ratios.py compares like with like: a twin under each name; the
same missing-argument error for each count of positional arguments (flags,
keywords and their order); for odd arguments, the same exception and text
from the parser, range test or truth test of both (or none, where the
function goes on to refuse the call itself); and, in the measured scenario,
results that the twin builds alike.

usage: python bench/check_floor.py BUILD   (exit status 1 on any difference)
"""
import os
import sys

sys.path[:0] = [os.path.abspath(sys.argv[1]), os.path.join(os.path.abspath(sys.argv[1]), "bench")]

import _pyzel  # noqa: E402
import _pyzel_floor  # noqa: E402
from floor_protocol import FUNCTIONS, protocol  # noqa: E402
from floor_ratios import Side, mismatches  # noqa: E402
from floor_scenario import State, cases  # noqa: E402


class FalseHood:
    """An object whose truth cannot be told."""

    def __bool__(self):
        raise ZeroDivisionError("no truth here")


VALID = {"L": 1, "i": 0, "I": 0, "K": 0, "f": 0.0, "d": 0.0, "s": "", "O": False}
PROBES = ["text", b"bytes", None, 1.5, -1, 127, 128, 255, 256, 32767, 32768, 65535, 65536, 2 ** 31, 2 ** 32, 2 ** 63,
          2 ** 64, -2 ** 63 - 1, "nul\0inside", FalseHood()]


def raised(call):
    """The exception's type and text, the module named as _pyzel's is."""
    try:
        call()
    except Exception as error:
        return type(error).__name__, str(error).replace("_pyzel_floor.", "_pyzel.")
    return None


def refused_by_operation(raised):
    """Whether the function parsed its arguments and then refused the call:
    its texts name the handle called with."""
    return "handle " in raised[1]


def differences(name, params):
    """How the twin of `name` parses differently from the function."""
    real, twin = getattr(_pyzel, name), getattr(_pyzel_floor, name, None)
    if twin is None:
        return ["%s: no twin" % name]
    format_, _, _ = protocol(params)
    valid = [VALID[unit] for unit in format_]
    calls = [valid[:count] for count in range(len(valid))] or [[0]]
    calls += [valid[:i] + [probe] + valid[i + 1:] for i in range(len(valid)) for probe in PROBES]
    found = []
    for args in calls:
        expected, actual = raised(lambda: twin(*args)), raised(lambda: real(*args))
        if actual != expected and (expected or not refused_by_operation(actual)):
            found.append("%s%r: the twin raises %s, the function %s" % (name, tuple(args), expected, actual))
    return found


def main():
    found = [line for name, params in FUNCTIONS for line in differences(name, params)]
    real = Side("real", _pyzel, lambda case: getattr(_pyzel, case.function), real=True)
    floor = Side("floor", _pyzel_floor, lambda case: getattr(_pyzel_floor, case.twin))
    found += mismatches(real, floor, cases(State(_pyzel, 1000)))
    print("\n".join(found) or "the floor keeps the protocol of all %d functions" % len(FUNCTIONS))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
