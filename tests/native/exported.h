// The module's exported C functions as a native caller sees them: found by
// name in the loaded library, each with its C signature.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace pyzel_native {

template <class Function>
Function Find(void* library, const std::string& name) {
  void* symbol = dlsym(library, name.c_str());
  if (symbol == nullptr) throw std::runtime_error("the module exports no " + name);
  return reinterpret_cast<Function>(symbol);
}

// The six functions of one list family whose elements cross as `C`.
template <class C>
struct ListFunctions {
  ListFunctions(void* library, const std::string& family)
      : CTor(Find<decltype(CTor)>(library, "Slice_" + family + "_CTor")),
        len(Find<decltype(len)>(library, "Slice_" + family + "_len")),
        elem(Find<decltype(elem)>(library, "Slice_" + family + "_elem")),
        subslice(Find<decltype(subslice)>(library, "Slice_" + family + "_subslice")),
        set(Find<decltype(set)>(library, "Slice_" + family + "_set")),
        append(Find<decltype(append)>(library, "Slice_" + family + "_append")) {}

  long long (*CTor)();
  long long (*len)(long long handle);
  C (*elem)(long long handle, long long idx);  // a char* result is the caller's to free
  long long (*subslice)(long long handle, long long st, long long ed);
  void (*set)(long long handle, long long idx, C value);
  void (*append)(long long handle, C value);
};

// The registry's functions and three list families of distinct element types.
struct Exported {
  explicit Exported(void* library)
      : IncRef(Find<decltype(IncRef)>(library, "IncRef")),
        DecRef(Find<decltype(DecRef)>(library, "DecRef")),
        NumHandles(Find<decltype(NumHandles)>(library, "NumHandles")),
        ints(library, "int"),
        strings(library, "string"),
        floats(library, "float32") {}

  void (*IncRef)(long long handle);
  void (*DecRef)(long long handle);
  long long (*NumHandles)();
  ListFunctions<long long> ints;
  ListFunctions<char*> strings;
  ListFunctions<float> floats;
};

// A field's Get and Set: a text crosses as a char* (the caller frees what Get
// gives), any other value as a handle or an integer.
template <class C>
struct FieldFunctions {
  FieldFunctions(void* library, const std::string& field)
      : Get(Find<decltype(Get)>(library, field + "_Get")),
        Set(Find<decltype(Set)>(library, field + "_Set")) {}

  C (*Get)(long long handle);
  void (*Set)(long long handle, C val);
};

// Records, their fields and lists, the model calls, the compiles and loading
// a project; a char* result is the caller's to free.
struct ExportedRecords {
  explicit ExportedRecords(void* library)
      : inputs(library, "identity_IdStitchingModelInput"),
        signals(library, "identity_IdEdgeSignal"),
        NewInput(Find<decltype(NewInput)>(library, "identity_IdStitchingModelInput_CTor")),
        NewSignal(Find<decltype(NewSignal)>(library, "identity_IdEdgeSignal_CTor")),
        InputIdSql(library, "identity_IdStitchingModelInput_IdSql"),
        SignalIdSql1(library, "identity_IdEdgeSignal_IdSql1"),
        SignalIdSql2(library, "identity_IdEdgeSignal_IdSql2"),
        TableVar(library, "features_TableVarDeclaration_TableVar"),
        Description(library, "features_TableVarDeclaration_Description"),
        Filter(library, "features_TableVarDeclaration_Filter"),
        Value(library, "features_TableVarDeclaration_Value"),
        MaterialName(library, "base_ZelMaterial_Name"),
        MaterialSeqNo(library, "base_ZelMaterial_SeqNo"),
        StitcherInputs(library, "identity_IdStitchingModel_Inputs"),
        StitcherSignals(library, "identity_IdStitchingModel_IdEdgeSignals"),
        FeaturesInputs(library, "features_EntityFeaturesModel_Inputs"),
        FeaturesStitcher(library, "features_EntityFeaturesModel_IdStitcher"),
        ModelCompile(Find<decltype(ModelCompile)>(library, "base_IZelModel_Compile")),
        ModelGetInputs(Find<decltype(ModelGetInputs)>(library, "base_IZelModel_GetInputs")),
        ModelGetSql(Find<decltype(ModelGetSql)>(library, "base_IZelModel_GetSql")),
        ModelRun(Find<decltype(ModelRun)>(library, "base_IZelModel_Run")),
        ProjectCompile(Find<decltype(ProjectCompile)>(library, "zel_ZelProject_Compile")),
        FeaturesCompile(Find<decltype(FeaturesCompile)>(library, "features_EntityFeaturesModel_Compile")),
        LoadProject(Find<decltype(LoadProject)>(library, "zel_LoadProject")) {}

  ListFunctions<long long> inputs;   // elements cross as handles
  ListFunctions<long long> signals;
  long long (*NewInput)();
  long long (*NewSignal)();
  FieldFunctions<char*> InputIdSql, SignalIdSql1, SignalIdSql2;
  FieldFunctions<char*> TableVar, Description, Filter, Value;  // of a TableVarDeclaration
  FieldFunctions<char*> MaterialName;
  FieldFunctions<long long> MaterialSeqNo;
  FieldFunctions<long long> StitcherInputs, StitcherSignals, FeaturesInputs, FeaturesStitcher;
  char* (*ModelCompile)(long long handle, long long zelContext);
  long long (*ModelGetInputs)(long long handle);
  char* (*ModelGetSql)(long long handle);
  long long (*ModelRun)(long long handle, long long zelContext, long long seqNo);
  void (*ProjectCompile)(long long handle, char goRun);
  void (*FeaturesCompile)(long long handle, long long zelContext, char goRun);
  long long (*LoadProject)(char* projectFolder);
};

}  // namespace pyzel_native
