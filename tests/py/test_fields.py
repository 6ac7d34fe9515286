"""Field accessors: texts and the integer read back; list and record fields
named in place by their handles; reference fields that stay empty; refusals."""
import pytest

from catalog import FUNCTIONS, STRING_FIELDS, type_name
from conftest import held, names, refused, run_python
from records import READ_AS, RECORD_LISTS, RecordList, Texts

FIELDS = [tuple(name[:-len("_Get")].rsplit("_", 1)) for name, _ in FUNCTIONS if name.endswith("_Get")]
TEXT_FIELDS = [f for f in FIELDS if f[1] in STRING_FIELDS]
INTEGER_FIELD = ("base_ZelMaterial", "SeqNo")
LIST_FIELDS = {  # field: the list family of its elements
    ("zel_ResourceFileSpec", "Resources"): "zel_ResourceDeclSpec",
    ("features_EntityFeaturesModel", "Inputs"): "identity_IdStitchingModelInput",
    ("features_FeatureTableBuildSpec", "Features"): "features_FeatureIdentifierDeclaration",
    ("identity_IdStitchingModel", "Inputs"): "identity_IdStitchingModelInput",
    ("identity_IdStitchingModel", "IdEdgeSignals"): "identity_IdEdgeSignal",
}
RECORD_FIELDS = {("features_EntityFeaturesModel", "IdStitcher"): "identity_IdStitchingModel",
                 ("identity_IdEdgeSignal", "ModelRef"): "base_ZelModelRef"}
REFERENCE_FIELDS = [("base_SqlTemplate", "Options"), ("base_ZelMaterial", "Model"),
                    ("base_ZelMaterial", "IZelContext"), ("identity_IdStitchingModelInput", "Model")]
HANDLE_VALUED = list(LIST_FIELDS) + list(RECORD_FIELDS) + REFERENCE_FIELDS
MAKERS = [name for name, _ in FUNCTIONS if name.endswith("_CTor")]  # every record and list

# For each record with accessors, another record that its look-up must not accept.
NEAR = {
    "zel_ResourceFileSpec": "zel_ResourceDeclSpec",
    "zel_ResourceDeclSpec": "zel_ResourceFileSpec",
    "base_SqlTemplate": "base_ZelContext",
    "base_ZelMaterial": "base_ZelContext",
    "features_EntityFeaturesModel": "identity_IdStitchingModel",
    "features_TableVarDeclaration": "features_MacroDeclaration",
    "features_FeatureTableBuildSpec": "zel_ResourceDeclSpec",  # embeds one, not first
    "features_FeatureVarDeclaration": "features_FeatureIdentifierDeclaration",  # second part
    "features_MacroDeclaration": "features_FeatureIdentifierDeclaration",  # third part
    "identity_IdStitchingModel": "features_EntityFeaturesModel",  # holds one, not embedded
    "identity_IdStitchingModelInput": "identity_IdEdgeSignal",
    "identity_IdEdgeSignal": "base_ZelModelRef",
}


def test_every_field_has_one_kind():
    kinds = TEXT_FIELDS + [INTEGER_FIELD] + HANDLE_VALUED
    assert len(FIELDS) == 27 and sorted(kinds) == sorted(FIELDS)
    assert set(NEAR) == {record for record, _ in FIELDS}


class Field:
    def __init__(self, pz, record, field):
        self.pz, self.record, self.field = pz, record, field
        self.get = getattr(pz, "%s_%s_Get" % (record, field))
        self.set = getattr(pz, "%s_%s_Set" % (record, field))

    def new(self):
        return make(self.pz, self.record)


def make(pz, record):
    return getattr(pz, record + "_CTor")()


def stitcher_lists(pz, s):
    """The two lists of the IdStitchingModel that `s` names."""
    return (RecordList(pz, "identity_IdStitchingModelInput"), pz.identity_IdStitchingModel_Inputs_Get(s),
            RecordList(pz, "identity_IdEdgeSignal"), pz.identity_IdStitchingModel_IdEdgeSignals_Get(s))


def stitcher_state(pz, s):
    inputs, i, edges, e = stitcher_lists(pz, s)
    return inputs.read(i), edges.read(e)


