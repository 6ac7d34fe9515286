// Package zel: projects, resource files and their declarations.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zel/base/model.h"
#include "zel/features/model.h"
#include "zel/list.h"
#include "zel/sources/model.h"

namespace zel {

struct ZelProject {
  /// The project's models by name; shared by copies, absent until filled.
  std::shared_ptr<std::map<std::string, std::shared_ptr<base::IZelModel>>> models;

  /// Compiles the project, taken by value: no effect yet.
  void Compile() const {}

 private:
  // The project's commands, declared for the kinds of model to come.
  void help() const {}
  void list() const {}
  void run() const {}
};

/// A project from `projectFolder`: a new project without models. The folder
/// is not read yet, so any text serves.
inline ZelProject LoadProject(std::string_view) { return {}; }

/// One resource declaration; its embedded records follow a text, so record
/// look-up never reaches them.
struct ResourceDeclSpec {
  std::string ResourceType;
  features::FeatureTableBuildSpec FeatureTableBuildSpec;  ///< embedded
  sources::ModelSourceBuildSpec ModelSourceBuildSpec;     ///< embedded
};

struct ResourceFileSpec {
  List<ResourceDeclSpec> Resources;
};

/// A reference to a model by source ("Mode", as the project spells it).
struct ModeRefBuildSpec {
  sources::ModelSourceType srcType = 0;
  std::string srcName;
  std::string modelName;
};

struct ProjectFileSpec {};

}  // namespace zel
