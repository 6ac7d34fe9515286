"""The module's 215 functions as a user of it sees them: names in method-table
order, with each parameter's keyword and C type word."""

H = ("handle", "int64_t")
RECEIVER = ("_handle", "int64_t")

PLAIN_LISTS = ["bool", "byte", "float32", "float64", "int", "int16", "int32", "int64",
               "int8", "rune", "string", "uint", "uint16", "uint32", "uint64", "uint8"]
VALUE_WORDS = {"bool": "bool", "byte": "uint8_t", "uint8": "uint8_t", "int8": "int8_t",
               "int16": "int16_t", "uint16": "uint16_t", "int32": "int32_t", "rune": "int32_t",
               "uint32": "uint32_t", "int": "int64_t", "int64": "int64_t", "uint": "uint64_t",
               "uint64": "uint64_t", "float32": "float", "float64": "double", "string": "char *"}
STRING_FIELDS = {"ResourceType", "Name", "TableVar", "Filter", "Feature", "Macro", "Description",
                 "Value", "IdSql", "IdSql1", "IdSql2"}


def list_block(element):
    value = ("value", VALUE_WORDS.get(element, "int64_t"))
    s = "Slice_" + element
    return [(s + "_CTor", []), (s + "_len", [H]), (s + "_elem", [H, ("idx", "int")]),
            (s + "_subslice", [H, ("st", "int"), ("ed", "int")]),
            (s + "_set", [H, ("idx", "int"), value]), (s + "_append", [H, value])]


def record_block(record, fields=(), methods=()):
    block = [(record + "_CTor", [])]
    for field in fields:
        word = "char *" if field in STRING_FIELDS else "int64_t"
        block += [("%s_%s_Get" % (record, field), [H]), ("%s_%s_Set" % (record, field), [H, ("val", word)])]
    return block + [("%s_%s" % (record, name), params) for name, params in methods]


FUNCTIONS = (
    [("GoPyInit", []), ("DecRef", [H]), ("IncRef", [H]), ("NumHandles", [])]
    + [f for e in PLAIN_LISTS for f in list_block(e)]
    + list_block("zel_ResourceDeclSpec")
    + record_block("zel_ResourceFileSpec", ["Resources"])
    + record_block("zel_ZelProject", methods=[("Compile", [RECEIVER, ("goRun", "bool")])])
    + record_block("zel_ModeRefBuildSpec") + record_block("zel_ProjectFileSpec")
    + record_block("zel_ResourceDeclSpec", ["ResourceType"])
    + [("zel_LoadProject", [("projectFolder", "char *")])]
    + list_block("base_ZelModel")
    + [("base_IZelModel_Compile", [RECEIVER, ("zelContext", "int64_t")]),
       ("base_IZelModel_GetInputs", [RECEIVER]), ("base_IZelModel_GetSql", [RECEIVER]),
       ("base_IZelModel_Run", [RECEIVER, ("zelContext", "int64_t"), ("seqNo", "int64_t")])]
    + record_block("base_ZelModelRef") + record_block("base_BaseZelModel")
    + record_block("base_SqlTemplate", ["Options"])
    + record_block("base_ZelBuildSpec") + record_block("base_ZelContext")
    + record_block("base_ZelMaterial", ["Model", "Name", "IZelContext", "SeqNo"])
    + record_block("base_ZelModel")
    + list_block("features_FeatureIdentifierDeclaration") + list_block("identity_IdEdgeSignal")
    + list_block("identity_IdStitchingModelInput")
    + record_block("features_EntityFeaturesModel", ["Inputs", "IdStitcher"],
                   [("Compile", [RECEIVER, ("zelContext", "int64_t"), ("goRun", "bool")])])
    + record_block("features_TableVarDeclaration", ["TableVar", "Description", "Filter", "Value"])
    + record_block("features_FeatureTableBuildSpec", ["Features"])
    + record_block("features_FeatureVarDeclaration", ["Feature", "Description", "Value"])
    + record_block("features_MacroDeclaration", ["Macro", "Description", "Value"])
    + record_block("features_FeatureIdentifierDeclaration")
    + record_block("identity_IdStitchingBuildSpec")
    + record_block("identity_IdStitchingModel", ["Inputs", "IdEdgeSignals"])
    + record_block("identity_IdStitchingModelInput", ["Model", "IdSql"])
    + record_block("identity_IdEdgeSignal", ["ModelRef", "IdSql1", "IdSql2"])
    + record_block("sources_ModelRefBuildSpec") + record_block("sources_ModelSourceBuildSpec")
)

assert len(FUNCTIONS) == 215

CONSTRUCTED_RECORDS = [name[:-len("_CTor")] for name, _ in FUNCTIONS
                       if name.endswith("_CTor") and not name.startswith("Slice_")]


def docstring(name, params):
    lines = ["type: %s: %s" % p for p in params]
    return "%s(%s)\n\n%s" % (name, ", ".join(p for p, _ in params), "\n".join(lines))


def type_name(record):
    """"features_TableVarDeclaration" -> "features.TableVarDeclaration"."""
    return record.replace("_", ".", 1)
