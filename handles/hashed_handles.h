// HashedHandles: live handles in an open-addressing hash table.
//
// Linear probing with backward-shift deletion. Handles arrive mostly in
// sequence, so the hash keeps runs of consecutive handles in adjacent buckets
// and scatters the runs by Fibonacci hashing. A bucket is 16 bytes; the table
// doubles at 3/4 load and halves below 1/4, so it holds at most 64 bytes per
// handle outside a resize.
//
// A resize is spread over the changes that follow it: the new bucket array
// takes every insertion, and each insertion or removal copies the handles of
// the next kMoveStep buckets of the old array into it (half as many when the
// table grows), in bucket order, and gives the old array's memory back as it
// goes. A copied bucket is simply left behind: probes in the old array never
// enter its drained front. They start at the drain point where a handle's
// home lies before it, and go on there where they would wrap past the array's
// end. So every bucket costs one copy, and a probe run is never walked again
// as it is taken apart. A handle is in exactly one of the two arrays, so a
// look-up tries both and changes nothing. The step is large enough that the
// old array is empty before the load could call for another resize.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "handles/entry_pool.h"
#include "handles/zero_array.h"

namespace handles {

class HashedHandles {
 public:
  /// The entry of `handle`; null when it is absent, whatever its value.
  [[gnu::always_inline]] Entry* Find(Handle handle) const {
    if (Entry* entry = table_.Find(handle)) [[likely]] return entry;
    return old_ ? old_.Find(handle, old_next_) : nullptr;
  }
  /// Adds `handle`, which must be absent and 1 or more. Running out of
  /// memory throws std::bad_alloc and changes nothing.
  void Insert(Handle handle, Entry* entry);
  /// Removes `handle`, 1 or more, and gives its entry; null, with nothing
  /// removed, when it is absent.
  Entry* Erase(Handle handle) noexcept;
  /// Points the present `handle` at `entry`.
  void Repoint(Handle handle, Entry* entry);
  /// One step of a resize under way, for an owner that changes the table
  /// rarely but wants its memory back: never allocates.
  void MoveSome() noexcept;

  size_t size() const { return size_; }
  size_t bytes() const { return table_.bytes() + old_.bytes(); }
  /// Whether an old bucket array is still being emptied.
  bool resizing() const { return static_cast<bool>(old_); }
  /// The old buckets emptied by resizes so far: each change empties kMoveStep at most.
  size_t steps() const { return steps_; }
  /// The buckets read so far by removals and moves: a removal reads the rest
  /// of its probe run; a move reads each old bucket, and the new array's
  /// buckets up to where it places the handle.
  size_t reads() const { return reads_; }

  /// The bucket where `handle` would be placed first in an array of
  /// `capacity` buckets (a power of two, 8 or more).
  static size_t Home(Handle handle, size_t capacity);

  static constexpr size_t kMoveStep = 16;

 private:
  struct Bucket {
    Handle handle;  ///< 0 marks a free bucket; live handles are 1 or more
    Entry* entry;   ///< null in a free bucket
  };

  // One bucket array; an empty one has no buckets and finds nothing. Probes
  // take `floor`, the drain point of an array being emptied, below which no
  // bucket may be read: they skip to it, as if the buckets below were gone.
  class Buckets {
   public:
    Buckets() = default;
    explicit Buckets(size_t capacity);

    [[gnu::always_inline]] Entry* Find(Handle handle, size_t floor = 0) const {
      if (!buckets_) return nullptr;
      const size_t i = Locate(handle, floor);
      if (floor != 0 && i == kNowhere) return nullptr;  // only a drained array can be full
      return buckets_[i].entry;                         // a free bucket's entry is null
    }
    // Where `handle` is, or the free bucket that ends its probe run; kNowhere
    // when it is absent from a drained array whose live buckets are all taken.
    [[gnu::always_inline]] size_t Locate(Handle handle, size_t floor = 0) const {
      size_t i = std::max(Home(handle), floor);
      bool wrapped = false;
      while (buckets_[i].handle != handle && buckets_[i].handle != 0) {
        i = (i + 1) & mask_;
        if (i < floor) [[unlikely]] {
          if (wrapped) return kNowhere;
          wrapped = true;
          i = floor;
        }
      }
      return i;
    }
    Bucket& operator[](size_t i) const { return buckets_[i]; }
    // The bucket that a probe looks at after `i`.
    size_t Next(size_t i, size_t floor = 0) const {
      i = (i + 1) & mask_;
      return i < floor ? floor : i;
    }
    size_t Home(Handle handle) const { return HomeIn(handle, mask_, shift_); }
    // Empties bucket `hole`, pulling later buckets of its probe run back;
    // gives the number of buckets read.
    size_t Remove(size_t hole, size_t floor = 0);
    size_t capacity() const { return buckets_.size(); }
    size_t bytes() const { return buckets_.bytes(); }
    explicit operator bool() const { return static_cast<bool>(buckets_); }
    bool GiveBackBelow(size_t end) { return buckets_.GiveBackBelow(end); }
    void BringInSome() { buckets_.BringInSome(); }

    static constexpr size_t kNowhere = SIZE_MAX;

   private:
    ZeroArray<Bucket> buckets_;
    size_t mask_ = 0;
    unsigned shift_ = 0;  // keeps the run-number bits the array can address
  };

  static constexpr size_t kMinCapacity = 64;
  static constexpr unsigned kRunBits = 3;

  // Runs of 2^kRunBits consecutive handles stay together; `shift` keeps the
  // run-number bits that an array of `mask` + 1 buckets can address.
  static size_t HomeIn(Handle handle, size_t mask, unsigned shift) {
    const auto h = static_cast<uint64_t>(handle);
    const uint64_t run = (h >> kRunBits) * 0x9E3779B97F4A7C15u >> shift;
    return (run << kRunBits | (h & ((1u << kRunBits) - 1))) & mask;
  }
  static unsigned ShiftFor(size_t capacity);

  // Where a handle is: its array, its bucket and the array's drain point;
  // no array when it is absent.
  struct Place {
    Buckets* in = nullptr;
    size_t at = 0;
    size_t floor = 0;
  };
  Place PlaceOf(Handle handle);
  void StartResize(size_t capacity);

  Buckets table_;         // takes every insertion
  Buckets old_;           // being emptied into table_ during a resize
  size_t old_next_ = 0;   // old_'s buckets below this are drained
  size_t move_step_ = 0;  // old buckets emptied a change
  size_t size_ = 0;       // handles in both arrays
  size_t steps_ = 0;
  size_t reads_ = 0;
};

}  // namespace handles
