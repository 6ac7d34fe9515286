#include "handles/hashed_handles.h"

#include <bit>
#include <new>
#include <utility>

#include "handles/check.h"

namespace handles {

HashedHandles::Buckets::Buckets(size_t capacity)
    : buckets_(capacity), mask_(capacity - 1), shift_(64 - (std::bit_width(mask_) - kRunBits)) {}

size_t HashedHandles::Buckets::Home(Handle handle) const {
  const auto h = static_cast<uint64_t>(handle);
  const uint64_t run = (h >> kRunBits) * 0x9E3779B97F4A7C15u >> shift_;
  return (run << kRunBits | (h & ((1u << kRunBits) - 1))) & mask_;
}

size_t HashedHandles::Buckets::Locate(Handle handle) const {
  size_t i = Home(handle);
  while (!Free(i) && buckets_[i].handle != handle) i = (i + 1) & mask_;
  return i;
}

// Backward-shift deletion: pull later entries of the probe run into the hole
// when the hole lies between their home and their place.
void HashedHandles::Buckets::Remove(size_t hole) {
  for (size_t i = (hole + 1) & mask_; !Free(i); i = (i + 1) & mask_) {
    const size_t home = Home(buckets_[i].handle);
    if (((i - home) & mask_) >= ((i - hole) & mask_)) {
      buckets_[hole] = buckets_[i];
      hole = i;
    }
  }
  buckets_[hole] = {};
}

void HashedHandles::Insert(Handle handle, Entry* entry) {
  PYZEL_DCHECK(handle >= 1 && Find(handle) == nullptr);
  MoveSome();
  table_.BringInSome();
  const bool crowded = 4 * (size_ + 1) > 3 * table_.capacity();
  // The step outpaces the load: no resize falls due while one is under way.
  PYZEL_DCHECK(!crowded || !resizing());
  if (crowded && !resizing()) StartResize(table_ ? 2 * table_.capacity() : kMinCapacity);
  table_[table_.Locate(handle)] = {handle, entry};
  ++size_;
}

void HashedHandles::Erase(Handle handle) noexcept {
  PYZEL_DCHECK(Find(handle) != nullptr);
  MoveSome();
  Buckets& holder = table_.Find(handle) ? table_ : old_;
  holder.Remove(holder.Locate(handle));
  --size_;
  const bool sparse = table_.capacity() > kMinCapacity && 4 * size_ < table_.capacity();
  PYZEL_DCHECK(!sparse || !resizing());
  if (sparse && !resizing()) {
    // Without memory for the smaller array, keep this one: it is only an economy.
    try {
      StartResize(table_.capacity() / 2);
    } catch (const std::bad_alloc&) {
    }
  }
}

void HashedHandles::Repoint(Handle handle, Entry* entry) {
  Buckets& holder = table_.Find(handle) ? table_ : old_;
  holder[holder.Locate(handle)].entry = entry;
}

void HashedHandles::StartResize(size_t capacity) {
  Buckets fresh(capacity);  // first, so that running out of memory changes nothing
  old_ = std::exchange(table_, std::move(fresh));
  old_next_ = 0;
}

// Moves the handles of the next kMoveStep buckets of the old array. Every
// handle left there has its home at or after old_next_: the buckets below are
// empty (or given back), so no probe run reaches back across them, and
// removing a handle pulls the rest of its run towards old_next_, never past it.
void HashedHandles::MoveSome() noexcept {
  table_.BringInSome();
  for (size_t step = 0; step < kMoveStep && old_; ++step) {
    ++steps_;
    Bucket& bucket = old_[old_next_];
    if (bucket.handle != 0) {
      Bucket& place = table_[table_.Locate(bucket.handle)];
      PYZEL_DCHECK(place.handle == 0);  // in one array only
      place = bucket;
      old_.Remove(old_next_);  // may pull the next handle of the run here
      continue;
    }
    old_.GiveBackBelow(old_next_);
    if (++old_next_ == old_.capacity()) old_ = {};
  }
}

}  // namespace handles
