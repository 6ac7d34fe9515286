"""Random runs of record fields and lists of records checked against a model.

It extends the list model of test_list_model, where a list is a view onto a
shared Python list of slots. Here a slot holds a record object by value: a
store, an append and a move to new storage each copy it. A record's list field
is one view object that every handle of the field shares, so such a handle
follows later Sets of the field; a nested record is one object that its Sets
update in place. An element handle names a slot (storage and index), so writes
through it are seen by every view covering that slot, and no longer by a list
that has moved. Every result and refusal is compared, and after each step every
live handle is read back through the module and NumHandles is checked.
"""
import contextlib

from hypothesis import strategies as st
from hypothesis.stateful import initialize, invariant, precondition, rule, run_state_machine_as_test

from test_list_model import (UNISSUED, HandleMachine, ListModel, View, check, first_refusal,
                             machine_settings, outcome, refused, sub_list)

ELEMENTS = {"Input": "identity_IdStitchingModelInput", "Edge": "identity_IdEdgeSignal"}
RECORDS = dict(ELEMENTS, Stitcher="identity_IdStitchingModel",
               Features="features_EntityFeaturesModel")
# What each field holds: a text, a list ("[]" and its element) or a nested
# record. Input's Model is apart: it refers to a model, and nothing here can
# make one.
FIELDS = {
    "ModelRef": {},
    "Input": {"IdSql": str},
    "Edge": {"ModelRef": "ModelRef", "IdSql1": str, "IdSql2": str},
    "Stitcher": {"Inputs": "[]Input", "IdEdgeSignals": "[]Edge"},
    "Features": {"Inputs": "[]Input", "IdStitcher": "Stitcher"},
}
TEXTS = {kind: [f for f, held in fields.items() if held is str]
         for kind, fields in FIELDS.items() if str in fields.values()}
HANDLE_FIELDS = {kind: [f for f, held in fields.items() if held is not str]
                 for kind, fields in FIELDS.items() if set(fields.values()) - {str}}
TEXT = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\0"), max_size=6)


class Record:
    """A record value. Its list fields are View objects and its nested record
    a Record, each updated in place by a Set, so handles of them follow."""

    def __init__(self, kind):
        self.kind = kind
        for field, held in FIELDS[kind].items():
            if held is str:
                setattr(self, field, "")
            elif held.startswith("[]"):
                setattr(self, field, View(held[2:]))
            else:
                setattr(self, field, Record(held))

    def copy(self):
        record = Record(self.kind)
        record.assign(self)
        return record

    def assign(self, source):
        """Takes `source`'s fields as a record copy does: texts copied, list
        fields sharing the source's storage, nested records by the same rule."""
        for field, held in FIELDS[self.kind].items():
            if held is str:
                setattr(self, field, getattr(source, field))
            else:
                getattr(self, field).assign(getattr(source, field))


class Entry:
    """One live handle: the kind the module finds there, what it names now
    (`place()`, a view or a record) and its count of retains."""

    def __init__(self, kind, place):
        self.kind, self.place, self.count = kind, place, 0


def fixed(target):
    return lambda: target


def slot(storage, index):
    return lambda: storage[index]


