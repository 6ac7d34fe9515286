"""The main job: builds a small data model through _pyzel's handles and reads
it back.

Every call that makes something (a constructor, the Get of a list or record
field, an element of a list of records, a sub-list) registers a new handle
with count 0, and a handle that is never kept stays registered until the
process ends. So this program keeps each handle it gets (IncRef) and releases
them all (DecRef) in a `finally` block, and checks with NumHandles that
nothing was left behind."""
import _pyzel as pz


class Handles:
    """The handles this program holds: each kept as it comes, all released
    at the end."""

    def __init__(self):
        self.held = []

    def keep(self, handle):
        pz.IncRef(handle)  # count 0 -> 1: registered until we release it
        self.held.append(handle)
        return handle

    def release_all(self):
        while self.held:
            pz.DecRef(self.held.pop())  # count 1 -> 0: dropped from the registry


def handle_rules(handles):
    """A new handle's count is 0, so releasing it before keeping it is refused."""
    context = pz.base_ZelContext_CTor()
    try:
        pz.DecRef(context)
    except ValueError as refusal:
        print("refused, as meant (a new handle is released before it is kept):", refusal)
    handles.keep(context)


def lists(handles):
    """Lists share storage with their sub-lists, as slices do."""
    ids = handles.keep(pz.Slice_int_CTor())
    for value in (7, 8, 9):
        pz.Slice_int_append(ids, value)
    tail = handles.keep(pz.Slice_int_subslice(ids, 1, 3))
    pz.Slice_int_set(tail, 0, 80)  # seen by `ids` too
    print("ids:", [pz.Slice_int_elem(ids, i) for i in range(pz.Slice_int_len(ids))])


def feature_table(handles):
    """A feature-table build specification with a few declarations."""
    spec = handles.keep(pz.features_FeatureTableBuildSpec_CTor())
    features = handles.keep(pz.features_FeatureTableBuildSpec_Features_Get(spec))  # the field itself
    for name, value in (("orders", "count(*)"), ("spend", "sum(amount)"), ("last_seen", "max(ts)")):
        declaration = handles.keep(pz.features_FeatureIdentifierDeclaration_CTor())
        # A declaration is read and written as the table variable it embeds first.
        pz.features_TableVarDeclaration_TableVar_Set(declaration, name)
        pz.features_TableVarDeclaration_Value_Set(declaration, value)
        pz.Slice_features_FeatureIdentifierDeclaration_append(features, declaration)  # a copy
    print("feature table:")
    for i in range(pz.Slice_features_FeatureIdentifierDeclaration_len(features)):
        element = handles.keep(pz.Slice_features_FeatureIdentifierDeclaration_elem(features, i))
        print("  %-10s %s" % (pz.features_TableVarDeclaration_TableVar_Get(element),
                              pz.features_TableVarDeclaration_Value_Get(element)))


def identity_stitching(handles):
    """An identity-stitching model with inputs and edge signals, under an
    entity-features model, read back through field and element handles."""
    stitcher = handles.keep(pz.identity_IdStitchingModel_CTor())
    inputs = handles.keep(pz.identity_IdStitchingModel_Inputs_Get(stitcher))
    for sql in ("SELECT user_id FROM orders", "SELECT anon_id FROM visits"):
        one = handles.keep(pz.identity_IdStitchingModelInput_CTor())
        pz.identity_IdStitchingModelInput_IdSql_Set(one, sql)
        pz.Slice_identity_IdStitchingModelInput_append(inputs, one)
    edges = handles.keep(pz.identity_IdStitchingModel_IdEdgeSignals_Get(stitcher))
    edge = handles.keep(pz.identity_IdEdgeSignal_CTor())
    pz.identity_IdEdgeSignal_IdSql1_Set(edge, "user_id")
    pz.identity_IdEdgeSignal_IdSql2_Set(edge, "anon_id")
    pz.Slice_identity_IdEdgeSignal_append(edges, edge)

    model = handles.keep(pz.features_EntityFeaturesModel_CTor())
    pz.features_EntityFeaturesModel_IdStitcher_Set(model, stitcher)  # a copy, sharing the lists
    under = handles.keep(pz.features_EntityFeaturesModel_IdStitcher_Get(model))
    under_inputs = handles.keep(pz.identity_IdStitchingModel_Inputs_Get(under))
    # An element handle names the slot: the write below is seen by the stitcher too.
    first = handles.keep(pz.Slice_identity_IdStitchingModelInput_elem(under_inputs, 0))
    pz.identity_IdStitchingModelInput_IdSql_Set(first, "SELECT id FROM users")
    print("identity stitching:")
    for i in range(pz.Slice_identity_IdStitchingModelInput_len(inputs)):
        element = handles.keep(pz.Slice_identity_IdStitchingModelInput_elem(inputs, i))
        print("  input %d: %s" % (i, pz.identity_IdStitchingModelInput_IdSql_Get(element)))
    signal = handles.keep(pz.Slice_identity_IdEdgeSignal_elem(edges, 0))
    print("  edge: %s = %s" % (pz.identity_IdEdgeSignal_IdSql1_Get(signal),
                               pz.identity_IdEdgeSignal_IdSql2_Get(signal)))
    return model


def main():
    pz.GoPyInit()  # waits until the library has started, as any first call would
    start = pz.NumHandles()
    handles = Handles()
    try:
        handle_rules(handles)
        project = handles.keep(pz.zel_LoadProject("projects/shop"))
        pz.zel_ZelProject_Compile(project, False)
        pz.zel_ZelProject_Compile(project, True)  # in the background; nothing waits for it
        print("project loaded and compiled:", project)

        lists(handles)
        feature_table(handles)
        model = identity_stitching(handles)
        context = handles.keep(pz.base_ZelContext_CTor())
        pz.features_EntityFeaturesModel_Compile(model, context, False)

        # No kind of model exists yet, and a record is no model.
        try:
            pz.base_IZelModel_GetSql(project)
        except TypeError as refusal:
            print("refused, as meant (a record is no model):", refusal)

        material = handles.keep(pz.base_ZelMaterial_CTor())
        pz.base_ZelMaterial_Name_Set(material, "daily")
        pz.base_ZelMaterial_SeqNo_Set(material, 42)
        # An empty reference field reads -1, "none", which is no handle to keep.
        print("material:", pz.base_ZelMaterial_Name_Get(material), pz.base_ZelMaterial_SeqNo_Get(material),
              "model", pz.base_ZelMaterial_Model_Get(material))
        print("live handles:", pz.NumHandles() - start)
    finally:
        handles.release_all()
    left = pz.NumHandles() - start
    print("live handles after release:", left)
    if left:
        raise SystemExit("%d handles were never released" % left)


if __name__ == "__main__":
    main()
