#include "handles/handle_table.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "handles/check.h"

namespace handles {

Entry* HandleTable::Insert(Handle handle, Object object) {
  PYZEL_DCHECK(handle > last_);
  if (old_ring_) [[unlikely]] DrainSome();
  if (older_.resizing()) [[unlikely]] older_.MoveSome();  // ends even while no handle moves there
  if (base_ < slide_target_) [[unlikely]] SlideTo(std::min(slide_target_, base_ + static_cast<Handle>(kRingStep)));
  if (!Reaches(handle) || Sparse()) [[unlikely]] MakeRoomFor(handle);
  pool_.MoveSome([this](Handle moved, Entry* to) { Repoint(moved, to); });
  Entry* entry = pool_.New(handle, std::move(object));
  ring_.BringInSome();
  PYZEL_DCHECK(RingSlot(handle) == nullptr);
  RingSlot(handle) = entry;
  ++ring_live_;
  last_ = handle;
  return entry;
}

Object HandleTable::Erase(Handle handle) noexcept {
  PYZEL_DCHECK(Find(handle) != nullptr);
  Entry* entry;
  if (InOldRing(handle)) {
    entry = std::exchange(old_ring_[OldPosition(handle)], nullptr);
    --old_ring_live_;
  } else if (handle < base_) {
    entry = older_.Find(handle);
    older_.Erase(handle);
  } else {
    entry = std::exchange(RingSlot(handle), nullptr);
    --ring_live_;
  }
  Object object = pool_.Delete(entry);
  pool_.MoveSome([this](Handle moved, Entry* to) { Repoint(moved, to); });
  return object;
}

// Points the live `handle` at its entry's new place.
void HandleTable::Repoint(Handle handle, Entry* entry) {
  if (InOldRing(handle)) old_ring_[OldPosition(handle)] = entry;
  else if (handle >= base_) RingSlot(handle) = entry;
  else older_.Repoint(handle, entry);
}

// A crowded ring doubles and a sparse one shrinks, unless the old ring of
// the last change is still being emptied. A ring that does not reach
// `handle` after that slides on at once as far as needed, and then on to
// keep only the newest half of its reach, kRingStep slots an addition.
void HandleTable::MakeRoomFor(Handle handle) {
  if (!ring_) {
    ring_ = ZeroArray<Entry*>(kMinRing);
    base_ = handle;
    return;
  }
  const size_t size = ring_size();
  if (!old_ring_) {
    if (!Reaches(handle) && 4 * ring_live_ >= 3 * size) {
      Replace(2 * size, base_);
    } else if (Sparse()) {
      const size_t fitting = std::max(kMinRing, std::bit_ceil(2 * ring_live_));
      Replace(fitting, std::max(base_, handle + 1 - static_cast<Handle>(fitting / 2)));
    }
  }
  if (Reaches(handle)) return;
  slide_target_ = handle + 1 - static_cast<Handle>(ring_size() / 2);
  SlideTo(handle + 1 - static_cast<Handle>(ring_size()));
}

// Starts a ring of `size` slots for the handles from `base` on; the present
// ring becomes the old ring, which later additions empty.
void HandleTable::Replace(size_t size, Handle base) {
  PYZEL_DCHECK(!old_ring_ && base >= base_);
  ZeroArray<Entry*> fresh(size);  // first, so that running out of memory changes nothing
  old_first_ = base_;
  old_span_ = static_cast<uint64_t>(last_ + 1 - base_);
  old_next_ = 0;
  old_ring_ = std::exchange(ring_, std::move(fresh));
  old_ring_live_ = std::exchange(ring_live_, 0);
  base_ = base;
  slide_target_ = base;
}

// Moves the window's start on to `base`, passing the live handles that fall
// out of it to the hash table. Past one lap every slot has been looked at.
void HandleTable::SlideTo(Handle base) {
  const Handle end = std::min(base, base_ + static_cast<Handle>(ring_size()));
  for (; base_ < end; ++base_) {
    ++ring_steps_;
    Entry*& slot = RingSlot(base_);
    if (slot == nullptr) continue;
    older_.Insert(base_, slot);  // first, so that running out of memory loses nothing
    slot = nullptr;
    --ring_live_;
  }
  base_ = std::max(base_, base);
}

// Moves the handles of the next kRingStep slots of the old ring to where
// they now belong: the ring from base_ on, the hash table below.
void HandleTable::DrainSome() {
  const size_t mask = old_ring_.size() - 1;
  for (size_t step = 0; step < kRingStep && old_ring_; ++step) {
    ++ring_steps_;
    Entry*& slot = old_ring_[old_next_];
    if (slot != nullptr) {
      const Handle handle = old_first_ + static_cast<Handle>((old_next_ - static_cast<uint64_t>(old_first_)) & mask);
      if (handle < base_) {
        older_.Insert(handle, slot);  // first, so that running out of memory loses nothing
      } else {
        PYZEL_DCHECK(Reaches(handle) && RingSlot(handle) == nullptr);
        RingSlot(handle) = slot;
        ++ring_live_;
      }
      slot = nullptr;
      --old_ring_live_;
    }
    old_ring_.GiveBackBelow(old_next_);
    if (++old_next_ == old_ring_.size()) {
      old_ring_ = {};
      old_span_ = 0;
    }
  }
}

}  // namespace handles
