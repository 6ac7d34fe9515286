#include "handles/hashed_handles.h"

#include <bit>
#include <new>
#include <utility>

namespace handles {

size_t HashedHandles::Home(Handle handle) const {
  const auto h = static_cast<uint64_t>(handle);
  const uint64_t run = (h >> kRunBits) * 0x9E3779B97F4A7C15u >> shift_;
  return (run << kRunBits | (h & ((1u << kRunBits) - 1))) & mask_;
}

size_t HashedHandles::Locate(Handle handle) const {
  size_t i = Home(handle);
  while (buckets_[i].handle != handle && buckets_[i].handle != 0) i = (i + 1) & mask_;
  return i;
}

// A free bucket holds no entry, so a handle that matches its 0 finds nothing.
Entry* HashedHandles::Find(Handle handle) const {
  return buckets_ ? buckets_[Locate(handle)].entry : nullptr;
}

void HashedHandles::Insert(Handle handle, Entry* entry) {
  if (4 * (size_ + 1) > 3 * capacity()) Resize(capacity() ? 2 * capacity() : kMinCapacity);
  buckets_[Locate(handle)] = {handle, entry};
  ++size_;
}

void HashedHandles::Erase(Handle handle) {
  // Backward-shift deletion: pull later entries of the probe run into the
  // hole when the hole lies between their home and their place.
  size_t hole = Locate(handle);
  for (size_t i = (hole + 1) & mask_; buckets_[i].handle != 0; i = (i + 1) & mask_) {
    const size_t home = Home(buckets_[i].handle);
    if (((i - home) & mask_) >= ((i - hole) & mask_)) {
      buckets_[hole] = buckets_[i];
      hole = i;
    }
  }
  buckets_[hole] = {};
  --size_;
  // Without memory for the smaller table, keep this one: it is only an economy.
  if (capacity() > kMinCapacity && 4 * size_ < capacity()) {
    try {
      Resize(capacity() / 2);
    } catch (const std::bad_alloc&) {
    }
  }
}

void HashedHandles::Resize(size_t capacity) {
  const size_t old_capacity = this->capacity();
  std::unique_ptr<Bucket[]> old = std::exchange(buckets_, std::make_unique<Bucket[]>(capacity));
  mask_ = capacity - 1;
  shift_ = 64 - (std::bit_width(mask_) - kRunBits);
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i].handle != 0) buckets_[Locate(old[i].handle)] = old[i];
  }
}

}  // namespace handles
