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

    for handle in (project, model, declaration, context):
        pz.DecRef(handle)
    print("live handles after release:", pz.NumHandles())


if __name__ == "__main__":
    main()
