// The module's functions, in the order of its method table.
//
// One row a function or a block of functions; every part of the module (the
// method table, docstrings, keyword lists, wrappers and exported C functions)
// and the record kinds' type names are expanded from these rows. A caller
// passes a handler for each shape of row:
//   F(name, Operation, number of parameters)   one function
//   LIST(F, family)                            the six functions of a list
//   RECORD(F, package, Type)                   a record's constructor
//   FIELD(F, package, Type, Field)             a field's Get and Set
#pragma once

// Each row's first argument names the exported C function, the Python method and its wrapper
// `_wrap__pyzel_<name>`, so two rows with one name define one C function twice and fail to
// compile. The third argument is pasted into PYZEL_EXPORT_##arity and PYZEL_WRAPPER_##arity, so it
// must be 0 to 3 and match the operation's Params, whose types give the C parameters; 0 also makes
// the method METH_NOARGS. LIST(F, byte) expands to six rows such as F(Slice_byte_len,
// ListLen<Slice_byte>, 1), so a list row needs a family struct named Slice_<family>. Moving a row
// moves its entry in the method table.
#define PYZEL_FUNCTIONS(F, LIST, RECORD, FIELD)        \
  F(GoPyInit, WaitForStart, 0)                         \
  F(DecRef, Release, 1)                                \
  F(IncRef, Retain, 1)                                 \
  F(NumHandles, CountHandles, 0)                       \
  LIST(F, bool)                                        \
  LIST(F, byte)                                        \
  LIST(F, float32)                                     \
  LIST(F, float64)                                     \
  LIST(F, int)                                         \
  LIST(F, int16)                                       \
  LIST(F, int32)                                       \
  LIST(F, int64)                                       \
  LIST(F, int8)                                        \
  LIST(F, rune)                                        \
  LIST(F, string)                                      \
  LIST(F, uint)                                        \
  LIST(F, uint16)                                      \
  LIST(F, uint32)                                      \
  LIST(F, uint64)                                      \
  LIST(F, uint8)                                       \
  LIST(F, zel_ResourceDeclSpec)                        \
  RECORD(F, zel, ResourceFileSpec)                     \
  FIELD(F, zel, ResourceFileSpec, Resources)           \
  RECORD(F, zel, ZelProject)                           \
  F(zel_ZelProject_Compile, CompileProject, 2)         \
  RECORD(F, zel, ModeRefBuildSpec)                     \
  RECORD(F, zel, ProjectFileSpec)                      \
  RECORD(F, zel, ResourceDeclSpec)                     \
  FIELD(F, zel, ResourceDeclSpec, ResourceType)        \
  F(zel_LoadProject, LoadProjectFolder, 1)             \
  LIST(F, base_ZelModel)                               \
  F(base_IZelModel_Compile, ModelCompile, 2)           \
  F(base_IZelModel_GetInputs, ModelGetInputs, 1)       \
  F(base_IZelModel_GetSql, ModelGetSql, 1)             \
  F(base_IZelModel_Run, ModelRun, 3)                   \
  RECORD(F, base, ZelModelRef)                         \
  RECORD(F, base, BaseZelModel)                        \
  RECORD(F, base, SqlTemplate)                         \
  FIELD(F, base, SqlTemplate, Options)                 \
  RECORD(F, base, ZelBuildSpec)                        \
  RECORD(F, base, ZelContext)                          \
  RECORD(F, base, ZelMaterial)                         \
  FIELD(F, base, ZelMaterial, Model)                   \
  FIELD(F, base, ZelMaterial, Name)                    \
  FIELD(F, base, ZelMaterial, IZelContext)             \
  FIELD(F, base, ZelMaterial, SeqNo)                   \
  RECORD(F, base, ZelModel)                            \
  LIST(F, features_FeatureIdentifierDeclaration)       \
  LIST(F, identity_IdEdgeSignal)                       \
  LIST(F, identity_IdStitchingModelInput)              \
  RECORD(F, features, EntityFeaturesModel)             \
  FIELD(F, features, EntityFeaturesModel, Inputs)      \
  FIELD(F, features, EntityFeaturesModel, IdStitcher)  \
  F(features_EntityFeaturesModel_Compile, CompileEntityFeatures, 3) \
  RECORD(F, features, TableVarDeclaration)             \
  FIELD(F, features, TableVarDeclaration, TableVar)    \
  FIELD(F, features, TableVarDeclaration, Description) \
  FIELD(F, features, TableVarDeclaration, Filter)      \
  FIELD(F, features, TableVarDeclaration, Value)       \
  RECORD(F, features, FeatureTableBuildSpec)           \
  FIELD(F, features, FeatureTableBuildSpec, Features)  \
  RECORD(F, features, FeatureVarDeclaration)           \
  FIELD(F, features, FeatureVarDeclaration, Feature)   \
  FIELD(F, features, FeatureVarDeclaration, Description) \
  FIELD(F, features, FeatureVarDeclaration, Value)     \
  RECORD(F, features, MacroDeclaration)                \
  FIELD(F, features, MacroDeclaration, Macro)          \
  FIELD(F, features, MacroDeclaration, Description)    \
  FIELD(F, features, MacroDeclaration, Value)          \
  RECORD(F, features, FeatureIdentifierDeclaration)    \
  RECORD(F, identity, IdStitchingBuildSpec)            \
  RECORD(F, identity, IdStitchingModel)                \
  FIELD(F, identity, IdStitchingModel, Inputs)         \
  FIELD(F, identity, IdStitchingModel, IdEdgeSignals)  \
  RECORD(F, identity, IdStitchingModelInput)           \
  FIELD(F, identity, IdStitchingModelInput, Model)     \
  FIELD(F, identity, IdStitchingModelInput, IdSql)     \
  RECORD(F, identity, IdEdgeSignal)                    \
  FIELD(F, identity, IdEdgeSignal, ModelRef)           \
  FIELD(F, identity, IdEdgeSignal, IdSql1)             \
  FIELD(F, identity, IdEdgeSignal, IdSql2)             \
  RECORD(F, sources, ModelRefBuildSpec)                \
  RECORD(F, sources, ModelSourceBuildSpec)

