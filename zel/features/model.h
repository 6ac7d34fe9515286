// Package features: entity-features models, feature tables and declarations.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "zel/base/model.h"
#include "zel/base/registry.h"
#include "zel/identity/model.h"
#include "zel/list.h"

namespace features {

struct TableVarDeclaration {
  std::string TableVar;
  std::string Description;
  std::string Filter;
  std::string Value;
};

struct FeatureVarDeclaration {
  std::string Feature;
  std::string Description;
  std::string Value;
};

struct MacroDeclaration {
  std::string Macro;
  std::string Description;
  std::string Value;
};

/// One declaration of a feature table: all three parts embedded.
struct FeatureIdentifierDeclaration {
  features::TableVarDeclaration TableVarDeclaration;
  features::FeatureVarDeclaration FeatureVarDeclaration;
  features::MacroDeclaration MacroDeclaration;
};
constexpr auto EmbeddedFirst(FeatureIdentifierDeclaration*) {
  return &FeatureIdentifierDeclaration::TableVarDeclaration;
}

struct FeatureTableBuildSpec {
  identity::IdStitchingBuildSpec IdStitchingBuildSpec;  ///< embedded
  zel::List<FeatureIdentifierDeclaration> Features;
};
constexpr auto EmbeddedFirst(FeatureTableBuildSpec*) {
  return &FeatureTableBuildSpec::IdStitchingBuildSpec;
}

struct entityFeaturesTableVar {
  std::string Name;
  std::shared_ptr<base::IZelModel> Model;
  std::string FilterSql;
  std::string ValueSql;
};

struct entityFeature {
  std::string Name;
  std::string Description;
  std::string ValueSql;
};

struct EntityFeaturesModel {
  base::BaseZelModel BaseZelModel;  ///< embedded
  zel::List<identity::IdStitchingModelInput> Inputs;
  identity::IdStitchingModel IdStitcher;
  /// Maps are shared by copies, as references; absent until filled.
  std::shared_ptr<std::map<std::string, entityFeaturesTableVar>> TableVars;
  std::shared_ptr<std::map<std::string, entityFeature>> Features;

  /// Compiles the model, taken by value, in `zelContext`: no effect yet.
  void Compile(base::ZelContext) const {}
};
constexpr auto EmbeddedFirst(EntityFeaturesModel*) { return &EntityFeaturesModel::BaseZelModel; }

/// Makes a feature-table model: there is no such kind of model yet, so none.
inline std::pair<std::shared_ptr<base::IZelModel>, base::Error> createFeatureTableModel(
    const std::string&, const base::IZelBuildSpec&) {
  return {};
}

/// The package's start-up: registers its factory.
inline void Init() { base::RegisterModelType("FeatureTableModel", createFeatureTableModel); }

}  // namespace features
