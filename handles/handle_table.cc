#include "handles/handle_table.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace handles {

Slot* HandleTable::Find(Handle handle) const {
  if (handle < base_) return older_.Find(handle);
  if (!Reaches(handle)) return nullptr;
  Slot& slot = RingSlot(handle);
  return slot.object ? &slot : nullptr;
}

void HandleTable::Insert(Handle handle, Object* object) {
  while (!Reaches(handle)) MakeRoomFor(handle);
  RingSlot(handle) = {0, object};
  ++ring_live_;
}

Object* HandleTable::Erase(Slot* slot) {
  const bool in_ring = ring_ && slot >= ring_.get() && slot < ring_.get() + ring_size();
  if (!in_ring) return older_.Erase(slot);
  --ring_live_;
  return std::exchange(*slot, {}).object;
}

// A crowded ring doubles and keeps every handle. Otherwise the ring moves on:
// it keeps the newest half of its reach, passing older live handles to the
// hash table, and is then sized for twice the live handles it kept, so that
// it moves once per half of its size.
void HandleTable::MakeRoomFor(Handle handle) {
  if (!ring_) return Resize(kMinRing, handle);
  if (4 * ring_live_ >= 3 * ring_size()) return Resize(2 * ring_size(), base_);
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
    Slot& slot = RingSlot(base_);
    if (slot.object == nullptr) continue;
    older_.Insert(base_, slot);  // first, so that running out of memory loses nothing
    slot = {};
    --ring_live_;
  }
}

// Re-places the ring's handles, all from `base` on, in a ring of `size` slots.
void HandleTable::Resize(size_t size, Handle base) {
  std::unique_ptr<Slot[]> old = std::exchange(ring_, std::make_unique<Slot[]>(size));
  const size_t old_mask = std::exchange(ring_mask_, size - 1);
  const Handle old_base = std::exchange(base_, base);
  for (size_t i = 0; old && i <= old_mask; ++i) {
    const Handle handle = old_base + static_cast<Handle>(i);
    const Slot& slot = old[static_cast<uint64_t>(handle) & old_mask];
    if (slot.object != nullptr) RingSlot(handle) = slot;
  }
}

}  // namespace handles
