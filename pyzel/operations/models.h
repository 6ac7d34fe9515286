// Model calls: the four operations of any model, on the calling thread.
//
// The receiver and the context are looked up, tested and taken (a counted
// reference to the model, a copy of the context) inside the call's hold; the
// model is called after the hold has ended, so that it may use the registry
// itself. A receiver that names nothing gives the silent result at once. A
// model's error becomes a pending RuntimeError with exactly its text.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "pyzel/converters.h"
#include "pyzel/cstring.h"
#include "pyzel/exported.h"
#include "pyzel/object_blocks.h"
#include "pyzel/signature.h"

namespace pyzel {

using ModelPointer = std::shared_ptr<base::IZelModel>;

// The model that `handle` names, or null when it names nothing; another kind
// is refused. Taken inside `hold`, it lives on after it.
inline ModelPointer ModelReceiver(const Hold& hold, Handle handle) {
  return ptrFromHandle_base_IZelModel(hold, handle).Share();
}

// The context a call passes its model: a copy of the ZelContext record that
// `zelContext` names; nothing else serves.
inline base::ZelContext ContextFor(const Hold& hold, Handle zelContext) {
  return *RequireRecord<base::ZelContext>(hold, zelContext);
}

// Sets the RuntimeError of a model's error from a C copy of its text, and
// hands the copy back.
inline char* RaiseModelError(const std::string& text) {
  char* copy = CopyOut(text);
  RaiseRuntimeError(copy);
  return copy;
}

struct ModelCompile {
  using Result = TextResult;
  using Params = ParamList<Param<"_handle", HandleArg>, Param<"zelContext", HandleArg>>;
  static Outcome<char*> Run(long long handle, long long zelContext) {
    ModelPointer model;
    base::ZelContext context;
    {
      const Hold hold(kReading);
      model = ModelReceiver(hold, handle);
      if (!model) return {CopyOut("")};
      context = ContextFor(hold, zelContext);
    }
    // The error's copy is the failed call's result, for its caller to free.
    if (const base::Error error = model->Compile(context)) return {RaiseModelError(*error), false};
    return {CopyOut("")};
  }
};

struct ModelGetInputs {
  using Result = HandleResult;
  using Params = ParamList<Param<"_handle", HandleArg>>;
  static Outcome<long long> Run(long long handle) {
    const ModelPointer model = [&] {
      const Hold hold(kReading);
      return ModelReceiver(hold, handle);
    }();
    if (!model) return {-1};
    auto [inputs, error] = model->GetInputs();
    if (error) {
      std::free(RaiseModelError(*error));
      return {-1, false};
    }
    return {handleFromPtr_Slice_base_ZelModel(MakeObject<zel::List<base::ZelModel>>(std::move(inputs)))};
  }
};

struct ModelGetSql {
  using Result = TextResult;
  using Params = ParamList<Param<"_handle", HandleArg>>;
  static Outcome<char*> Run(long long handle) {
    const ModelPointer model = [&] {
      const Hold hold(kReading);
      return ModelReceiver(hold, handle);
    }();
    if (!model) return {CopyOut("")};
    const auto [sql, error] = model->GetSql();
    if (error) {
      std::free(RaiseModelError(*error));
      return {CopyOut(""), false};
    }
    return {CopyOut(sql)};
  }
};

struct ModelRun {
  using Result = HandleResult;
  using Params = ParamList<Param<"_handle", HandleArg>, Param<"zelContext", HandleArg>,
                           Param<"seqNo", HandleArg>>;
  static Outcome<long long> Run(long long handle, long long zelContext, long long seqNo) {
    ModelPointer model;
    base::ZelContext context;
    {
      const Hold hold(kReading);
      model = ModelReceiver(hold, handle);
      if (!model) return {-1};
      context = ContextFor(hold, zelContext);
    }
    auto [material, error] = model->Run(context, seqNo);
    if (error) {
      std::free(RaiseModelError(*error));
      return {-1, false};
    }
    return {handleFromPtr_base_ZelMaterial(MakeObject<base::ZelMaterial>(std::move(material)))};
  }
};

}  // namespace pyzel
