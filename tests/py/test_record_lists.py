"""Lists of records: element handles that name slots, record values copied in,
moved storage, refusals, and storage that outlives the handles of its owners."""
import pytest

from catalog import type_name
from conftest import held, names, refused, run_python
from records import LISTS_WITH_TEXTS, RECORD_LISTS, RecordList


@pytest.fixture(params=RECORD_LISTS)
def lists(pz, request):
    return RecordList(pz, request.param)


@pytest.fixture(params=LISTS_WITH_TEXTS)
def texted(pz, request):
    """The lists whose elements can be told apart by their texts."""
    return RecordList(pz, request.param)


def test_new_list_is_empty(pz, lists):
    L = lists
    before = pz.NumHandles()
    h1, h2 = L.CTor(), L.CTor()
    assert h1 != h2 and pz.NumHandles() == before + 2
    assert L.len(h1) == 0
    with pytest.raises(IndexError, match=names(h1)):
        L.elem(h1, 0)
    L.append(h1, L.record())
    assert L.len(h1) == 1 and L.len(h2) == 0


def test_elements_read_in_the_order_appended(texted):
    L = texted
    h = L.new("a", "b", "c")
    assert L.len(h) == 3
    assert L.read(h) == L.marked("a", "b", "c")


def test_each_elem_registers_a_new_handle_naming_the_slot(pz, lists):
    L = lists
    h = L.new("a", "b")
    before = pz.NumHandles()
    e1, e2 = L.elem(h, 1), L.elem(h, 1)
    assert len({e1, e2, h}) == 3 and pz.NumHandles() == before + 2
    L.texts.mark(e1, "c")  # a write through one element handle
    assert L.texts.read(e2) == L.texts.read(L.elem(h, 1)) == L.texts.marked("c")
    L.set(h, 1, L.record("d"))  # a store into the slot
    assert L.texts.read(e1) == L.texts.marked("d")
    assert L.read(h) == L.marked("a", "d")


@pytest.mark.parametrize("op", ["set", "append"])
def test_stored_record_is_a_copy(texted, op):
    L = texted
    h = L.new("x")
    source = L.record("a")
    if op == "set":
        L.set(h, 0, source)
        slot = 0
    else:
        L.append(h, source)
        slot = 1
    L.texts.mark(source, "b")
    assert L.read(h)[slot] == L.texts.marked("a")
    L.texts.mark(L.elem(h, slot), "c")
    assert L.texts.read(source) == L.texts.marked("b")


def test_element_handle_as_value_copies_the_slot(texted):
    L = texted
    h = L.new("a", "b")
    L.set(h, 1, L.elem(h, 0))
    assert L.read(h) == L.marked("a", "a")
    L.texts.mark(L.elem(h, 1), "c")  # the two slots are apart after the copy
    assert L.read(h) == L.marked("a", "c")
    other = L.new("o")
    L.append(other, L.elem(h, 1))
    assert L.read(other) == L.marked("o", "c")


def test_set_of_a_slot_with_its_own_element_leaves_it(pz, lists):
    L = lists
    h = L.new("a", "b")
    e = L.elem(h, 0)
    L.set(h, 0, e)
    assert L.read(h) == L.marked("a", "b") and L.len(h) == 2
    L.texts.mark(e, "c")  # the handle still names the slot
    assert L.read(h) == L.marked("c", "b")


def test_append_of_own_slot_within_the_capacity(lists):
    L = lists
    h = L.new("a", "b", "c")  # capacity 4
    e = L.elem(h, 0)
    L.append(h, e)
    assert L.read(h) == L.marked("a", "b", "c", "a")
    L.texts.mark(e, "d")  # no move: the handle still reaches the list
    assert L.read(h) == L.marked("d", "b", "c", "a")


@pytest.mark.parametrize("length", [1, 2, 4])
def test_append_of_own_slot_at_the_capacity_moves_the_list(lists, length):
    L = lists
    tags = ["t%d" % i for i in range(length)]
    h = L.new(*tags)  # full: capacity == length
    e = L.elem(h, 0)
    L.append(h, e)
    assert L.len(h) == length + 1
    assert L.read(h) == L.marked(*tags, "t0")
    L.texts.mark(e, "old")  # the handle names the old storage
    assert L.texts.read(e) == L.texts.marked("old")
    assert L.read(h) == L.marked(*tags, "t0")
    L.set(h, 0, L.record("new"))
    assert L.texts.read(e) == L.texts.marked("old")