def state(pz, record, h):
    """All that can be read of the record `h` names (registers handles)."""
    record = READ_AS.get(record, record)
    seen = []
    for owner, field in FIELDS:
        if owner != record or field == "ModelRef":  # a ModelRef holds nothing
            continue
        value = Field(pz, owner, field).get(h)
        if (owner, field) in LIST_FIELDS:
            value = RecordList(pz, LIST_FIELDS[owner, field]).read(value)
        elif field == "IdStitcher":
            value = stitcher_state(pz, value)
        seen.append(value)
    return seen


def filled(pz, record):
    """A record of `record` with every field that can hold something set."""
    h = make(pz, record)
    Texts(pz, record).mark(h, "filled")
    for owner, field in FIELDS:
        if owner != record:
            continue
        if (owner, field) in LIST_FIELDS:
            Field(pz, owner, field).set(h, RecordList(pz, LIST_FIELDS[owner, field]).new("in list"))
        elif field == "IdStitcher":
            inputs, i, _, _ = stitcher_lists(pz, pz.features_EntityFeaturesModel_IdStitcher_Get(h))
            inputs.append(i, inputs.record("stitched"))
        elif field == "SeqNo":
            pz.base_ZelMaterial_SeqNo_Set(h, 7)
    return h


# --- texts and the integer --------------------------------------------------

TEXTS = ["plain", "héllo ☃ 😀 ß", "", "x" * 10000, "tail"]


@pytest.mark.parametrize("record,field", TEXT_FIELDS)
def test_text_field_reads_back_what_was_set(pz, record, field):
    F = Field(pz, record, field)
    h = F.new()
    assert F.get(h) == ""
    for text in TEXTS:
        assert F.set(h, text) is None
        first, second = F.get(h), F.get(h)
        assert first == second == text
    with pytest.raises(ValueError):
        F.set(h, "a\0b")  # the parser refuses it before the call
    assert F.get(h) == "tail"


@pytest.mark.parametrize("record", sorted({r for r, _ in TEXT_FIELDS}))
def test_each_text_field_holds_its_own_text(pz, record):
    T = Texts(pz, record)
    a, b = make(pz, record), make(pz, record)
    T.mark(a, "a")
    assert T.read(a) == T.marked("a") and len(set(T.read(a))) == len(T.fields)
    assert T.read(b) == T.empty  # another record of the type is apart


@pytest.mark.parametrize("value", [-1, 0, 2**63 - 1, -2**63])
def test_seq_no_reads_back_what_was_set(pz, value):
    h = pz.base_ZelMaterial_CTor()
    assert pz.base_ZelMaterial_SeqNo_Get(h) == 0
    assert pz.base_ZelMaterial_SeqNo_Set(h, value) is None
    assert pz.base_ZelMaterial_SeqNo_Get(h) == value
    with pytest.raises(OverflowError):
        pz.base_ZelMaterial_SeqNo_Set(h, 2**63)
    assert pz.base_ZelMaterial_SeqNo_Get(h) == value


# --- fresh records ----------------------------------------------------------

@pytest.mark.parametrize("record,field", FIELDS)
def test_fresh_record_reads_empty(pz, record, field):
    F = Field(pz, record, field)
    h = F.new()
    before = pz.NumHandles()
    got = F.get(h)
    if (record, field) in REFERENCE_FIELDS:
        assert got == -1 and pz.NumHandles() == before  # nothing registered
    elif (record, field) in TEXT_FIELDS or (record, field) == INTEGER_FIELD:
        assert got == ("" if field in STRING_FIELDS else 0)
        assert pz.NumHandles() == before
    else:
        assert got not in (-1, h) and pz.NumHandles() == before + 1
        if (record, field) in LIST_FIELDS:
            assert RecordList(pz, LIST_FIELDS[record, field]).len(got) == 0
        elif field == "IdStitcher":
            assert stitcher_state(pz, got) == ([], [])


def test_gets_trace_the_type_of_what_they_register():
    fields = list(LIST_FIELDS) + list(RECORD_FIELDS) + REFERENCE_FIELDS
    code = "".join("pz.%s_%s_Get(pz.%s_CTor())\n" % (record, field, record) for record, field in fields)
    result = run_python("import _pyzel as pz\n" + code, env={"GOPY_HANDLE_TRACE": "1"})
    assert result.returncode == 0, result.stderr
    want = []
    for record, field in fields:  # the record, then its field; a reference Get registers nothing
        want.append(type_name(record))
        if (record, field) in LIST_FIELDS:
            want.append("[]" + type_name(LIST_FIELDS[record, field]))
        elif (record, field) in RECORD_FIELDS:
            want.append(type_name(RECORD_FIELDS[record, field]))
    assert [line.split(" ")[2] for line in result.stdout.decode().splitlines()] == want


