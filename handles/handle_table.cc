#include "handles/handle_table.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace handles {

Entry* HandleTable::Insert(Handle handle, Object object) {
  if (!Reaches(handle) || Sparse()) [[unlikely]] MakeRoomFor(handle);
  Entry* entry = pool_.New(handle, std::move(object));
  RingSlot(handle) = entry;
  ++ring_live_;
  return entry;
}

Object HandleTable::Erase(Handle handle) {
  Entry* entry;
  if (handle < base_) {
    entry = older_.Find(handle);
    older_.Erase(handle);
  } else {
    entry = std::exchange(RingSlot(handle), nullptr);
    --ring_live_;
  }
  Object object = pool_.Delete(entry);
  pool_.GiveBackSpace([this](Handle moved, Entry* to) {
    if (moved < base_) older_.Repoint(moved, to);
    else RingSlot(moved) = to;
  });
  return object;
}

// A crowded ring doubles and keeps every handle; any other ring is refitted.
void HandleTable::MakeRoomFor(Handle handle) {
  if (!ring_) return Resize(kMinRing, handle);
  if (!Reaches(handle) && 4 * ring_live_ >= 3 * ring_size()) return Resize(2 * ring_size(), base_);
  Refit(handle);
}

// Keeps the newest half of the ring's reach, passing older live handles to the
// hash table, then sizes the ring for twice the live handles it kept, until
// the size holds.
void HandleTable::Refit(Handle handle) {
  size_t size = ring_size();
  for (;;) {
    MoveBase(std::max(base_, handle + 1 - static_cast<Handle>(size / 2)));
    const size_t fitting = std::max(kMinRing, std::bit_ceil(2 * ring_live_));
    if (fitting == size) break;
    size = fitting;
  }
  if (size != ring_size()) Resize(size, base_);
}

void HandleTable::MoveBase(Handle base) {
  for (; base_ < base; ++base_) {
    Entry*& slot = RingSlot(base_);
    if (slot == nullptr) continue;
    older_.Insert(base_, slot);  // first, so that running out of memory loses nothing
    slot = nullptr;
    --ring_live_;
  }
}

// Re-places the ring's handles, all from `base` on, in a ring of `size` slots.
void HandleTable::Resize(size_t size, Handle base) {
  std::unique_ptr<Entry*[]> old = std::exchange(ring_, std::make_unique<Entry*[]>(size));
  const size_t old_mask = std::exchange(ring_mask_, size - 1);
  const Handle old_base = std::exchange(base_, base);
  for (size_t i = 0; old && i <= old_mask; ++i) {
    const Handle handle = old_base + static_cast<Handle>(i);
    if (Entry* entry = old[static_cast<uint64_t>(handle) & old_mask]) RingSlot(handle) = entry;
  }
}

}  // namespace handles
