// C strings handed out to callers, and the allocation behind them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pyzel/refusal.h"

namespace pyzel {

/// The longest string handed out; a longer one is refused, never truncated.
inline constexpr size_t kMaxStringBytes = (size_t{1} << 30) - 1;

/// `malloc(n)`; a malloc of 0 bytes that gives nothing is asked for 1 byte.
template <void* (*Malloc)(size_t) = std::malloc>
void* Allocate(size_t n) {
  void* block = Malloc(n);
  if (block == nullptr && n == 0) block = Malloc(1);
  return block;
}

/// A new NUL-terminated copy of `text` that belongs to the caller (free it).
/// A text of more than kMaxStringBytes bytes is refused, and so is a copy
/// that cannot be allocated.
template <void* (*Malloc)(size_t) = std::malloc>
[[gnu::always_inline]] inline Outcome<char*> CopyOut(std::string_view text) {
  if (text.size() > kMaxStringBytes) [[unlikely]] return Refusal::TooLong(text.size());
  auto* copy = static_cast<char*>(Allocate<Malloc>(text.size() + 1));
  if (copy == nullptr) [[unlikely]] return Refusal::NoMemory();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace pyzel
