#include "handles/handle_table.h"

#include <bit>
#include <utility>

namespace handles {

HandleTable::~HandleTable() {
  for (size_t i = 0; i < capacity(); ++i) delete entries_[i].object;
}

size_t HandleTable::Home(Handle handle) const {
  const auto h = static_cast<uint64_t>(handle);
  const uint64_t run = (h >> kRunBits) * 0x9E3779B97F4A7C15u >> shift_;
  return (run << kRunBits | (h & ((1u << kRunBits) - 1))) & mask_;
}

HandleTable::Entry* HandleTable::Find(Handle handle) const {
  if (!entries_) return nullptr;
  for (size_t i = Home(handle);; i = (i + 1) & mask_) {
    Entry& entry = entries_[i];
    if (entry.handle == handle) return &entry;
    if (entry.handle == 0) return nullptr;
  }
}

void HandleTable::Insert(Handle handle, Object* object) {
  if (4 * (size_ + 1) > 3 * capacity()) Resize(capacity() ? 2 * capacity() : 64);
  size_t i = Home(handle);
  while (entries_[i].handle != 0) i = (i + 1) & mask_;
  entries_[i] = {handle, 0, object};
  ++size_;
}

Object* HandleTable::Erase(Entry* entry) {
  Object* object = entry->object;
  // Backward-shift deletion: pull later entries of the probe run into the
  // hole when the hole lies between their home and their slot.
  size_t hole = static_cast<size_t>(entry - entries_.get());
  for (size_t i = (hole + 1) & mask_; entries_[i].handle != 0; i = (i + 1) & mask_) {
    const size_t home = Home(entries_[i].handle);
    if (((i - home) & mask_) >= ((i - hole) & mask_)) {
      entries_[hole] = entries_[i];
      hole = i;
    }
  }
  entries_[hole] = {};
  --size_;
  return object;
}

void HandleTable::Resize(size_t capacity) {
  std::unique_ptr<Entry[]> old = std::exchange(entries_, std::make_unique<Entry[]>(capacity));
  const size_t old_capacity = mask_ ? mask_ + 1 : 0;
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
