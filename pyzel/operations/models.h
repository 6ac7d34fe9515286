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
#include "pyzel/object_blocks.h"
#include "pyzel/signature.h"

namespace pyzel {

using ModelPointer = std::shared_ptr<base::IZelModel>;

// The model that `handle` names, taken inside `hold` to live on after it:
// null when the handle names nothing, refused when it names another kind.
inline Outcome<ModelPointer> ModelReceiver(const Hold& hold, Handle handle) {
  const auto model = ptrFromHandle_base_IZelModel(hold, handle);
  if (model.refused()) return model.refusal();
  return model.Share();
}

// The model of a call and the copy of the ZelContext record that
// `zelContext` names, which is passed to it; nothing else serves as context.
inline Outcome<std::pair<ModelPointer, base::ZelContext>> ModelInContext(Handle handle, Handle zelContext) {
  const Hold hold(kReading);
  auto model = ModelReceiver(hold, handle);
  if (!model) return model.refusal();
  if (model.value() == nullptr) return std::pair{ModelPointer(), base::ZelContext{}};  // context unread
  const auto context = RequireRecord<base::ZelContext>(hold, zelContext);
  if (!context) return context.refusal();
  return std::pair{std::move(model.value()), *context};
}

// The model of a call without a context.
inline Outcome<ModelPointer> Model(Handle handle) {
  const Hold hold(kReading);
  return ModelReceiver(hold, handle);
}

// The refusal that carries a model's error: its C copy, which raising frees
// unless it is the call's result.
inline Outcome<char*> ModelError(const std::string& text, bool result) {
  auto copy = CopyOut(text);
  if (!copy) return copy;
  return {result ? copy.value() : nullptr, Refusal::ModelError(copy.value(), !result)};
}

struct ModelCompile {
  using Result = TextResult;
  using Params = ParamList<Param<"_handle", HandleArg>, Param<"zelContext", HandleArg>>;
  static Outcome<char*> Run(long long handle, long long zelContext) {
    auto call = ModelInContext(handle, zelContext);
    if (!call) return call.refusal();
    auto& [model, context] = call.value();
    if (model == nullptr) return CopyOut("");
    handles::CheckNoHold();
    // The error's copy is the failed call's result, for its caller to free.
    if (const base::Error error = model->Compile(context)) return ModelError(*error, true);
    return CopyOut("");
  }
};

struct ModelGetInputs {
  using Result = HandleResult;
  using Params = ParamList<Param<"_handle", HandleArg>>;
  static Outcome<long long> Run(long long handle) {
    auto model = Model(handle);
    if (!model) return model.refusal();
    if (model.value() == nullptr) return -1;
    handles::CheckNoHold();
    auto [inputs, error] = model.value()->GetInputs();
    if (error) return {-1, ModelError(*error, false).refusal()};
    return handleFromPtr_Slice_base_ZelModel(MakeObject<zel::List<base::ZelModel>>(std::move(inputs)));
  }
};

struct ModelGetSql {
  using Result = TextResult;
  using Params = ParamList<Param<"_handle", HandleArg>>;
  static Outcome<char*> Run(long long handle) {
    auto model = Model(handle);
    if (!model) return model.refusal();
    if (model.value() == nullptr) return CopyOut("");
    handles::CheckNoHold();
    const auto [sql, error] = model.value()->GetSql();
    if (error) {
      const Refusal refusal = ModelError(*error, false).refusal();
      auto empty = CopyOut("");
      return {empty ? empty.value() : nullptr, refusal};
    }
    return CopyOut(sql);
  }
};

struct ModelRun {
  using Result = HandleResult;
  using Params = ParamList<Param<"_handle", HandleArg>, Param<"zelContext", HandleArg>,
                           Param<"seqNo", HandleArg>>;
  static Outcome<long long> Run(long long handle, long long zelContext, long long seqNo) {
    auto call = ModelInContext(handle, zelContext);
    if (!call) return call.refusal();
    auto& [model, context] = call.value();
    if (model == nullptr) return -1;
    handles::CheckNoHold();
    auto [material, error] = model->Run(context, seqNo);
    if (error) return {-1, ModelError(*error, false).refusal()};
    return handleFromPtr_base_ZelMaterial(MakeObject<base::ZelMaterial>(std::move(material)));
  }
};

}  // namespace pyzel
