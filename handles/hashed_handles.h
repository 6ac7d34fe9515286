// HashedHandles: live handles in an open-addressing hash table.
//
// Linear probing with backward-shift deletion. Handles arrive mostly in
// sequence, so the hash keeps runs of consecutive handles in adjacent buckets
// and scatters the runs by Fibonacci hashing. A bucket is 16 bytes; the table
// doubles at 3/4 load and halves below 1/4, so it holds at most 64 bytes per
// handle outside a resize.
//
// A resize is spread over the changes that follow it: the new bucket array
// takes every insertion, and each insertion or removal moves the next
// kMoveStep buckets' worth of handles out of the old array, which gives its
// memory back as it empties. A handle is in exactly one of the two arrays, so
// a look-up tries both and changes nothing. The step is large enough that the
// old array is empty before the load could call for another resize.
#pragma once

#include <cstddef>
#include <cstdint>

#include "handles/entry_pool.h"
#include "handles/zero_array.h"

namespace handles {

class HashedHandles {
 public:
  /// The entry of `handle`; null when it is absent, whatever its value.
  Entry* Find(Handle handle) const {
    if (Entry* entry = table_.Find(handle)) return entry;
    return old_.Find(handle);
  }
  /// Adds `handle`, which must be absent and 1 or more. Running out of
  /// memory throws std::bad_alloc and changes nothing.
  void Insert(Handle handle, Entry* entry);
  /// Removes `handle`, which must be present.
  void Erase(Handle handle) noexcept;
  /// Points the present `handle` at `entry`.
  void Repoint(Handle handle, Entry* entry);
  /// One step of a resize under way, for an owner that changes the table
  /// rarely but wants its memory back: never allocates.
  void MoveSome() noexcept;

  size_t size() const { return size_; }
  size_t bytes() const { return table_.bytes() + old_.bytes(); }
  /// Whether an old bucket array is still being emptied.
  bool resizing() const { return static_cast<bool>(old_); }
  /// The buckets looked at by resizes so far: each change looks at kMoveStep at most.
  size_t steps() const { return steps_; }

  static constexpr size_t kMoveStep = 16;

 private:
  struct Bucket {
    Handle handle;  ///< 0 marks a free bucket; live handles are 1 or more
    Entry* entry;   ///< null in a free bucket
  };

  // One bucket array; an empty one has no buckets and finds nothing.
  class Buckets {
   public:
    Buckets() = default;
    explicit Buckets(size_t capacity);

    Entry* Find(Handle handle) const {
      if (!buckets_) return nullptr;
      const size_t i = Locate(handle);
      return Free(i) ? nullptr : buckets_[i].entry;
    }
    // Where `handle` is, or the free bucket that ends its probe run.
    size_t Locate(Handle handle) const;
    // Buckets given back count as free: no handle is left there.
    bool Free(size_t i) const { return !buckets_.held(i) || buckets_[i].handle == 0; }
    Bucket& operator[](size_t i) const { return buckets_[i]; }
    // Empties bucket `hole`, pulling later buckets of its probe run back.
    void Remove(size_t hole);
    size_t capacity() const { return buckets_.size(); }
    size_t bytes() const { return buckets_.bytes(); }
    explicit operator bool() const { return static_cast<bool>(buckets_); }
    void GiveBackBelow(size_t end) { buckets_.GiveBackBelow(end); }
    void BringInSome() { buckets_.BringInSome(); }

   private:
    static constexpr unsigned kRunBits = 3;
    size_t Home(Handle handle) const;

    ZeroArray<Bucket> buckets_;
    size_t mask_ = 0;
    unsigned shift_ = 0;  // keeps the run-number bits the array can address
  };

  static constexpr size_t kMinCapacity = 64;

  void StartResize(size_t capacity);

  Buckets table_;         // takes every insertion
  Buckets old_;           // being emptied into table_ during a resize
  size_t old_next_ = 0;   // old_ holds nothing below this bucket
  size_t size_ = 0;       // handles in both arrays
  size_t steps_ = 0;
};

}  // namespace handles
