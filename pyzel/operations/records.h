// Record constructors.
#pragma once

#include <memory>
#include <type_traits>

#include "pyzel/converters.h"
#include "pyzel/object_blocks.h"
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
      return Converter<T>::handleFromPtr({std::shared_ptr<void>(), &instance});
    } else {
      return Converter<T>::handleFromPtr(MakeObject<T>());
    }
  }
};

}  // namespace pyzel
