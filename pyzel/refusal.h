// Refusal: how an operation turns down a call that the state cannot serve.
//
// Operations throw a Refusal and change nothing; the exported function that
// ran the operation turns it into the matching Python exception.
#pragma once

#include <string>

namespace pyzel {

struct Refusal {
  enum class Type {
    kWrongKind,      ///< TypeError: a handle of another kind
    kUnregistered,   ///< ValueError: no object where one must be read or written
    kOutOfRange,     ///< IndexError: an index or bound outside a list
    kTooLong,        ///< OverflowError: a string too long to hand out
  };
  Type type;
  std::string message;
};

}  // namespace pyzel
