// HandleTable: every live handle with its count and object.
//
// Handles are issued in sequence and most are released soon after, so recent
// handles sit in a ring indexed by the handle itself: registering, finding and
// releasing them needs no hashing and stays within a few cache lines, however
// many handles are live. The ring covers a window of handles from base_ on.
// When a new handle passes its reach, the window slides on to keep the newest
// half of it, kSlideSlots slots an addition, passing the live handles that
// fall out of it, kRingStep at most, to a hash table of older handles. Both
// point at entries (a count and an object) kept in a pool.
//
// The ring doubles when a new handle finds it 3/4 full, and shrinks when
// fewer than 1 slot in 8 is live. Either way the new ring takes the new
// handles at once while each later addition moves the next kRingStep slots
// of the old ring, to the new ring or, below its window, to the hash table;
// the hash table and the pool spread their own moves likewise. So no addition
// or release moves more than a bounded number of entries, and by the time a
// handle is added the ring and the hash table hold at most 64 bytes per live
// handle, besides the old arrays of moves still under way.
//
// The rules: handles are added in increasing order (the registry adds each
// one after the last, which keeps the slide at a new handle to one slot); each live handle
// is in exactly one place, the old ring, the ring or the hash table, and a
// look-up changes nothing, so that many threads may look up at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "handles/entry_pool.h"
#include "handles/hashed_handles.h"
#include "handles/object.h"
#include "handles/zero_array.h"

namespace handles {

class HandleTable {
 public:
  /// The entry of a live handle; null for every other handle, 0 and negative
  /// ones included.
  [[gnu::always_inline]] Entry* Find(Handle handle) const {
    Entry* entry = Reaches(handle) ? RingSlot(handle) : handle < base_ ? older_.Find(handle) : nullptr;
    if (entry == nullptr && old_ring_) [[unlikely]] return FindInOldRing(handle);
    return entry;
  }

  /// Adds `handle`, greater than every handle added before, with count 0.
  /// Running out of memory throws std::bad_alloc and loses no handle.
  Entry* Insert(Handle handle, Object object);

  /// Removes the live `handle` and hands its object back, so that the caller
  /// can destroy it outside any lock.
  Object Erase(Handle handle) noexcept;

  size_t size() const { return ring_live_ + old_ring_live_ + older_.size(); }
  /// The bytes of the rings and the hash table.
  size_t bytes() const { return ring_.bytes() + old_ring_.bytes() + older_.bytes(); }
  size_t pool_bytes() const { return pool_.bytes(); }
  /// Whether a move is under way: of the ring's window, to a new ring, to a
  /// new hash table array, or out of the pool's old blocks.
  bool moving() const {
    return base_ < slide_target_ || old_ring_ || older_.resizing() || pool_.emptying();
  }
  /// Slots, buckets and entries looked at by moves so far, for tests of
  /// the work a single call does.
  size_t steps() const { return ring_steps_ + older_.steps() + pool_.steps(); }

  static constexpr size_t kRingStep = 8;
  static constexpr size_t kSlideSlots = 64;

 private:
  static constexpr size_t kMinRing = 256;

  size_t ring_size() const { return ring_.size(); }
  Entry*& RingSlot(Handle handle) const { return ring_[static_cast<uint64_t>(handle) & (ring_size() - 1)]; }
  bool Reaches(Handle handle) const { return static_cast<uint64_t>(handle) - static_cast<uint64_t>(base_) < ring_size(); }
  bool Sparse() const { return ring_live_ < sparse_below_ && !old_ring_; }
  size_t OldPosition(Handle handle) const { return static_cast<uint64_t>(handle) & (old_ring_.size() - 1); }
  // Whether `handle` is among the old ring's handles and not yet moved: the
  // old ring is emptied in the order of its slots.
  bool InOldRing(Handle handle) const {
    return static_cast<uint64_t>(handle) - static_cast<uint64_t>(old_first_) < old_span_ &&
           OldPosition(handle) >= old_next_;
  }
  Entry* FindInOldRing(Handle handle) const { return InOldRing(handle) ? old_ring_[OldPosition(handle)] : nullptr; }
  // Whether the next addition has work to do first, beyond a look at busy_.
  bool Due(Handle handle) const { return !Reaches(handle) || ring_live_ < sparse_below_; }
  void Prepare(Handle handle);
  void Repoint(Handle handle, Entry* entry);
  void MakeRoomFor(Handle handle);
  void SetRing(ZeroArray<Entry*> ring);
  void Replace(size_t size, Handle base);
  void SlideTo(Handle base, size_t most_passed = SIZE_MAX);
  void DrainSome();

  ZeroArray<Entry*> ring_;     // handle h in RingSlot(h), for h from base_ on
  size_t sparse_below_ = 0;    // an eighth of a ring larger than the smallest
  Handle base_ = 1;            // the oldest handle the ring holds
  Handle slide_target_ = 0;    // where base_ is sliding to
  size_t ring_live_ = 0;
  ZeroArray<Entry*> old_ring_; // the ring being emptied
  Handle old_first_ = 0;       // its handles were old_first_ and the next old_span_ - 1
  uint64_t old_span_ = 0;
  size_t old_next_ = 0;        // its slots below this are empty
  size_t old_ring_live_ = 0;
  HashedHandles older_;        // live handles below base_, but those in the old ring
  EntryPool pool_;
  Handle last_ = 0;            // the last handle added
  // Whether a move may be under way or the ring is still being brought in:
  // the next addition works on them first, and looks again.
  bool busy_ = false;
  size_t ring_steps_ = 0;
};

}  // namespace handles
