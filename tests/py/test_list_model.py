"""Random runs of list calls checked against a small model of shared slots.

The model keeps each list as a view (storage, offset, length, capacity) onto a
Python list of slots; views that share a storage share the very same Python
list, so every write through one is seen by the others exactly as the module
must show it. Every call's result and every refusal's exception type are
compared, and all live lists are read back after each step, so that a refused
call that still changed something is caught too.
"""
import math
import os
import struct

from hypothesis import HealthCheck, settings, strategies as st
from hypothesis.stateful import (RuleBasedStateMachine, invariant, precondition, rule,
                                 run_state_machine_as_test)

import _pyzel

FAMILIES = ["bool", "byte", "float32", "float64", "int", "int16", "int32", "int64",
            "int8", "rune", "string", "uint", "uint16", "uint32", "uint64", "uint8"]
# byte and uint8 hold one element type, as do rune and int32: one kind each.
KIND = dict({f: f for f in FAMILIES}, byte="uint8", rune="int32")
SAME_KIND = {k: sorted(f for f in FAMILIES if KIND[f] == k) for k in set(KIND.values())}
ZERO = dict({f: 0 for f in FAMILIES}, bool=False, string="", float32=0.0, float64=0.0)

# (bits, signed) of the integer families.
INTEGERS = {"int8": (8, True), "int16": (16, True), "int32": (32, True), "rune": (32, True),
            "int": (64, True), "int64": (64, True), "uint8": (8, False), "byte": (8, False),
            "uint16": (16, False), "uint32": (32, False), "uint": (64, False),
            "uint64": (64, False)}
# Families parsed as a C int: the parser refuses anything outside 32 bits
# before the 8- and 16-bit families check their own upper bound.
C_INT = {"int8", "int16", "int32", "rune", "uint8", "byte", "uint16"}
MASKED = {"uint32", "uint", "uint64"}  # any int, low bits kept

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1
# Handles nothing registers: none is 0 or negative, and the counter never gets near 2**63.
UNISSUED = [0, -1, -2 ** 63, 2 ** 63 - 1]


def wrap(value, bits, signed):
    value &= (1 << bits) - 1
    if signed and value >> (bits - 1):
        value -= 1 << bits
    return value


def single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def convert(family, value):
    """The element that `value` is stored as, or the exception class refusing it."""
    if family == "bool":
        return bool(value)
    if family == "string":
        if not isinstance(value, str):
            return TypeError
        return ValueError if "\0" in value else value
    if not isinstance(value, (int, float)):
        return TypeError
    if family in ("float32", "float64"):
        return single(value) if family == "float32" else float(value)
    if isinstance(value, float):
        return TypeError
    bits, signed = INTEGERS[family]
    if family in C_INT:
        if not INT32_MIN <= value <= INT32_MAX:
            return OverflowError
        if bits < 32 and value >= 1 << (bits - signed):
            return ValueError
    elif family not in MASKED and not -2 ** 63 <= value < 2 ** 63:
        return OverflowError
    return wrap(value, bits, signed)


def refused(outcome):
    return isinstance(outcome, type) and issubclass(outcome, Exception)


def first_refusal(*outcomes):
    """The first of the call's refusals, in the order the module tests them."""
    return next((outcome for outcome in outcomes if refused(outcome)), None)


EDGE_INTS = [0, 1, -1, 127, 128, -128, -129, 255, 256, -256, 32767, 32768, -32768, -32769,
             65535, 65536, INT32_MAX, INT32_MAX + 1, INT32_MIN, INT32_MIN - 1, 2 ** 32 - 1,
             2 ** 32, 2 ** 63 - 1, 2 ** 63, -2 ** 63, -2 ** 63 - 1, 2 ** 64 - 1, 2 ** 64, 2 ** 80]
HUGE = 2 ** 70


def accepted_ints(family):
    """The ints that `family` takes: (lowest, highest)."""
    bits, signed = INTEGERS[family]
    if family in MASKED:
        return -HUGE, HUGE
    if family in C_INT:
        return INT32_MIN, INT32_MAX if bits == 32 else (1 << (bits - signed)) - 1
    return -2 ** 63, 2 ** 63 - 1


def int_values(family):
    lo, hi = accepted_ints(family)
    good = st.one_of(st.integers(max(lo, -300), min(hi, 300)),
                     st.sampled_from([e for e in EDGE_INTS if lo <= e <= hi]), st.integers(lo, hi))
    bad = st.sampled_from(["7", 1.5, None])
    if family not in MASKED:
        bad = st.one_of(bad, st.sampled_from([e for e in EDGE_INTS if not lo <= e <= hi]),
                        st.integers(hi + 1, hi + HUGE), st.integers(lo - HUGE, lo - 1))
    return good, bad