// The rows of each shape, for handlers that treat every function alike.
#define PYZEL_LIST_FUNCTIONS(F, E)                  \
  F(Slice_##E##_CTor, ListNew<Slice_##E>, 0)        \
  F(Slice_##E##_len, ListLen<Slice_##E>, 1)         \
  F(Slice_##E##_elem, ListElem<Slice_##E>, 2)       \
  F(Slice_##E##_subslice, ListSub<Slice_##E>, 3)    \
  F(Slice_##E##_set, ListSet<Slice_##E>, 3)         \
  F(Slice_##E##_append, ListAppend<Slice_##E>, 2)
// RECORD(F, zel, ZelProject) becomes F(zel_ZelProject_CTor, NewRecord<zel::ZelProject>, 0): a
// constructor with no parameters, hence a METH_NOARGS method. kinds.h expands the same rows with
// only this shape kept, to name each record kind, here `zel.ZelProject`.
#define PYZEL_RECORD_FUNCTIONS(F, package, Type) F(package##_##Type##_CTor, NewRecord<package::Type>, 0)
// FIELD(F, base, ZelMaterial, SeqNo) becomes base_ZelMaterial_SeqNo_Get with one parameter, the
// record's handle, and base_ZelMaterial_SeqNo_Set with two, the handle and the new value. The
// pointer to member `&base::ZelMaterial::SeqNo` is the template argument, so Field must name a
// data member of Type; from that member's type the accessors pick text, integer, list, record or
// reference handling.
#define PYZEL_FIELD_FUNCTIONS(F, package, Type, Field)                           \
  F(package##_##Type##_##Field##_Get, FieldGet<&package::Type::Field>, 1)        \
  F(package##_##Type##_##Field##_Set, FieldSet<&package::Type::Field>, 2)

// Every function, one F(name, Operation, number of parameters) each.
#define PYZEL_EACH_FUNCTION(F) \
  PYZEL_FUNCTIONS(F, PYZEL_LIST_FUNCTIONS, PYZEL_RECORD_FUNCTIONS, PYZEL_FIELD_FUNCTIONS)

// Expands to nothing whatever its arguments, so passing it as a handler drops every row of that
// shape; kinds.h passes it for F, LIST and FIELD to keep only record rows. It is variadic because
// row shapes take three or four arguments.
#define PYZEL_IGNORE(...)