def test_fresh_feature_identifier_declaration_reads_empty_texts(pz):
    h = pz.features_FeatureIdentifierDeclaration_CTor()
    assert Texts(pz, "features_TableVarDeclaration").read(h) == ("",) * 4


# --- a FeatureIdentifierDeclaration serves as its first part ----------------

@pytest.fixture(params=["record", "element"])
def declaration(pz, request):
    """A FeatureIdentifierDeclaration handle, and what reads its slot (or None)."""
    if request.param == "record":
        return pz.features_FeatureIdentifierDeclaration_CTor(), None
    D = RecordList(pz, "features_FeatureIdentifierDeclaration")
    lst = D.new(None)
    return D.elem(lst, 0), lambda: D.read(lst)[0]


def test_declaration_is_read_and_written_as_its_table_var_part(pz, declaration):
    h, slot = declaration
    T = Texts(pz, "features_TableVarDeclaration")
    T.mark(h, "a")
    assert T.read(h) == T.marked("a")
    if slot:
        assert slot() == T.marked("a")  # written in the list's slot itself
    D = RecordList(pz, "features_FeatureIdentifierDeclaration")
    copy = D.CTor()
    D.append(copy, h)  # a copy of the whole declaration carries the part
    assert D.read(copy) == [T.marked("a")]


def test_declaration_is_refused_as_its_later_parts(pz, declaration):
    h, _ = declaration
    T = Texts(pz, "features_TableVarDeclaration")
    T.mark(h, "a")
    for record in ("features_FeatureVarDeclaration", "features_MacroDeclaration"):
        for field in Texts(pz, record).fields:
            F = Field(pz, record, field)
            refused(pz, TypeError, h, lambda: F.get(h), lambda: F.set(h, "b"))
    assert T.read(h) == T.marked("a")


# --- list fields ------------------------------------------------------------

@pytest.fixture(params=list(LIST_FIELDS), ids="_".join)
def list_field(pz, request):
    """(field accessors, the list functions of its elements)."""
    record, field = request.param
    return Field(pz, record, field), RecordList(pz, LIST_FIELDS[record, field])


def test_list_get_names_the_field_itself(pz, list_field):
    F, L = list_field
    h = F.new()
    before = pz.NumHandles()
    first, second = F.get(h), F.get(h)
    assert first != second and pz.NumHandles() == before + 2
    L.append(first, L.record("a"))
    assert L.read(second) == L.read(F.get(h)) == L.marked("a")
    L.set(second, 0, L.record("b"))
    assert L.read(first) == L.marked("b")


def test_list_handle_follows_a_later_set(pz, list_field):
    F, L = list_field
    h = F.new()
    earlier = F.get(h)
    L.append(earlier, L.record("old"))
    F.set(h, L.new("a", "b"))
    assert L.read(earlier) == L.marked("a", "b")


def test_list_set_shares_storage_with_the_list(pz, list_field):
    F, L = list_field
    h = F.new()
    source = L.new("a", "b")  # full: length 2, capacity 2
    assert F.set(h, source) is None
    field = F.get(h)
    assert L.read(field) == L.marked("a", "b")
    L.texts.mark(L.elem(source, 0), "c")
    L.set(field, 1, L.record("d"))
    assert L.read(field) == L.read(source) == L.marked("c", "d")
    L.append(source, L.record("e"))
    assert L.len(field) == 2
    L.append(field, L.record("f"))
    assert L.read(source) == L.marked("c", "d", "e")
    assert L.read(field) == L.marked("c", "d", "f")


def test_unregistered_val_empties_the_list_field(pz, list_field, unregistered):
    F, L = list_field
    h = F.new()
    F.set(h, L.new("a"))
    earlier = F.get(h)
    assert F.set(h, unregistered) is None
    assert L.len(earlier) == 0 and L.len(F.get(h)) == 0
    with pytest.raises(IndexError):
        L.subslice(earlier, 0, 1)  # no storage left: capacity 0
    L.append(earlier, L.record("b"))
    assert L.read(F.get(h)) == L.marked("b")