# Finite doubles beyond single range are left out: their conversion to float
# is undefined in C, so there is nothing to hold the module to.
VALUES = {  # family: (accepted values, refused values)
    "float32": (st.one_of(st.floats(width=32), st.floats(-3.4e38, 3.4e38),
                          st.sampled_from([0.1, -0.0, 1e-50, 1e-40, math.inf, -math.inf,
                                           math.nan, 16777217])),
                st.sampled_from(["x", b"x", None])),
    "float64": (st.one_of(st.floats(), st.integers(-2 ** 53, 2 ** 53)),
                st.sampled_from(["x", b"x", None])),
    "bool": (st.sampled_from([True, False, 0, 1, 2, -1, "", "a", None, (), (0,), 0.0, 0.5,
                              math.nan]), st.nothing()),
    "string": (st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\0"),
                       max_size=8),
               st.sampled_from(["\0", "a\0b", 5, b"x", None])),
}
VALUES.update({f: int_values(f) for f in INTEGERS})
GOOD_VALUE = {f: good for f, (good, _) in VALUES.items()}
ANY_VALUE = {f: st.one_of(good, good, bad) for f, (good, bad) in VALUES.items()}


def same(got, want):
    if type(got) is not type(want):
        return False
    if isinstance(want, float):
        if math.isnan(want):
            return math.isnan(got)
        return got == want and math.copysign(1, got) == math.copysign(1, want)
    return got == want


def outcome(function, *args):
    try:
        return function(*args)
    except Exception as error:  # the type is what gets compared
        return type(error)


def check(got, want, call):
    if refused(want) or refused(got):
        assert got is want, "%s: got %r, expected %r" % (call, got, want)
    else:
        assert same(got, want), "%s: got %r, expected %r" % (call, got, want)


def grow(capacity):
    if capacity == 0:
        return 1
    return 2 * capacity if capacity < 256 else capacity + (capacity + 768) // 4


class View:
    def __init__(self, family, storage=None, offset=0, length=0, capacity=0):
        self.family, self.storage = family, storage
        self.offset, self.length, self.capacity = offset, length, capacity
        self.count = 0  # retains

    def __getitem__(self, i):
        return self.storage[self.offset + i]

    def __setitem__(self, i, value):
        self.storage[self.offset + i] = value

    def sub(self, start, end):
        """The sub-list [start, end): it shares this view's storage up to the capacity."""
        return View(self.family, self.storage, self.offset + start, end - start,
                    self.capacity - start)

    def assign(self, source):
        """Takes `source`'s view, as setting a list field does: storage shared."""
        self.storage, self.offset = source.storage, source.offset
        self.length, self.capacity = source.length, source.capacity

    def append(self, value, zero, copy=lambda element: element):
        """Appends as the module does. At the capacity only this view moves, to
        new storage holding copies of its elements and `zero()` past them;
        sub-lists, copies and element handles keep the old storage."""
        if self.length == self.capacity:
            capacity = grow(self.capacity)
            storage = [copy(self[i]) for i in range(self.length)]
            storage += [zero() for _ in range(capacity - self.length)]
            self.storage, self.offset, self.capacity = storage, 0, capacity
        self[self.length] = value
        self.length += 1


def sub_list(got, view, family, handle, start, end):
    """Checks what a sub-list call gave against the `view` that it found at
    `handle` (None when unregistered, or its refusal); the new view when it
    succeeded."""
    call = ("subslice", family, handle, start, end)
    if refused(view):
        check(got, view, call)
    elif not 0 <= start <= end <= getattr(view, "capacity", 0):
        check(got, IndexError, call)
    else:
        assert not refused(got), (call, got)
        if view is None:  # nothing to share
            return View(family)
        return view.sub(start, end)
    return None


