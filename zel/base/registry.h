// Package base: build specifications, model factories and the model-type
// registry, which maps a model-type key to the factory of that kind of model.
//
// Packages register their factories once, while the library starts, before
// any call is served; nothing reads the registry afterwards, so it needs no
// lock.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "zel/base/model.h"

namespace base {

/// Any build specification: the interface has no operations.
using IZelBuildSpec = std::any;

/// Makes a model of one kind: the model (or none) and an error (or none).
using ModelFactory = std::pair<std::shared_ptr<IZelModel>, Error> (*)(const std::string& modelName,
                                                                      const IZelBuildSpec& buildSpec);

/// The registered factories by model-type key; absent until the first
/// registration. Never destroyed: a process may exit while the start-up
/// thread still fills it.
inline std::map<std::string, ModelFactory>* modelFactories = nullptr;

/// Stores `modelFactory` under `modelType`, replacing one stored before.
inline void RegisterModelType(const std::string& modelType, ModelFactory modelFactory) {
  if (modelFactories == nullptr) modelFactories = new std::map<std::string, ModelFactory>;
  (*modelFactories)[modelType] = modelFactory;
}

}  // namespace base
