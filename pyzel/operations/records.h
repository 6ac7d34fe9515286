// Record constructors.
#pragma once

#include <memory>
#include <type_traits>

#include "handles/handle.h"
#include "pyzel/kinds.h"
#include "pyzel/signature.h"

namespace pyzel {

/// Registers a new record of type T, every field empty, under its type name.
template <class T>
struct NewRecord {
  using Result = HandleResult;
  using Params = ParamList<>;
  static long long Run() {
    if constexpr (std::is_empty_v<T>) {
      // Records without fields hold nothing to tell instances apart: every
      // handle refers to one instance, which needs no allocation.
      static T instance;
      return handles::Register(kind_of<T>->name, {kind_of<T>, {std::shared_ptr<void>(), &instance}});
    } else {
      return handles::Register(kind_of<T>->name, {kind_of<T>, std::make_shared<T>()});
    }
  }
};

}  // namespace pyzel