def test_list_of_another_element_type_is_refused(pz, list_field):
    F, L = list_field
    h = F.new()
    F.set(h, L.new("a"))
    others = [pz.Slice_int_CTor(), pz.Slice_string_CTor(), h, L.record("b")]
    others += [getattr(pz, "Slice_%s_CTor" % e)() for e in RECORD_LISTS if e != L.element]
    for val in others:
        refused(pz, TypeError, val, lambda: F.set(h, val))
    assert L.read(F.get(h)) == L.marked("a")


def test_list_self_store_leaves_the_field_as_it_was(pz, list_field):
    F, L = list_field
    h = F.new()
    source = L.new("a", "b")
    F.set(h, source)
    F.set(h, F.get(h))
    field = F.get(h)
    assert L.read(field) == L.marked("a", "b")
    L.subslice(field, 0, 2)
    with pytest.raises(IndexError):
        L.subslice(field, 0, 3)  # capacity kept
    L.texts.mark(L.elem(source, 1), "c")
    assert L.read(field) == L.marked("a", "c")  # still the source's storage


@pytest.mark.parametrize("giver,taker", [("identity_IdStitchingModel", "features_EntityFeaturesModel"),
                                         ("features_EntityFeaturesModel", "identity_IdStitchingModel")])
def test_the_two_inputs_fields_take_each_others_lists(pz, giver, taker):
    G, T = Field(pz, giver, "Inputs"), Field(pz, taker, "Inputs")
    I = RecordList(pz, "identity_IdStitchingModelInput")
    g, t = G.new(), T.new()
    I.append(G.get(g), I.record("a"))
    T.set(t, G.get(g))
    assert I.read(T.get(t)) == I.marked("a")
    I.set(T.get(t), 0, I.record("b"))
    assert I.read(G.get(g)) == I.marked("b")


@pytest.mark.parametrize("record,field", list(LIST_FIELDS))
def test_list_field_outlives_its_record(pz, record, field):
    F, L = Field(pz, record, field), RecordList(pz, LIST_FIELDS[record, field])
    h = held(pz, F.new())
    lst = F.get(h)
    L.append(lst, L.record("a"))
    pz.DecRef(h)
    with pytest.raises(ValueError, match=names(h)):
        F.get(h)
    assert L.read(lst) == L.marked("a")
    L.append(lst, L.record("b"))
    assert L.read(lst) == L.marked("a", "b")


# --- record fields ----------------------------------------------------------

def refuses_val(pz, setter, h, unregistered, wrong):
    """A record field's Set refuses a `val` that names no record, or another kind."""
    refused(pz, ValueError, unregistered, lambda: setter(h, unregistered))
    for val in wrong:
        refused(pz, TypeError, val, lambda: setter(h, val))


def test_id_stitcher_get_names_the_field_itself(pz):
    e = pz.features_EntityFeaturesModel_CTor()
    with pytest.raises(TypeError, match=names(e)):
        pz.identity_IdStitchingModel_Inputs_Get(e)  # the stitcher is a named field, not embedded
    before = pz.NumHandles()
    s1, s2 = pz.features_EntityFeaturesModel_IdStitcher_Get(e), pz.features_EntityFeaturesModel_IdStitcher_Get(e)
    assert s1 != s2 and pz.NumHandles() == before + 2
    inputs, i, edges, _ = stitcher_lists(pz, s1)
    inputs.append(i, inputs.record("a"))
    assert stitcher_state(pz, s2) == (inputs.marked("a"), [])
    assert stitcher_state(pz, pz.features_EntityFeaturesModel_IdStitcher_Get(e)) == (inputs.marked("a"), [])
    assert inputs.len(pz.features_EntityFeaturesModel_Inputs_Get(e)) == 0  # the model's own list is apart


@pytest.fixture(params=["record", "field of another model"])
def stitcher(pz, request):
    """An IdStitchingModel with one input (capacity 1) and three edges (capacity 4)."""
    if request.param == "record":
        s = pz.identity_IdStitchingModel_CTor()
    else:
        s = pz.features_EntityFeaturesModel_IdStitcher_Get(pz.features_EntityFeaturesModel_CTor())
    inputs, i, edges, e = stitcher_lists(pz, s)
    inputs.append(i, inputs.record("in"))
    for tag in ("x", "y", "z"):
        edges.append(e, edges.record(tag))
    return s


