// The module's functions, in the order of its method table.
//
// One row a function or a block of functions; every part of the module (the
// method table, docstrings, keyword lists, wrappers and exported C functions)
// and the record kinds' type names are expanded from these rows. A caller
// passes a handler for each shape of row:
//   F(name, Operation, number of parameters)   one function
//   LIST(F, family)                            the six functions of a list
//   RECORD(F, package, Type)                   a record's constructor
#pragma once

#define PYZEL_FUNCTIONS(F, LIST, RECORD)            \
  F(GoPyInit, WaitForStart, 0)                      \
  F(DecRef, Release, 1)                             \
  F(IncRef, Retain, 1)                              \
  F(NumHandles, CountHandles, 0)                    \
  LIST(F, bool)                                     \
  LIST(F, byte)                                     \
  LIST(F, float32)                                  \
  LIST(F, float64)                                  \
  LIST(F, int)                                      \
  LIST(F, int16)                                    \
  LIST(F, int32)                                    \
  LIST(F, int64)                                    \
  LIST(F, int8)                                     \
  LIST(F, rune)                                     \
  LIST(F, string)                                   \
  LIST(F, uint)                                     \
  LIST(F, uint16)                                   \
  LIST(F, uint32)                                   \
  LIST(F, uint64)                                   \
  LIST(F, uint8)                                    \
  RECORD(F, zel, ResourceFileSpec)                  \
  RECORD(F, zel, ZelProject)                        \
  RECORD(F, zel, ModeRefBuildSpec)                  \
  RECORD(F, zel, ProjectFileSpec)                   \
  RECORD(F, zel, ResourceDeclSpec)                  \
  RECORD(F, base, ZelModelRef)                      \
  RECORD(F, base, BaseZelModel)                     \
  RECORD(F, base, SqlTemplate)                      \
  RECORD(F, base, ZelBuildSpec)                     \
  RECORD(F, base, ZelContext)                       \
  RECORD(F, base, ZelMaterial)                      \
  RECORD(F, base, ZelModel)                         \
  RECORD(F, features, EntityFeaturesModel)          \
  RECORD(F, features, TableVarDeclaration)          \
  RECORD(F, features, FeatureTableBuildSpec)        \
  RECORD(F, features, FeatureVarDeclaration)        \
  RECORD(F, features, MacroDeclaration)             \
  RECORD(F, features, FeatureIdentifierDeclaration) \
  RECORD(F, identity, IdStitchingBuildSpec)         \
  RECORD(F, identity, IdStitchingModel)             \
  RECORD(F, identity, IdStitchingModelInput)        \
  RECORD(F, identity, IdEdgeSignal)                 \
  RECORD(F, sources, ModelRefBuildSpec)             \
  RECORD(F, sources, ModelSourceBuildSpec)

// The rows of each shape, for handlers that treat every function alike.
#define PYZEL_LIST_FUNCTIONS(F, E)                  \
  F(Slice_##E##_CTor, ListNew<Slice_##E>, 0)        \
  F(Slice_##E##_len, ListLen<Slice_##E>, 1)         \
  F(Slice_##E##_elem, ListElem<Slice_##E>, 2)       \
  F(Slice_##E##_subslice, ListSub<Slice_##E>, 3)    \
  F(Slice_##E##_set, ListSet<Slice_##E>, 3)         \
  F(Slice_##E##_append, ListAppend<Slice_##E>, 2)
#define PYZEL_RECORD_FUNCTIONS(F, package, Type) F(package##_##Type##_CTor, NewRecord<package::Type>, 0)

// Every function, one F(name, Operation, number of parameters) each.
#define PYZEL_EACH_FUNCTION(F) PYZEL_FUNCTIONS(F, PYZEL_LIST_FUNCTIONS, PYZEL_RECORD_FUNCTIONS)

#define PYZEL_IGNORE(...)
