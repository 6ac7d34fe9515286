// HashedHandles: live handles in an open-addressing hash table.
//
// Linear probing with backward-shift deletion. Handles arrive mostly in
// sequence, so the hash keeps runs of consecutive handles in adjacent slots
// and scatters the runs by Fibonacci hashing. A slot is 24 bytes and the table
// doubles at 3/4 load, so it holds at most 64 bytes per handle at its peak; it
// halves at 1/8 load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "handles/object.h"

namespace handles {

using Handle = int64_t;

/// A live handle's state.
struct Slot {
  int64_t count;    ///< the reference count, never below 0
  Object* object;   ///< the registered object; null in a free slot
};

class HashedHandles {
 public:
  Slot* Find(Handle handle) const;
  // Adds `handle`, which must be absent.
  void Insert(Handle handle, Slot slot);
  // Removes the handle whose slot `slot` is, and hands its object back.
  Object* Erase(Slot* slot);

  size_t size() const { return size_; }
  size_t bytes() const { return capacity() * sizeof(Entry); }

 private:
  struct Entry {
    Handle handle;  ///< 0 marks a free entry; live handles are 1 or more
    Slot slot;
  };
  static constexpr unsigned kRunBits = 3;

  size_t capacity() const { return entries_ ? mask_ + 1 : 0; }
  size_t Home(Handle handle) const;
  void Resize(size_t capacity);

  std::unique_ptr<Entry[]> entries_;  // null until the first insertion
  size_t mask_ = 0;
  unsigned shift_ = 0;  // keeps the run-number bits the table can address
  size_t size_ = 0;
};

}  // namespace handles