def test_id_stitcher_set_copies_the_stitcher(pz, stitcher):
    inputs, s_inputs, edges, s_edges = stitcher_lists(pz, stitcher)
    model = pz.features_EntityFeaturesModel_CTor()
    earlier = pz.features_EntityFeaturesModel_IdStitcher_Get(model)
    assert pz.features_EntityFeaturesModel_IdStitcher_Set(model, stitcher) is None
    _, m_inputs, _, m_edges = stitcher_lists(pz, earlier)  # the earlier handle follows the Set
    assert stitcher_state(pz, earlier) == (inputs.marked("in"), edges.marked("x", "y", "z"))
    inputs.append(s_inputs, inputs.record("moved"))  # beyond the capacity
    edges.append(s_edges, edges.record("within"))  # within the capacity
    assert inputs.len(m_inputs) == 1 and edges.len(m_edges) == 3  # lengths as at the Set
    edges.texts.mark(edges.elem(s_edges, 0), "x2")  # the storage is shared both ways
    edges.set(m_edges, 1, edges.record("y2"))
    assert edges.read(m_edges) == edges.marked("x2", "y2", "z")
    assert edges.read(s_edges) == edges.marked("x2", "y2", "z", "within")
    pz.identity_IdStitchingModel_Inputs_Set(earlier, 0)  # a Set on the copy stays in the copy
    assert inputs.read(s_inputs) == inputs.marked("in", "moved")


def test_id_stitcher_self_store_leaves_it_as_it_was(pz, stitcher):
    model = pz.features_EntityFeaturesModel_CTor()
    pz.features_EntityFeaturesModel_IdStitcher_Set(model, stitcher)
    own = pz.features_EntityFeaturesModel_IdStitcher_Get(model)
    pz.features_EntityFeaturesModel_IdStitcher_Set(model, pz.features_EntityFeaturesModel_IdStitcher_Get(model))
    pz.features_EntityFeaturesModel_IdStitcher_Set(model, own)
    inputs, _, edges, s_edges = stitcher_lists(pz, stitcher)
    assert stitcher_state(pz, own) == (inputs.marked("in"), edges.marked("x", "y", "z"))
    edges.texts.mark(edges.elem(s_edges, 2), "z2")
    assert stitcher_state(pz, own)[1] == edges.marked("x", "y", "z2")  # still shared


def test_id_stitcher_set_refusals_change_nothing(pz, stitcher, unregistered):
    model = pz.features_EntityFeaturesModel_CTor()
    pz.features_EntityFeaturesModel_IdStitcher_Set(model, stitcher)
    want = stitcher_state(pz, stitcher)
    wrong = [model, pz.features_EntityFeaturesModel_CTor(), pz.identity_IdEdgeSignal_CTor(),
             pz.identity_IdStitchingModel_Inputs_Get(stitcher), pz.Slice_identity_IdStitchingModelInput_CTor()]
    refuses_val(pz, pz.features_EntityFeaturesModel_IdStitcher_Set, model, unregistered, wrong)
    assert stitcher_state(pz, pz.features_EntityFeaturesModel_IdStitcher_Get(model)) == want


def test_id_stitcher_outlives_its_model(pz):
    model = held(pz, pz.features_EntityFeaturesModel_CTor())
    s = pz.features_EntityFeaturesModel_IdStitcher_Get(model)
    inputs, i, _, _ = stitcher_lists(pz, s)
    inputs.append(i, inputs.record("a"))
    pz.DecRef(model)
    with pytest.raises(ValueError, match=names(model)):
        pz.features_EntityFeaturesModel_IdStitcher_Get(model)
    inputs.append(pz.identity_IdStitchingModel_Inputs_Get(s), inputs.record("b"))
    assert stitcher_state(pz, s) == (inputs.marked("a", "b"), [])


# --- the record field ModelRef ----------------------------------------------

@pytest.fixture
def signal(pz):
    h = pz.identity_IdEdgeSignal_CTor()
    Texts(pz, "identity_IdEdgeSignal").mark(h, "s")
    return h


def test_model_ref_set_with_a_model_ref_changes_nothing(pz, signal):
    before = pz.NumHandles()
    r1, r2 = pz.identity_IdEdgeSignal_ModelRef_Get(signal), pz.identity_IdEdgeSignal_ModelRef_Get(signal)
    assert r1 != r2 and pz.NumHandles() == before + 2
    other = pz.identity_IdEdgeSignal_ModelRef_Get(pz.identity_IdEdgeSignal_CTor())
    for val in (pz.base_ZelModelRef_CTor(), r1, other):
        assert pz.identity_IdEdgeSignal_ModelRef_Set(signal, val) is None
    assert Texts(pz, "identity_IdEdgeSignal").read(signal) == Texts(pz, "identity_IdEdgeSignal").marked("s")


