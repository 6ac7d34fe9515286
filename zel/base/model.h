// Package base: the model interface, the base records and materials.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zel/context.h"
#include "zel/list.h"

namespace base {

struct ZelModel {};       ///< an input that `GetInputs` lists
struct ZelModelRef {};    ///< a reference to a model
struct ZelContext {};     ///< what a model compiles and runs in
struct BaseZelModel {};   ///< embedded first in every model record
struct ZelBuildSpec {};

class IZelModel;

/// The record of one run of a model.
struct ZelMaterial {
  std::shared_ptr<IZelModel> Model;                ///< the model that was run
  std::string Name;                                ///< the material's name
  std::shared_ptr<context::Context> IZelContext;   ///< the run's context, never called
  int64_t SeqNo = 0;                               ///< the run's sequence number
};

/// A model operation's error text; no value means success.
using Error = std::optional<std::string>;

/// What every kind of model offers, in this order.
class IZelModel {
 public:
  virtual ~IZelModel() = default;
  virtual Error Compile(ZelContext zelContext) = 0;
  virtual std::pair<zel::List<ZelModel>, Error> GetInputs() = 0;
  virtual std::pair<std::string, Error> GetSql() = 0;
  virtual std::pair<ZelMaterial, Error> Run(ZelContext zelContext, int64_t seqNo) = 0;
};

}  // namespace base
