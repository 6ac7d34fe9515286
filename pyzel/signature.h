// Signatures: the parameters and results of the module's functions.
//
// An operation names its parameters with a kind each; a kind gives the C type
// in which the exported function takes the value, the Python parse unit and
// the docstring's type word. A result kind gives the exported function's C
// result. The module derives formats, keyword lists and docstrings from these.
#pragma once

#include <tuple>

#include "pyzel/text.h"

namespace pyzel {

template <class... P>
struct ParamList {
  using Types = std::tuple<P...>;
};

template <Text Name, class Kind>
struct Param : Kind {
  static constexpr Text kName = Name;
};

struct HandleArg {  ///< a handle, or any signed 64-bit integer
  using C = long long;
  static constexpr char kUnit = 'L';
  static constexpr Text kWord = "int64_t";
};

struct PositionArg {  ///< an index or a sub-list bound
  using C = long long;
  static constexpr char kUnit = 'i';
  static constexpr Text kWord = "int";
};

struct TruthArg {  ///< any Python object, taken by its truth value
  using C = char;
  static constexpr char kUnit = 'O';
  static constexpr Text kWord = "bool";
};

struct TextArg {  ///< a str, copied by the operation
  using C = char*;
  static constexpr char kUnit = 's';
  static constexpr Text kWord = "char *";
};

struct NoResult {
  using C = void;
};
struct CountResult {  ///< a 64-bit count that Python sees through a C int
  using C = long long;
};
struct HandleResult {
  using C = long long;
};
struct TextResult {  ///< a new C string that the caller frees
  using C = char*;
};
template <class Family>
struct ElementResult {  ///< an element in its family's C type
  using C = typename Family::C;
};

}  // namespace pyzel
