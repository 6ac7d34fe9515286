"""The main job: drives the data model of _pyzel through its handles."""
import _pyzel as pz


def held(handle):
    """Keeps `handle` registered until released."""
    pz.IncRef(handle)
    return handle


def main():
    pz.GoPyInit()  # waits until the library has started
    print("live handles at start:", pz.NumHandles())

    project = held(pz.zel_ZelProject_CTor())
    model = held(pz.features_EntityFeaturesModel_CTor())
    declaration = held(pz.features_FeatureIdentifierDeclaration_CTor())
    context = held(pz.base_ZelContext_CTor())
    print("records made:", project, model, declaration, context)
    print("live handles:", pz.NumHandles())

    # Lists share storage with their sub-lists, as slices do.
    ids = held(pz.Slice_int_CTor())
    for value in (7, 8, 9):
        pz.Slice_int_append(ids, value)
    tail = held(pz.Slice_int_subslice(ids, 1, 3))
    pz.Slice_int_set(tail, 0, 80)
    print("ids:", [pz.Slice_int_elem(ids, i) for i in range(pz.Slice_int_len(ids))])

    sql = held(pz.Slice_string_CTor())
    pz.Slice_string_append(sql, "SELECT id FROM users")
    print("sql:", pz.Slice_string_elem(sql, 0))

    for handle in (project, model, declaration, context, ids, tail, sql):
        pz.DecRef(handle)
    print("live handles after release:", pz.NumHandles())


if __name__ == "__main__":
    main()