def test_unwritten_slots_read_as_the_empty_record(pz, lists):
    L = lists
    h = L.new("a", "b", "c")  # capacity 4
    before = pz.NumHandles()
    whole = L.subslice(h, 0, 4)
    assert whole != h and pz.NumHandles() == before + 1
    assert L.read(whole) == L.marked("a", "b", "c") + [L.texts.empty]
    L.texts.mark(L.elem(whole, 1), "d")  # the sub-list shares the slots
    assert L.read(h) == L.marked("a", "d", "c")
    with pytest.raises(IndexError, match=names(h)):
        L.subslice(h, 0, 5)


def test_registrations_carry_the_list_and_element_names():
    code = "".join("h = pz.Slice_{0}_CTor(); pz.Slice_{0}_append(h, pz.{0}_CTor())\n"
                   "pz.Slice_{0}_elem(h, 0); pz.Slice_{0}_subslice(h, 0, 1)\n".format(e) for e in RECORD_LISTS)
    result = run_python("import _pyzel as pz\n" + code, env={"GOPY_HANDLE_TRACE": "1"})
    assert result.returncode == 0, result.stderr
    want = [name for e in RECORD_LISTS
            for name in ("[]" + type_name(e), type_name(e), type_name(e), "[]" + type_name(e))]
    assert [line.split(" ")[2] for line in result.stdout.decode().splitlines()] == want


# --- refusals ---------------------------------------------------------------

@pytest.mark.parametrize("idx", [-1, 2, 2**31 - 1])
def test_index_outside_the_list_is_refused(pz, lists, idx):
    L = lists
    h = L.new("a", "b")
    value = L.record("v")
    refused(pz, IndexError, h, lambda: L.elem(h, idx), lambda: L.set(h, idx, value))
    assert L.read(h) == L.marked("a", "b")


def test_unregistered_value_is_refused(pz, lists, unregistered):
    L = lists
    h = L.new("a", "b")
    refused(pz, ValueError, unregistered, lambda: L.append(h, unregistered),
            lambda: L.set(h, 0, unregistered), lambda: L.set(h, 1, unregistered))
    with pytest.raises((ValueError, IndexError)):
        L.set(h, 2, unregistered)  # both wrong: either refusal will do
    assert L.read(h) == L.marked("a", "b")


# Records of other types; the nearest first: the embedded part does not serve
# as the declaration, nor a ResourceFileSpec or FeatureTableBuildSpec as the resource declaration.
OTHER_RECORDS = {
    "zel_ResourceDeclSpec": ["zel_ResourceFileSpec", "features_FeatureTableBuildSpec"],
    "base_ZelModel": ["base_BaseZelModel", "base_ZelContext", "base_ZelModelRef"],
    "features_FeatureIdentifierDeclaration": ["features_TableVarDeclaration",
                                              "features_MacroDeclaration"],
    "identity_IdEdgeSignal": ["base_ZelModelRef", "identity_IdStitchingModelInput"],
    "identity_IdStitchingModelInput": ["identity_IdStitchingModel", "identity_IdEdgeSignal"],
}


def test_value_of_another_kind_is_refused(pz, lists):
    L = lists
    h = L.new("a", "b")
    values = [getattr(pz, record + "_CTor")() for record in OTHER_RECORDS[L.element]]
    values += [h, L.new("c"), pz.Slice_string_CTor()]  # lists, its own kind among them
    values += [RecordList(pz, e).elem(RecordList(pz, e).new(None), 0) for e in RECORD_LISTS if e != L.element]
    for value in values:
        refused(pz, TypeError, value, lambda: L.append(h, value), lambda: L.set(h, 0, value))
    assert L.read(h) == L.marked("a", "b")


def test_append_to_an_unregistered_list_is_refused(pz, lists, unregistered):
    L = lists
    value, wrong = L.record("v"), pz.Slice_int_CTor()
    before = pz.NumHandles()
    refused(pz, ValueError, unregistered, lambda: L.append(unregistered, value))
    refused(pz, TypeError, wrong, lambda: L.append(unregistered, wrong))  # the value is named first
    with pytest.raises(ValueError):
        L.append(unregistered, unregistered)
    assert L.len(unregistered) == 0
    assert L.texts.read(value) == L.texts.marked("v")
    fresh = L.subslice(unregistered, 0, 0)  # an empty list of capacity 0
    assert pz.NumHandles() == before + 1 and L.len(fresh) == 0
    L.append(fresh, value)
    assert L.read(fresh) == L.marked("v") and L.len(unregistered) == 0