class RecordModel(HandleMachine):
    def __init__(self):
        super().__init__()
        self.entries = {}
        # Registered objects of kinds that no modelled function takes.
        self.foreign = {self.pz.zel_ZelProject_CTor(): "Project", self.pz.Slice_int_CTor(): "[]int",
                        self.pz.features_TableVarDeclaration_CTor(): "TableVar"}

    def teardown(self):
        for handle, entry in self.entries.items():
            self.drop(handle, entry.count)
        for handle in self.foreign:
            self.drop(handle)
        assert self.pz.NumHandles() == self.baseline, (self.pz.NumHandles(), self.baseline)

    @contextlib.contextmanager
    def borrowed(self, handle):
        """A handle that reading registers, released however the reading ends."""
        try:
            yield handle
        finally:
            self.drop(handle)

    def fn(self, element, op):
        return getattr(self.pz, "Slice_%s_%s" % (ELEMENTS[element], op))

    def accessor(self, kind, field, op):
        return getattr(self.pz, "%s_%s_%s" % (RECORDS[kind], field, op))

    def adopt(self, handle, kind, place):
        assert type(handle) is int and handle > 0, handle
        assert handle not in self.entries and handle not in self.foreign, handle
        self.released.discard(handle)
        self.entries[handle] = Entry(kind, place)

    def kind_of(self, handle):
        entry = self.entries.get(handle)
        return entry.kind if entry else self.foreign.get(handle)

    def at(self, handle, kind):
        """What a function that takes `kind` finds at `handle`: None when it is
        unregistered, TypeError when it holds another kind, else the view or
        record that it names now."""
        found = self.kind_of(handle)
        if found is None:
            return None
        return self.entries[handle].place() if found == kind else TypeError

    # --- what to call with -------------------------------------------------

    def pick_handle(self, data):
        """Mostly a live handle; sometimes a released, unissued or foreign one."""
        choice = data.draw(st.integers(0, 9))
        if self.entries and choice < 7:
            return ListModel.draw_from(data, self.entries)
        if self.released and choice < 8:
            return ListModel.draw_from(data, self.released)
        if choice < 9:
            return ListModel.draw_from(data, self.foreign)
        return data.draw(st.sampled_from(UNISSUED))

    def pick_as(self, data, kinds):
        """A handle and one of `kinds` to use it as: mostly a live handle of
        one of them used as its own kind, sometimes any handle as any."""
        fitting = [h for h, entry in self.entries.items() if entry.kind in kinds]
        if fitting and data.draw(st.integers(0, 9)) < 7:
            handle = ListModel.draw_from(data, fitting)
            return handle, self.kind_of(handle)
        return self.pick_handle(data), data.draw(st.sampled_from(sorted(kinds)))

    def pick_list(self, data):
        handle, kind = self.pick_as(data, ["[]" + e for e in ELEMENTS])
        return handle, kind[2:]

    def pick_value(self, data, kind):
        """Mostly a live handle of `kind`, otherwise any handle."""
        fitting = [h for h, entry in self.entries.items() if entry.kind == kind]
        if fitting and data.draw(st.integers(0, 9)) < 8:
            return ListModel.draw_from(data, fitting)
        return self.pick_handle(data)

    def pick_position(self, data):
        """A list, its element and an index: mostly a live list and an index
        inside it, otherwise any handle and any index."""
        inside = self.live_lists(lambda view: view.length)
        if inside and data.draw(st.integers(0, 2)):
            handle = ListModel.draw_from(data, inside)
            entry = self.entries[handle]
            return handle, entry.kind[2:], data.draw(st.integers(0, entry.place().length - 1))
        handle, element = self.pick_list(data)
        view = self.at(handle, "[]" + element)
        return handle, element, ListModel.index(data, getattr(view, "length", 0))

    def newest(self, kind):
        return max(h for h, entry in self.entries.items() if entry.kind == kind)

    def live_lists(self, fits=lambda view: True):
        return [h for h, entry in self.entries.items()
                if entry.kind.startswith("[]") and fits(entry.place())]

    # --- calls and what the model expects of them --------------------------

    def call_text(self, handle, kind, field, text):
        record = self.at(handle, kind)
        want = first_refusal(ValueError if record is None else record)
        check(outcome(self.accessor(kind, field, "Set"), handle, text), want,
              ("Set", kind, field, handle, text))
        if want is None:
            setattr(record, field, text)

    def call_elem(self, handle, element, idx):
        view = self.at(handle, "[]" + element)
        call = ("elem", element, handle, idx)
        got = outcome(self.fn(element, "elem"), handle, idx)
        if refused(view):
            check(got, view, call)
        elif view is None or not 0 <= idx < view.length:
            check(got, IndexError, call)
        else:
            assert not refused(got), (call, got)
            self.adopt(got, element, slot(view.storage, view.offset + idx))

    def call_set(self, handle, element, idx, value):
        view = self.at(handle, "[]" + element)
        record = self.at(value, element)
        outside = refused(view) or view is None or not 0 <= idx < view.length
        want = first_refusal(view, ValueError if record is None else record,
                             IndexError if outside else None)
        check(outcome(self.fn(element, "set"), handle, idx, value), want,
              ("set", element, handle, idx, value))
        if want is None:
            view[idx] = record.copy()

    def call_append(self, handle, element, value):
        view = self.at(handle, "[]" + element)
        record = self.at(value, element)
        want = first_refusal(view, ValueError if record is None else record,
                             ValueError if view is None else None)
        check(outcome(self.fn(element, "append"), handle, value), want,
              ("append", element, handle, value))
        if want is None:
            # The copy is taken before the list may move.
            view.append(record.copy(), lambda: Record(element), Record.copy)

    def call_subslice(self, handle, element, start, end):
        view = self.at(handle, "[]" + element)
        got = outcome(self.fn(element, "subslice"), handle, start, end)
        sub = sub_list(got, view, element, handle, start, end)
        if sub is not None:
            self.adopt(got, "[]" + element, fixed(sub))

    # --- rules: lists of records ---------------------------------------------

    @initialize()
    def values(self):
        # A record of each kind, and a list of each element holding a copy of
        # a record with texts, so that most calls find something to work on.
        for kind in RECORDS:
            self.make_record(kind)
        for element in ELEMENTS:
            record = self.newest(element)
            for field in TEXTS[element]:
                self.call_text(record, element, field, field.lower())
            self.make_list(element)
            self.call_append(self.newest("[]" + element), element, record)

    @rule(element=st.sampled_from(sorted(ELEMENTS)))
    def make_list(self, element):
        self.adopt(self.fn(element, "CTor")(), "[]" + element, fixed(View(element)))

    @rule(kind=st.sampled_from(sorted(RECORDS)))
    def make_record(self, kind):
        self.adopt(getattr(self.pz, RECORDS[kind] + "_CTor")(), kind, fixed(Record(kind)))

    @rule(data=st.data())
    def elem(self, data):
        handle, element, idx = self.pick_position(data)
        view = self.at(handle, "[]" + element)
        want = view if refused(view) else getattr(view, "length", 0)
        check(outcome(self.fn(element, "len"), handle), want, ("len", element, handle))
        self.call_elem(handle, element, idx)

    @rule(data=st.data())
    def store(self, data):
        handle, element, idx = self.pick_position(data)
        self.call_set(handle, element, idx, self.pick_value(data, element))

    @rule(data=st.data(), count=st.one_of(st.just(1), st.integers(1, 6)))
    def append(self, data, count):
        # Runs of appends move lists away from their sub-lists and element handles.
        handle, element = self.pick_list(data)
        for _ in range(count):
            self.call_append(handle, element, self.pick_value(data, element))

    @rule(data=st.data())
    def subslice(self, data):
        spare = self.live_lists(lambda view: view.capacity)
        if spare and data.draw(st.booleans()):
            handle = ListModel.draw_from(data, spare)
            element, cap = self.entries[handle].kind[2:], self.entries[handle].place().capacity
            start = data.draw(st.integers(0, cap))
            end = data.draw(st.one_of(st.integers(start, cap), st.just(cap)))
        else:
            handle, element = self.pick_list(data)
            cap = getattr(self.at(handle, "[]" + element), "capacity", 0)
            start, end = data.draw(st.tuples(st.integers(-1, cap + 1), st.integers(-1, cap + 1)))
        self.call_subslice(handle, element, start, end)

    # --- rules: fields -------------------------------------------------------

    @rule(data=st.data(), write=st.integers(0, 2))  # two writes to one read
    def text(self, data, write):
        handle, kind = self.pick_as(data, TEXTS)
        field = data.draw(st.sampled_from(TEXTS[kind]))
        if write:
            self.call_text(handle, kind, field, data.draw(TEXT))
        else:
            record = self.at(handle, kind)
            found = ValueError if record is None else record
            want = found if refused(found) else getattr(record, field)
            check(outcome(self.accessor(kind, field, "Get"), handle), want,
                  ("Get", kind, field, handle))

    @rule(data=st.data())
    def get_field(self, data):
        handle, kind = self.pick_as(data, HANDLE_FIELDS)
        field = data.draw(st.sampled_from(HANDLE_FIELDS[kind]))
        record = self.at(handle, kind)
        found = ValueError if record is None else record
        got = outcome(self.accessor(kind, field, "Get"), handle)
        if refused(found):
            check(got, found, ("Get", kind, field, handle))
        else:
            assert not refused(got), (kind, field, handle, got)
            # The handle names the field itself, not what it holds now.
            self.adopt(got, FIELDS[kind][field], fixed(getattr(record, field)))

    @rule(data=st.data())
    def set_field(self, data):
        handle, kind = self.pick_as(data, HANDLE_FIELDS)
        field = data.draw(st.sampled_from(HANDLE_FIELDS[kind]))
        held = FIELDS[kind][field]
        val = self.pick_value(data, held)
        record, value = self.at(handle, kind), self.at(val, held)
        # An unregistered value empties a list field; a record field needs a record.
        want = first_refusal(record, value, ValueError if record is None else None,
                             ValueError if value is None and not held.startswith("[]") else None)
        check(outcome(self.accessor(kind, field, "Set"), handle, val), want,
              ("Set", kind, field, handle, val))
        if want is None:
            getattr(record, field).assign(View(held[2:]) if value is None else value)

    @rule(data=st.data(), write=st.booleans())
    def model(self, data, write):
        # No model can be made, so the field stays empty and a Set takes no
        # registered handle.
        handle, _ = self.pick_as(data, ["Input"])
        record = self.at(handle, "Input")
        if write:
            val = self.pick_handle(data)
            want = first_refusal(record, TypeError if self.kind_of(val) else None,
                                 ValueError if record is None else None)
            got = outcome(self.pz.identity_IdStitchingModelInput_Model_Set, handle, val)
        else:
            want = first_refusal(record, ValueError if record is None else None) or -1
            got = outcome(self.pz.identity_IdStitchingModelInput_Model_Get, handle)
        check(got, want, ("Model", write, handle))

    # --- rules: counts -------------------------------------------------------

    @precondition(lambda self: self.entries)
    @rule(data=st.data())
    def retain(self, data):
        self.retain_one(self.entries, ListModel.draw_from(data, self.entries))

    @precondition(lambda self: self.entries)
    @rule(data=st.data())
    def release(self, data):
        # Parents go as readily as their fields and elements: what those name
        # must outlive them.
        self.release_one(self.entries, ListModel.draw_from(data, self.entries))

    # --- after every step ----------------------------------------------------

    def read(self, handle, kind, target):
        """Reads everything that `handle` shows through the module, releasing
        whatever the reading registers."""
        if kind.startswith("[]"):
            self.read_list(handle, kind[2:], target)
        elif kind in FIELDS:
            for field, held in FIELDS[kind].items():
                if held is str:
                    got = self.accessor(kind, field, "Get")(handle)
                    assert got == getattr(target, field), (kind, field, handle, got)
                elif held != "ModelRef":  # it holds nothing to read
                    with self.borrowed(self.accessor(kind, field, "Get")(handle)) as part:
                        self.read(part, held, getattr(target, field))

    def read_list(self, handle, element, view):
        assert self.fn(element, "len")(handle) == view.length, (handle, element)
        for i in range(view.length):
            with self.borrowed(self.fn(element, "elem")(handle, i)) as item:
                self.read(item, element, view[i])
        # The capacity, and what lies in the slots past the length.
        subslice = self.fn(element, "subslice")
        check(outcome(subslice, handle, 0, view.capacity + 1), IndexError, ("capacity", handle))
        with self.borrowed(subslice(handle, view.length, view.capacity)) as rest:
            assert self.fn(element, "len")(rest) == view.capacity - view.length, (handle, element)
            for i in range(view.capacity - view.length):
                with self.borrowed(self.fn(element, "elem")(rest, i)) as item:
                    self.read(item, element, view[view.length + i])

    @invariant()
    def handles_read_back(self):
        for handle, entry in self.entries.items():
            self.read(handle, entry.kind, entry.place())
        live = self.baseline + len(self.entries) + len(self.foreign)
        assert self.pz.NumHandles() == live, (self.pz.NumHandles(), live)


SETTINGS = machine_settings(100)


def test_records_follow_the_model():
    run_state_machine_as_test(RecordModel, settings=SETTINGS)
