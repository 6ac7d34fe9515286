// Text: a string literal usable as a template argument, and compile-time joins.
//
// Docstrings, keyword lists and parse formats are built from these at compile
// time, so the method table is constant data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace pyzel {

template <size_t N>
struct Text {
  char chars[N] = {};  ///< NUL-terminated

  constexpr Text() = default;
  constexpr Text(const char (&literal)[N]) { std::copy_n(literal, N, chars); }

  constexpr std::string_view view() const { return {chars, N - 1}; }
  constexpr const char* c_str() const { return chars; }
};

// The concatenation of `parts`, sized exactly.
template <Text... parts>
constexpr auto Join() {
  constexpr size_t size = (parts.view().size() + ... + 0);
  Text<size + 1> joined;
  size_t at = 0;
  ((std::copy_n(parts.chars, parts.view().size(), joined.chars + at), at += parts.view().size()), ...);
  return joined;
}

}  // namespace pyzel