def test_list_handle_of_another_kind_is_refused(pz, lists):
    L = lists
    value = L.record("v")
    others = {e: RecordList(pz, e).new(None) for e in RECORD_LISTS if e != L.element}
    wrong = [pz.Slice_int_CTor(), pz.zel_ZelProject_CTor(), value, L.elem(L.new("e"), 0)]
    for h in wrong + list(others.values()):
        refused(pz, TypeError, h, lambda: L.len(h), lambda: L.elem(h, 0), lambda: L.subslice(h, 0, 0),
                lambda: L.set(h, 0, value), lambda: L.append(h, value))
    assert all(RecordList(pz, e).len(h) == 1 for e, h in others.items())


# --- lists of ZelModel ------------------------------------------------------

def test_zel_model_list(pz):
    L = RecordList(pz, "base_ZelModel")
    h = L.CTor()
    for n in range(1, 4):
        L.append(h, pz.base_ZelModel_CTor())
        assert L.len(h) == n
    with pytest.raises(TypeError):
        L.append(h, pz.base_BaseZelModel_CTor())
    assert L.len(h) == 3
    L.set(h, 1, pz.base_ZelModel_CTor())
    L.set(h, 2, L.elem(h, 0))
    assert L.len(h) == 3
    before = pz.NumHandles()
    elements = {L.elem(h, 0) for _ in range(3)}
    assert len(elements) == 3 and pz.NumHandles() == before + 3
    L.append(h, elements.pop())
    assert L.len(h) == 4
    L.subslice(h, 0, 4)
    with pytest.raises(IndexError):
        L.subslice(h, 0, 5)  # capacity 4


# --- ownership ----------------------------------------------------------------

def test_element_outlives_its_list(pz, lists):
    L = lists
    h = held(pz, L.new("a", "b"))
    e, sub = L.elem(h, 1), L.subslice(h, 0, 2)
    pz.DecRef(h)
    assert L.len(h) == 0
    assert L.texts.read(e) == L.texts.marked("b")
    L.texts.mark(e, "c")
    assert L.read(sub) == L.marked("a", "c")


def test_releasing_owners_before_their_parts(pz):
    """Parents go first; fields, sub-lists and elements keep their storage.
    Every handle made here is released, so only they hold the storage."""
    I = RecordList(pz, "identity_IdStitchingModelInput")
    E = RecordList(pz, "identity_IdEdgeSignal")
    start = pz.NumHandles()
    for round_ in range(200):
        tag = "r%d" % round_
        model = held(pz, pz.features_EntityFeaturesModel_CTor())
        stitcher = held(pz, pz.features_EntityFeaturesModel_IdStitcher_Get(model))
        inputs = held(pz, pz.identity_IdStitchingModel_Inputs_Get(stitcher))
        edges = held(pz, pz.identity_IdStitchingModel_IdEdgeSignals_Get(stitcher))
        for L, lst in ((I, inputs), (E, edges)):
            value = held(pz, L.record(tag))
            L.append(lst, value)
            pz.DecRef(value)
        first = held(pz, I.elem(inputs, 0))
        sub = held(pz, E.subslice(edges, 0, 1))
        edge = held(pz, E.elem(sub, 0))
        E.append(edges, edge)  # moves the edges; `edge` keeps the old storage
        moved = held(pz, E.elem(edges, 1))
        ref = held(pz, pz.identity_IdEdgeSignal_ModelRef_Get(moved))
        pz.DecRef(model)
        pz.DecRef(stitcher)
        assert I.texts.read(first) == I.texts.marked(tag)
        assert E.len(edges) == 2 and E.texts.read(moved) == E.texts.marked(tag)
        for h in (inputs, edges, sub):
            pz.DecRef(h)
        for L, h in ((I, first), (E, edge), (E, moved)):
            L.texts.mark(h, "after " + tag)
            assert L.texts.read(h) == L.texts.marked("after " + tag)
            pz.DecRef(h)
        signal = held(pz, E.record())
        pz.identity_IdEdgeSignal_ModelRef_Set(signal, ref)  # a field in storage that lives on
        for h in (ref, signal):
            pz.DecRef(h)
    assert pz.NumHandles() == start
