// List families: the element each kind of list holds, and how an element
// crosses the C boundary.
//
// A family is named by its list's Python name (`Slice_byte`). Families with
// the same element type are one kind of list: byte and uint8, rune and int32.
// `int` and `uint` hold distinct types, so they are not int64 and uint64.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "pyzel/cstring.h"
#include "pyzel/signature.h"
#include "pyzel/text.h"

namespace pyzel {

enum class Int : int64_t {};
enum class Uint : uint64_t {};

template <class T>
using Underlying = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                               std::type_identity<T>>::type;

// The name of a plain element type, as list type names spell it.
template <class E>
constexpr auto ElementName() {
  using U = Underlying<E>;
  constexpr auto kBits = [] {
    if constexpr (sizeof(U) == 1) return Text("8");
    else if constexpr (sizeof(U) == 2) return Text("16");
    else if constexpr (sizeof(U) == 4) return Text("32");
    else return Text("64");
  }();
  if constexpr (std::is_same_v<E, bool>) return Text("bool");
  else if constexpr (std::is_same_v<E, std::string>) return Text("string");
  else if constexpr (std::is_same_v<E, float>) return Text("float32");
  else if constexpr (std::is_same_v<E, double>) return Text("float64");
  else if constexpr (std::is_same_v<E, Int>) return Text("int");
  else if constexpr (std::is_same_v<E, Uint>) return Text("uint");
  else if constexpr (std::is_signed_v<U>) return Join<Text("int"), kBits>();
  else return Join<Text("uint"), kBits>();
}

// An element value passed by Python: parse unit, docstring word and the
// bound from which the 8- and 16-bit values are refused.
template <class E, class CType>
struct ElementArg {
  using C = CType;
  using U = Underlying<E>;
  static constexpr char kUnit = std::is_same_v<E, bool>          ? 'O'
                                : std::is_same_v<E, std::string> ? 's'
                                : std::is_same_v<E, float>       ? 'f'
                                : std::is_same_v<E, double>      ? 'd'
                                : sizeof(U) < 4                  ? 'i'
                                : sizeof(U) == 4                 ? (std::is_signed_v<U> ? 'i' : 'I')
                                : std::is_signed_v<U>            ? 'L'
                                                                 : 'K';
  static constexpr long long kBound =
      std::is_integral_v<U> && !std::is_same_v<U, bool> && sizeof(U) <= 2
          ? static_cast<long long>(std::numeric_limits<U>::max()) + 1
          : 0;
  static constexpr auto kWord = [] {
    if constexpr (std::is_same_v<E, bool>) return Text("bool");
    else if constexpr (std::is_same_v<E, std::string>) return Text("char *");
    else if constexpr (std::is_same_v<E, float>) return Text("float");
    else if constexpr (std::is_same_v<E, double>) return Text("double");
    else if constexpr (std::is_same_v<E, Int>) return Text("int64_t");
    else if constexpr (std::is_same_v<E, Uint>) return Text("uint64_t");
    else return Join<ElementName<E>(), Text("_t")>();
  }();
};

template <class E, class CType>
struct PlainFamily {
  using Element = E;
  using C = CType;
  using Value = ElementArg<E, CType>;
  using Read = ElementResult<PlainFamily>;  ///< what `_elem` hands out
  static constexpr bool kHoldsRecords = false;

  // C to what is stored as the element: the low bits of a wider C type; any
  // non-zero char is true; a string's bytes up to its NUL (none for a null
  // pointer), copied when stored.
  static auto In(C value) {
    if constexpr (std::is_same_v<E, bool>) return value != 0;
    else if constexpr (std::is_same_v<E, std::string>) return value ? std::string_view(value) : std::string_view();
    else return static_cast<Element>(value);
  }

  // Element to C: widened by the element's signedness; strings copied out,
  // which may be refused.
  static auto Out(const Element& element) {
    if constexpr (std::is_same_v<E, std::string>) return CopyOut(element);
    else return static_cast<C>(element);
  }
};

// The sixteen families of plain values: name, element held, C type.
#define PYZEL_PLAIN_FAMILIES(X)              \
  X(bool, bool, char)                        \
  X(byte, uint8_t, char)                     \
  X(float32, float, float)                   \
  X(float64, double, double)                 \
  X(int, Int, long long)                     \
  X(int16, int16_t, short)                   \
  X(int32, int32_t, long)                    \
  X(int64, int64_t, long long)               \
  X(int8, int8_t, char)                      \
  X(rune, int32_t, long)                     \
  X(string, std::string, char*)              \
  X(uint, Uint, unsigned long long)          \
  X(uint16, uint16_t, unsigned short)        \
  X(uint32, uint32_t, unsigned long)         \
  X(uint64, uint64_t, unsigned long long)    \
  X(uint8, uint8_t, unsigned char)

#define PYZEL_DECLARE_PLAIN_FAMILY(name, E, C)                  \
  struct Slice_##name : PlainFamily<E, C> {                     \
    static constexpr std::string_view kTypeName = "[]" #name;   \
  };
PYZEL_PLAIN_FAMILIES(PYZEL_DECLARE_PLAIN_FAMILY)
#undef PYZEL_DECLARE_PLAIN_FAMILY

}  // namespace pyzel