class HandleMachine(RuleBasedStateMachine):
    """A machine over the module's handles, each retained a counted number of
    times; the handles it has released stay known, to be used as unregistered."""

    def __init__(self):
        super().__init__()
        self.pz = _pyzel
        self.baseline = self.pz.NumHandles()
        self.released = set()

    def drop(self, handle, count=0):
        """Releases a handle retained `count` times, or a fresh one, to its end."""
        if count == 0:
            self.pz.IncRef(handle)
            count = 1
        for _ in range(count):
            self.pz.DecRef(handle)

    def retain_one(self, live, handle):
        """`live` maps each live handle to what the model keeps for it, with a count."""
        self.pz.IncRef(handle)
        live[handle].count += 1

    def release_one(self, live, handle):
        """Lets go of one retain of `handle`; at count zero it leaves `live`."""
        held = live[handle]
        if held.count == 0:
            # Nothing holds a fresh handle, so there is nothing to let go of yet.
            check(outcome(self.pz.DecRef, handle), ValueError, ("DecRef", handle))
            self.pz.IncRef(handle)
            held.count = 1
        self.pz.DecRef(handle)
        held.count -= 1
        if held.count == 0:
            del live[handle]
            self.released.add(handle)


class ListModel(HandleMachine):
    def __init__(self):
        super().__init__()
        self.views = {}
        self.record = self.pz.zel_ZelProject_CTor()

    def teardown(self):
        for handle, view in self.views.items():
            self.drop(handle, view.count)
        self.drop(self.record)
        assert self.pz.NumHandles() == self.baseline

    def fn(self, family, op):
        return getattr(self.pz, "Slice_%s_%s" % (family, op))

    def adopt(self, handle, view):
        assert type(handle) is int and handle != 0
        assert handle not in self.views and handle != self.record, handle
        self.released.discard(handle)  # the registry may hand a number out again
        self.views[handle] = view

    # --- what to call with -------------------------------------------------

    def pick(self, data):
        """A handle and a family: mostly a live list through its own family or
        its twin, sometimes another kind, or a released, unissued or record handle."""
        choice = data.draw(st.integers(0, 9))
        if self.views and choice < 7:
            handle = data.draw(st.sampled_from(sorted(self.views)))
        elif self.released and choice < 8:
            handle = self.draw_from(data, self.released)
        elif choice == 9:
            handle = self.record
        else:
            handle = data.draw(st.sampled_from(UNISSUED))
        view = self.views.get(handle)
        choice = data.draw(st.integers(0, 9))
        if view is not None and choice < 8:
            return handle, data.draw(st.sampled_from(SAME_KIND[KIND[view.family]]))
        return handle, data.draw(st.sampled_from(FAMILIES))

    def pick_list(self, data, fits):
        """A live list for which `fits(view)` holds, through its own family or its twin."""
        handle = self.draw_from(data, [h for h, v in self.views.items() if fits(v)])
        return handle, data.draw(st.sampled_from(SAME_KIND[KIND[self.views[handle].family]]))

    @staticmethod
    def draw_from(data, handles):
        return data.draw(st.sampled_from(sorted(handles)))

    def any_with(self, fits):
        return any(fits(v) for v in self.views.values())

    def lookup(self, handle, family):
        """The view `family`'s functions see at `handle`: None when unregistered,
        TypeError when the handle holds something of another kind."""
        if handle == self.record:
            return TypeError
        view = self.views.get(handle)
        if view is not None and KIND[view.family] != KIND[family]:
            return TypeError
        return view

    @staticmethod
    def index(data, length):
        return data.draw(st.one_of(st.integers(-2, length + 2),
                                   st.sampled_from([-1, length, INT32_MIN, INT32_MAX])))

    # --- calls and what the model expects of them --------------------------

    def call_len(self, handle, family):
        view = self.lookup(handle, family)
        want = view if refused(view) else (0 if view is None else view.length)
        check(outcome(self.fn(family, "len"), handle), want, ("len", family, handle))

    def call_elem(self, handle, family, idx):
        view = self.lookup(handle, family)
        if refused(view):
            want = view
        elif view is None or not 0 <= idx < view.length:
            want = IndexError
        else:
            want = view[idx]
        check(outcome(self.fn(family, "elem"), handle, idx), want, ("elem", family, handle, idx))

    def call_set(self, handle, family, idx, value):
        view = self.lookup(handle, family)
        stored = convert(family, value)
        outside = refused(view) or view is None or not 0 <= idx < view.length
        want = first_refusal(view, stored, IndexError if outside else None)
        check(outcome(self.fn(family, "set"), handle, idx, value), want,
              ("set", family, handle, idx, value))
        if want is None:
            view[idx] = stored

    def call_append(self, handle, family, value):
        view = self.lookup(handle, family)
        stored = convert(family, value)
        want = first_refusal(view, stored, ValueError if view is None else None)
        check(outcome(self.fn(family, "append"), handle, value), want,
              ("append", family, handle, value))
        if want is None:
            view.append(stored, lambda: ZERO[family])

    def call_subslice(self, handle, family, start, end):
        view = self.lookup(handle, family)
        got = outcome(self.fn(family, "subslice"), handle, start, end)
        sub = sub_list(got, view, family, handle, start, end)
        if sub is not None:
            self.adopt(got, sub)

    # A value the parser refuses is only sent where the call would otherwise
    # succeed: which of two refusals wins is not something callers rely on.
    def value(self, data, family, accepted_only):
        return data.draw((GOOD_VALUE if accepted_only else ANY_VALUE)[family])

    # --- rules ---------------------------------------------------------------

    @rule(family=st.sampled_from(FAMILIES))
    def make(self, family):
        self.adopt(self.fn(family, "CTor")(), View(family))

    @rule(data=st.data())
    def length(self, data):
        self.call_len(*self.pick(data))

    @rule(data=st.data())
    def elem(self, data):
        handle, family = self.pick(data)
        view = self.lookup(handle, family)
        self.call_elem(handle, family, self.index(data, getattr(view, "length", 0)))

    @rule(data=st.data())
    def store(self, data):
        handle, family = self.pick(data)
        view = self.lookup(handle, family)
        idx = self.index(data, getattr(view, "length", 0))
        fits = isinstance(view, View) and 0 <= idx < view.length
        self.call_set(handle, family, idx, self.value(data, family, not fits))

    @precondition(lambda self: self.any_with(lambda v: v.length))
    @rule(data=st.data())
    def overwrite(self, data):
        handle, family = self.pick_list(data, lambda v: v.length)
        idx = data.draw(st.integers(0, self.views[handle].length - 1))
        self.call_set(handle, family, idx, self.value(data, family, False))

    @rule(data=st.data())
    def append(self, data):
        handle, family = self.pick(data)
        live = isinstance(self.lookup(handle, family), View)
        self.call_append(handle, family, self.value(data, family, not live))

    @precondition(lambda self: self.views)
    @rule(data=st.data(), count=st.integers(1, 9))
    def extend(self, data, count):
        # Runs of appends make lists long enough to grow several times and to
        # outgrow the sub-lists taken from them.
        handle, family = self.pick_list(data, lambda v: True)
        for _ in range(count):
            self.call_append(handle, family, self.value(data, family, True))

    @rule(data=st.data())
    def subslice(self, data):
        handle, family = self.pick(data)
        cap = getattr(self.lookup(handle, family), "capacity", 0)
        special = [0, -1, INT32_MIN, INT32_MAX]
        start, end = data.draw(st.one_of(
            st.tuples(st.integers(-2, cap + 2), st.integers(-2, cap + 2)),
            st.tuples(st.sampled_from(special + [cap]), st.sampled_from(special + [cap, cap + 1]))))
        self.call_subslice(handle, family, start, end)

    @precondition(lambda self: self.any_with(lambda v: v.capacity))
    @rule(data=st.data())
    def share(self, data):
        handle, family = self.pick_list(data, lambda v: v.capacity)
        cap = self.views[handle].capacity
        start = data.draw(st.integers(0, cap))
        end = data.draw(st.one_of(st.integers(start, cap), st.just(cap)))
        self.call_subslice(handle, family, start, end)

    @precondition(lambda self: self.views)
    @rule(data=st.data())
    def retain(self, data):
        self.retain_one(self.views, data.draw(st.sampled_from(sorted(self.views))))

    @precondition(lambda self: self.views)
    @rule(data=st.data())
    def release(self, data):
        self.release_one(self.views, data.draw(st.sampled_from(sorted(self.views))))

    # --- after every step ----------------------------------------------------

    @invariant()
    def lists_read_back(self):
        assert self.pz.NumHandles() == self.baseline + len(self.views) + 1
        for handle, view in self.views.items():
            for family in SAME_KIND[KIND[view.family]]:
                assert self.fn(family, "len")(handle) == view.length, (handle, family)
                for i in range(view.length):
                    got = self.fn(family, "elem")(handle, i)
                    assert same(got, view[i]), (handle, family, i, got, view[i])


def machine_settings(examples):
    """A machine's settings: fewer examples under the sanitizers, which are slow."""
    return settings(max_examples=30 if os.environ.get("PYZEL_SANITIZED") else examples,
                    stateful_step_count=40, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow])


SETTINGS = machine_settings(150)


def test_lists_follow_the_model():
    run_state_machine_as_test(ListModel, settings=SETTINGS)
