// HashedHandles: live handles in an open-addressing hash table.
//
// Linear probing with backward-shift deletion. Handles arrive mostly in
// sequence, so the hash keeps runs of consecutive handles in adjacent buckets
// and scatters the runs by Fibonacci hashing. A bucket is 16 bytes; the table
// doubles at 3/4 load and halves below 1/4, so it holds at most 64 bytes per
// handle, and a run of releases or additions pays for each resize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "handles/entry_pool.h"

namespace handles {

class HashedHandles {
 public:
  /// The entry of `handle`; null when it is absent, whatever its value.
  Entry* Find(Handle handle) const;
  /// Adds `handle`, which must be absent and 1 or more.
  void Insert(Handle handle, Entry* entry);
  /// Removes `handle`, which must be present.
  void Erase(Handle handle);
  /// Points the present `handle` at `entry`.
  void Repoint(Handle handle, Entry* entry) { buckets_[Locate(handle)].entry = entry; }

  size_t size() const { return size_; }
  size_t bytes() const { return capacity() * sizeof(Bucket); }

 private:
  struct Bucket {
    Handle handle;  ///< 0 marks a free bucket; live handles are 1 or more
    Entry* entry;   ///< null in a free bucket
  };
  static constexpr unsigned kRunBits = 3;
  static constexpr size_t kMinCapacity = 64;

  size_t capacity() const { return buckets_ ? mask_ + 1 : 0; }
  size_t Home(Handle handle) const;
  // Where `handle` is, or the free bucket that ends its probe run.
  size_t Locate(Handle handle) const;
  void Resize(size_t capacity);

  std::unique_ptr<Bucket[]> buckets_;  // null until the first insertion
  size_t mask_ = 0;
  unsigned shift_ = 0;  // keeps the run-number bits the table can address
  size_t size_ = 0;
};

}  // namespace handles
