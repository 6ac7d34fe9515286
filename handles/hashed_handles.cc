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

Slot* HashedHandles::Find(Handle handle) const {
  if (!entries_) return nullptr;
  for (size_t i = Home(handle);; i = (i + 1) & mask_) {
    Entry& entry = entries_[i];
    if (entry.handle == handle) return &entry.slot;
    if (entry.handle == 0) return nullptr;
  }
}

void HashedHandles::Insert(Handle handle, Slot slot) {
  if (4 * (size_ + 1) > 3 * capacity()) Resize(capacity() ? 2 * capacity() : 64);
  size_t i = Home(handle);
  while (entries_[i].handle != 0) i = (i + 1) & mask_;
  entries_[i] = {handle, slot};
  ++size_;
}

Object* HashedHandles::Erase(Slot* slot) {
  Object* object = slot->object;
  // Backward-shift deletion: pull later entries of the probe run into the
  // hole when the hole lies between their home and their place.
  size_t hole = static_cast<size_t>(reinterpret_cast<char*>(slot) -
                                    reinterpret_cast<char*>(&entries_[0].slot)) / sizeof(Entry);
  for (size_t i = (hole + 1) & mask_; entries_[i].handle != 0; i = (i + 1) & mask_) {
    const size_t home = Home(entries_[i].handle);
    if (((i - home) & mask_) >= ((i - hole) & mask_)) {
      entries_[hole] = entries_[i];
      hole = i;
    }
  }
  entries_[hole] = {};
  --size_;
  // Give memory back as old handles go; halving at 1/8 load leaves room to
  // grow before the table doubles again. It is only an economy: without
  // memory for the smaller table, keep this one.
  if (capacity() > 64 && 8 * size_ < capacity()) {
    try {
      Resize(capacity() / 2);
    } catch (const std::bad_alloc&) {
    }
  }
  return object;
}

void HashedHandles::Resize(size_t capacity) {
  const size_t old_capacity = this->capacity();
  std::unique_ptr<Entry[]> old = std::exchange(entries_, std::make_unique<Entry[]>(capacity));
  mask_ = capacity - 1;
  shift_ = 64 - (std::bit_width(mask_) - kRunBits);
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i].handle == 0) continue;
    size_t j = Home(old[i].handle);
    while (entries_[j].handle != 0) j = (j + 1) & mask_;
    entries_[j] = old[i];
  }
}

}  // namespace handles
