"""The main job: drives the data model of _pyzel through its handles."""
import _pyzel as pz

kept = []


def held(handle):
    """Keeps `handle` registered until the end."""
    pz.IncRef(handle)
    kept.append(handle)
    return handle


def feature_table():
    """A feature-table build specification with a few declarations."""
    spec = held(pz.features_FeatureTableBuildSpec_CTor())
    features = held(pz.features_FeatureTableBuildSpec_Features_Get(spec))
    for name, value in (("orders", "count(*)"), ("spend", "sum(amount)"), ("last_seen", "max(ts)")):
        declaration = held(pz.features_FeatureIdentifierDeclaration_CTor())
        # A declaration is found as the table variable it embeds first.
        pz.features_TableVarDeclaration_TableVar_Set(declaration, name)
        pz.features_TableVarDeclaration_Value_Set(declaration, value)
        pz.Slice_features_FeatureIdentifierDeclaration_append(features, declaration)
    print("feature table:")
    for i in range(pz.Slice_features_FeatureIdentifierDeclaration_len(features)):
        element = held(pz.Slice_features_FeatureIdentifierDeclaration_elem(features, i))
        print("  %-10s %s" % (pz.features_TableVarDeclaration_TableVar_Get(element),
                              pz.features_TableVarDeclaration_Value_Get(element)))


def identity_stitching():
    """An identity-stitching model with inputs and edge signals, under an
    entity-features model, read back through field and element handles."""
    stitcher = held(pz.identity_IdStitchingModel_CTor())
    inputs = held(pz.identity_IdStitchingModel_Inputs_Get(stitcher))
    for sql in ("SELECT user_id FROM orders", "SELECT anon_id FROM visits"):
        one = held(pz.identity_IdStitchingModelInput_CTor())
        pz.identity_IdStitchingModelInput_IdSql_Set(one, sql)
        pz.Slice_identity_IdStitchingModelInput_append(inputs, one)
    edges = held(pz.identity_IdStitchingModel_IdEdgeSignals_Get(stitcher))
    edge = held(pz.identity_IdEdgeSignal_CTor())
    pz.identity_IdEdgeSignal_IdSql1_Set(edge, "user_id")
    pz.identity_IdEdgeSignal_IdSql2_Set(edge, "anon_id")
    pz.Slice_identity_IdEdgeSignal_append(edges, edge)

    model = held(pz.features_EntityFeaturesModel_CTor())
    pz.features_EntityFeaturesModel_IdStitcher_Set(model, stitcher)  # a copy, sharing the lists
    under = held(pz.features_EntityFeaturesModel_IdStitcher_Get(model))
    under_inputs = held(pz.identity_IdStitchingModel_Inputs_Get(under))
    first = held(pz.Slice_identity_IdStitchingModelInput_elem(under_inputs, 0))
    pz.identity_IdStitchingModelInput_IdSql_Set(first, "SELECT id FROM users")  # seen by the stitcher too
    print("identity stitching:")
    for i in range(pz.Slice_identity_IdStitchingModelInput_len(inputs)):
        element = held(pz.Slice_identity_IdStitchingModelInput_elem(inputs, i))
        print("  input %d: %s" % (i, pz.identity_IdStitchingModelInput_IdSql_Get(element)))
    signal = held(pz.Slice_identity_IdEdgeSignal_elem(edges, 0))
    print("  edge: %s = %s" % (pz.identity_IdEdgeSignal_IdSql1_Get(signal),
                               pz.identity_IdEdgeSignal_IdSql2_Get(signal)))
    return model


def lists():
    """Lists share storage with their sub-lists, as slices do."""
    ids = held(pz.Slice_int_CTor())
    for value in (7, 8, 9):
        pz.Slice_int_append(ids, value)
    tail = held(pz.Slice_int_subslice(ids, 1, 3))
    pz.Slice_int_set(tail, 0, 80)
    print("ids:", [pz.Slice_int_elem(ids, i) for i in range(pz.Slice_int_len(ids))])


def main():
    pz.GoPyInit()  # waits until the library has started
    print("live handles at start:", pz.NumHandles())

    project = held(pz.zel_LoadProject("projects/shop"))
    pz.zel_ZelProject_Compile(project, False)
    pz.zel_ZelProject_Compile(project, True)  # in the background; nothing waits for it
    print("project loaded and compiled:", project)

    lists()
    feature_table()
    model = identity_stitching()
    context = held(pz.base_ZelContext_CTor())
    pz.features_EntityFeaturesModel_Compile(model, context, False)

    # No kind of model exists yet: a call on nothing gives its silent result,
    # and a record is no model.
    print("model calls on nothing:", repr(pz.base_IZelModel_GetSql(0)), pz.base_IZelModel_GetInputs(0))
    try:
        pz.base_IZelModel_GetSql(project)
    except TypeError as refusal:
        print("refused:", refusal)

    material = held(pz.base_ZelMaterial_CTor())
    pz.base_ZelMaterial_Name_Set(material, "daily")
    pz.base_ZelMaterial_SeqNo_Set(material, 42)
    print("material:", pz.base_ZelMaterial_Name_Get(material), pz.base_ZelMaterial_SeqNo_Get(material),
          "model", pz.base_ZelMaterial_Model_Get(material))

    print("live handles:", pz.NumHandles())
    for handle in kept:
        pz.DecRef(handle)
    print("live handles after release:", pz.NumHandles())


if __name__ == "__main__":
    main()
