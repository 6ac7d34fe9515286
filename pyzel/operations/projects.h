// Projects: loading one, compiling one, and compiling an entity-features
// model, at once or in the background.
//
// A compile looks up, tests and copies all it needs inside the call's hold,
// on the calling thread; the compile itself runs after the hold has ended,
// on the copies, either there or on a worker thread. A receiver that names
// nothing makes the call return without anything run.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "pyzel/background.h"
#include "pyzel/converters.h"
#include "pyzel/object_blocks.h"
#include "pyzel/signature.h"
#include "zel/features/model.h"
#include "zel/zel/project.h"

namespace pyzel {

struct LoadProjectFolder {
  using Result = HandleResult;
  using Params = ParamList<Param<"projectFolder", TextArg>>;
  static long long Run(char* projectFolder) {
    auto project = MakeObject<zel::ZelProject>(zel::LoadProject(projectFolder ? projectFolder : ""));
    return Converter<zel::ZelProject>::handleFromPtr(std::move(project));
  }
};

// What a compile's receiver names: nothing, a record of type `Record` (the
// object itself or embedded first) or something else. `text` is the look-up
// text, which is not read.
template <class Record>
struct Receiver {
  const handles::Object* object = nullptr;  ///< null when the handle names nothing
  const Record* record = nullptr;           ///< null when the object is of another kind

  Receiver(const Hold& hold, Handle handle, std::string_view text)
      : object(hold.VarFromHandleTry(handle, text).object), handle(handle) {
    if (object == nullptr) return;
    const handles::Embedded found = handles::Embed(*object, *kind_of<Record>);
    if (found.outcome == handles::Embedded::Outcome::kFound) record = static_cast<const Record*>(found.record);
  }

  /// The refusal of a receiver of another kind.
  Refusal refusal() const { return Refusal::WrongKind(handle, object->kind->name, kKindName<Record>.view()); }

 private:
  Handle handle;
};

// Runs `compile` on the calling thread, or starts it in the background.
template <class Compile>
void RunCompile(bool goRun, Compile compile) {
  handles::CheckNoHold();
  if (goRun) RunInBackground(std::move(compile));
  else compile();
}

struct CompileProject {
  using Result = NoResult;
  using Params = ParamList<Param<"_handle", HandleArg>, Param<"goRun", TruthArg>>;
  static Outcome<void> Run(long long handle, char goRun) {
    std::optional<zel::ZelProject> project;
    {
      const Hold hold(kReading);
      const Receiver<zel::ZelProject> receiver(hold, handle, "*zel.ZelProject");
      if (receiver.object == nullptr) return {};
      if (receiver.record == nullptr) return receiver.refusal();
      project = *receiver.record;
    }
    RunCompile(goRun != 0, [project = *std::move(project)] { project.Compile(); });
    return {};
  }
};

struct CompileEntityFeatures {
  using Result = NoResult;
  using Params = ParamList<Param<"_handle", HandleArg>, Param<"zelContext", HandleArg>,
                           Param<"goRun", TruthArg>>;
  static Outcome<void> Run(long long handle, long long zelContext, char goRun) {
    std::optional<std::pair<features::EntityFeaturesModel, base::ZelContext>> copies;
    {
      const Hold hold(kReading);
      const Receiver<features::EntityFeaturesModel> receiver(hold, handle, "*features.EntityFeaturesModel");
      if (receiver.object == nullptr) return {};  // the context is not even looked at
      const auto context = ptrFromHandle_base_ZelContext(hold, zelContext);
      if (context.refused()) return context.refusal();
      if (receiver.record == nullptr) return receiver.refusal();
      if (!context) return context.refusal();
      copies.emplace(*receiver.record, *context);
    }
    RunCompile(goRun != 0, [copies = *std::move(copies)] { copies.first.Compile(copies.second); });
    return {};
  }
};

}  // namespace pyzel
