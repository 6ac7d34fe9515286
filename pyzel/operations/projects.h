// Projects: loading one, compiling one, and compiling an entity-features
// model, at once or in the background.
//
// A compile looks up, tests and copies all it needs inside the call's hold,
// on the calling thread; the compile itself runs after the hold has ended,
// on the copies, either there or on a worker thread. A receiver that names
// nothing makes the call return without anything run.
#pragma once

#include <optional>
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
      const auto receiver = RequireRecord<zel::ZelProject>(hold, handle);
      if (receiver.names_nothing()) return {};
      if (!receiver) return receiver.refusal();
      project = *receiver;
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
      const auto receiver = RequireRecord<features::EntityFeaturesModel>(hold, handle);
      if (receiver.names_nothing()) return {};  // the context is not even looked at
      const auto context = ptrFromHandle_base_ZelContext(hold, zelContext);
      if (context.refused()) return context.refusal();
      if (!receiver) return receiver.refusal();
      if (!context) return context.refusal();
      copies.emplace(*receiver, *context);
    }
    RunCompile(goRun != 0, [copies = *std::move(copies)] { copies.first.Compile(copies.second); });
    return {};
  }
};

}  // namespace pyzel
