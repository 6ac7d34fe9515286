// Package identity: identity-stitching models and their build specifications.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "zel/base/model.h"
#include "zel/base/registry.h"
#include "zel/list.h"
#include "zel/sources/model.h"

namespace identity {

/// An input model with its identifier SQL.
struct IdStitchingModelInput {
  std::shared_ptr<base::IZelModel> Model;
  std::string IdSql;
};

/// An edge between identifiers of a referenced model.
struct IdEdgeSignal {
  base::ZelModelRef ModelRef;  ///< a named field, not embedded
  std::string IdSql1;
  std::string IdSql2;
};

struct IdStitchingModel {
  base::BaseZelModel BaseZelModel;  ///< embedded
  zel::List<IdStitchingModelInput> Inputs;
  zel::List<IdEdgeSignal> IdEdgeSignals;
};
constexpr auto EmbeddedFirst(IdStitchingModel*) { return &IdStitchingModel::BaseZelModel; }

struct IdStitchingBuildSpec {
  struct Input {
    sources::ModelSourceBuildSpec ModelRef;
    std::string IdSql;
  };
  struct EdgeSignal {
    sources::ModelRefBuildSpec ModelRef;
    std::string IdSql1;
    std::string IdSql2;
  };
  zel::List<Input> Inputs;
  zel::List<EdgeSignal> IdEdgeSignals;
};

/// Makes an identity-stitching model: there is no such kind of model yet, so
/// none.
inline std::pair<std::shared_ptr<base::IZelModel>, base::Error> createIdStitchingModel(
    const std::string&, const base::IZelBuildSpec&) {
  return {};
}

/// The package's start-up: registers its factory.
inline void Init() { base::RegisterModelType("IdStitchingModel", createIdStitchingModel); }

}  // namespace identity