def test_model_ref_set_refusals(pz, signal, unregistered):
    wrong = [signal, pz.identity_IdEdgeSignal_CTor(), pz.base_ZelModel_CTor(), pz.Slice_identity_IdEdgeSignal_CTor()]
    refuses_val(pz, pz.identity_IdEdgeSignal_ModelRef_Set, signal, unregistered, wrong)
    assert Texts(pz, "identity_IdEdgeSignal").read(signal) == Texts(pz, "identity_IdEdgeSignal").marked("s")


# --- reference fields -------------------------------------------------------

@pytest.mark.parametrize("record,field", REFERENCE_FIELDS)
def test_reference_field_takes_only_an_unregistered_val(pz, record, field, unregistered):
    F = Field(pz, record, field)
    h = F.new()
    before = pz.NumHandles()
    assert F.set(h, unregistered) is None
    assert F.get(h) == -1 and pz.NumHandles() == before
    assert F.set(h, F.get(h)) is None  # the -1 a Get gives back
    assert F.get(h) == -1
    for maker in MAKERS:  # whatever the module can make is no model, context or options
        val = getattr(pz, maker)()
        with pytest.raises(TypeError, match=names(val)):
            F.set(h, val)
    assert F.get(h) == -1


# --- refusals of all 54 accessors -------------------------------------------

def good_val(pz, record, field):
    """A value that the Set of the field accepts."""
    if (record, field) in TEXT_FIELDS:
        return "new"
    if (record, field) == INTEGER_FIELD:
        return 5
    if (record, field) in LIST_FIELDS:
        return RecordList(pz, LIST_FIELDS[record, field]).new("val")
    if (record, field) in RECORD_FIELDS:
        return make(pz, RECORD_FIELDS[record, field])
    return -1


def bad_val(pz, record, field):
    """A registered value of another kind for a handle-valued field."""
    return pz.Slice_bool_CTor() if (record, field) in RECORD_FIELDS else pz.base_ZelContext_CTor()


ACCESSORS = [(record, field, op) for record, field in FIELDS for op in ("Get", "Set")]


def call(pz, record, field, op, h, val):
    F = Field(pz, record, field)
    return F.get(h) if op == "Get" else F.set(h, val)


@pytest.mark.parametrize("record,field,op", ACCESSORS)
def test_unregistered_record_is_refused(pz, record, field, op, unregistered):
    val = good_val(pz, record, field)
    refused(pz, ValueError, unregistered, lambda: call(pz, record, field, op, unregistered, val))
    if (record, field) in LIST_FIELDS:
        L = RecordList(pz, LIST_FIELDS[record, field])
        assert L.read(val) == L.marked("val")


@pytest.mark.parametrize("record,field,op", ACCESSORS)
def test_handle_of_another_kind_is_refused(pz, record, field, op):
    val = good_val(pz, record, field)
    victims = [(NEAR[record], filled(pz, NEAR[record])), ("zel_ZelProject", pz.zel_ZelProject_CTor()),
               (None, pz.Slice_string_CTor()), (None, pz.Slice_identity_IdEdgeSignal_CTor())]
    for victim, h in victims:
        want = state(pz, victim, h) if victim else None
        refused(pz, TypeError, h, lambda: call(pz, record, field, op, h, val))
        if victim:
            assert state(pz, victim, h) == want


@pytest.mark.parametrize("record,field", HANDLE_VALUED)
def test_record_is_tested_before_val(pz, record, field, unregistered):
    F = Field(pz, record, field)
    h = filled(pz, record)
    want = state(pz, record, h)
    wrong_record, wrong_val = make(pz, NEAR[record]), bad_val(pz, record, field)
    with pytest.raises(TypeError, match=names(wrong_record)):
        F.set(wrong_record, wrong_val)  # both of another kind: the record is named
    with pytest.raises(TypeError, match=names(wrong_val)):
        F.set(unregistered, wrong_val)  # an unregistered record is found missing after val
    with pytest.raises(ValueError, match=names(unregistered)):
        F.set(unregistered, unregistered)
    with pytest.raises(TypeError, match=names(wrong_val)):
        F.set(h, wrong_val)
    assert state(pz, record, h) == want
