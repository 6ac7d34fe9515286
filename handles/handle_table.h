// HandleTable: every live handle with its count and object.
//
// Handles are issued in sequence and most are released soon after, so recent
// handles sit in a ring indexed by the handle itself: registering, finding and
// releasing them needs no hashing and stays within a few cache lines, however
// many handles are live. When the ring has to move on past handles that are
// still live, they go to a hash table of older handles. Both point at entries
// (a count and an object) kept in a pool.
//
// Memory follows the live handles down as well as up: by the time a handle is
// added, the ring holds at most 64 bytes per handle it keeps (it is refitted
// when fewer than 1 slot in 8 is live), the hash table likewise, and the pool
// gives back what most of it no longer needs. Each of these costs time in
// proportion to the releases that made room, so every addition and release
// stays constant time amortised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "handles/entry_pool.h"
#include "handles/hashed_handles.h"
#include "handles/object.h"

namespace handles {

class HandleTable {
 public:
  /// The entry of a live handle; null for every other handle, 0 and negative
  /// ones included.
  [[gnu::always_inline]] Entry* Find(Handle handle) const {
    if (handle < base_) return older_.Find(handle);
    return Reaches(handle) ? RingSlot(handle) : nullptr;
  }

  /// Adds `handle`, greater than every handle added before, with count 0.
  /// Running out of memory throws std::bad_alloc and loses no handle.
  Entry* Insert(Handle handle, Object object);

  /// Removes the live `handle` and hands its object back, so that the caller
  /// can destroy it outside any lock.
  Object Erase(Handle handle);

  size_t size() const { return ring_live_ + older_.size(); }
  /// The bytes of the ring and the hash table.
  size_t bytes() const { return ring_size() * sizeof(Entry*) + older_.bytes(); }
  size_t pool_bytes() const { return pool_.bytes(); }

 private:
  static constexpr size_t kMinRing = 256;

  size_t ring_size() const { return ring_ ? ring_mask_ + 1 : 0; }
  Entry*& RingSlot(Handle handle) const { return ring_[static_cast<uint64_t>(handle) & ring_mask_]; }
  bool Reaches(Handle handle) const { return static_cast<uint64_t>(handle - base_) < ring_size(); }
  bool Sparse() const { return ring_size() > kMinRing && 8 * ring_live_ < ring_size(); }
  void MakeRoomFor(Handle handle);
  void Refit(Handle handle);
  void MoveBase(Handle base);
  void Resize(size_t size, Handle base);

  std::unique_ptr<Entry*[]> ring_;  // handle h in RingSlot(h), for h from base_ on
  size_t ring_mask_ = 0;
  Handle base_ = 1;                 // the oldest handle the ring holds
  size_t ring_live_ = 0;
  HashedHandles older_;             // live handles below base_
  EntryPool pool_;
};

}  // namespace handles
