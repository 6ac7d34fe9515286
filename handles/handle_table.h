// HandleTable: the map from live handles to their counts and objects.
//
// Open addressing with linear probing. Handles are issued in sequence, so the
// hash keeps runs of consecutive handles in adjacent slots (registrations and
// in-order releases stay within a cache line or two) and scatters the runs by
// Fibonacci hashing (a long-lived block of handles does not line up with the
// handles issued after it). A slot is 24 bytes and the table doubles at 3/4
// load, so it never holds more than 64 bytes per live handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "handles/object.h"

namespace handles {

using Handle = int64_t;

class HandleTable {
 public:
  struct Entry {
    Handle handle;    ///< 0 marks a free slot; live handles are 1 or more
    int64_t count;    ///< the reference count, never below 0
    Object* object;   ///< owned by the table
  };

  ~HandleTable();

  Entry* Find(Handle handle) const;
  // Adds `handle`, which must be absent, with count 0; takes `object`.
  void Insert(Handle handle, Object* object);
  // Removes the entry and hands its object back to the caller.
  Object* Erase(Entry* entry);

  size_t size() const { return size_; }
  size_t capacity() const { return entries_ ? mask_ + 1 : 0; }

 private:
  static constexpr unsigned kRunBits = 3;

  size_t Home(Handle handle) const;
  void Resize(size_t capacity);

  std::unique_ptr<Entry[]> entries_;  // null until the first insertion
  size_t mask_ = 0;
  unsigned shift_ = 0;  // keeps the run-number bits the table can address
  size_t size_ = 0;
};

}  // namespace handles
