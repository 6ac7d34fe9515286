#include "handles/handle_table.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "handles/check.h"

namespace handles {

Entry* HandleTable::Insert(Handle handle, Object object) {
  PYZEL_DCHECK(handle > last_);
  if (busy_ || Due(handle)) [[unlikely]] Prepare(handle);
  Entry* entry = pool_.New(handle, std::move(object));
  PYZEL_DCHECK(RingSlot(handle) == nullptr);
  RingSlot(handle) = entry;
  ++ring_live_;
  last_ = handle;
  return entry;
}

// Takes the next steps of the moves under way, then makes the ring reach
// `handle`, or shrinks it when sparse. Busy until it ends, so that the next
// addition takes up what running out of memory cut short.
void HandleTable::Prepare(Handle handle) {
  busy_ = true;
  if (old_ring_) DrainSome();
  if (older_.resizing()) older_.MoveSome();  // ends even while no handle moves there
  if (base_ < slide_target_) SlideTo(std::min(slide_target_, base_ + static_cast<Handle>(kSlideSlots)), kRingStep);
  if (Due(handle)) MakeRoomFor(handle);
  ring_.BringInSome();
  pool_.MoveSome([this](Handle moved, Entry* to) { Repoint(moved, to); });
  busy_ = moving() || !ring_.brought_in();
}

Object HandleTable::Erase(Handle handle) noexcept {
  PYZEL_DCHECK(Find(handle) != nullptr);
  Entry* entry;
  if (Reaches(handle) && RingSlot(handle) != nullptr) {
    entry = std::exchange(RingSlot(handle), nullptr);
    --ring_live_;
  } else if (handle < base_ && (entry = older_.Erase(handle)) != nullptr) {
    busy_ = busy_ || older_.resizing();
  } else {
    entry = std::exchange(old_ring_[OldPosition(handle)], nullptr);
    --old_ring_live_;
  }
  Object object = pool_.Delete(entry);
  if (pool_.HasMoves()) [[unlikely]] {
    pool_.MoveSome([this](Handle moved, Entry* to) { Repoint(moved, to); });
    busy_ = true;  // the next addition looks again
  }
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
// keep only the newest half of its reach, a few slots an addition.
void HandleTable::MakeRoomFor(Handle handle) {
  if (!ring_) {
    SetRing(ZeroArray<Entry*>(kMinRing));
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
  old_ring_ = std::move(ring_);
  SetRing(std::move(fresh));
  old_ring_live_ = std::exchange(ring_live_, 0);
  base_ = base;
  slide_target_ = base;
}

void HandleTable::SetRing(ZeroArray<Entry*> ring) {
  ring_ = std::move(ring);
  sparse_below_ = ring_size() > kMinRing ? ring_size() / 8 : 0;
}

// Moves the window's start on to `base`, passing the live handles that fall
// out of it to the hash table, and stops short before passing more than
// `most_passed`. Past one lap every slot has been looked at; in an empty
// ring, none needs to be.
void HandleTable::SlideTo(Handle base, size_t most_passed) {
  if (ring_live_ == 0) base_ = std::max(base_, base);
  const Handle end = std::min(base, base_ + static_cast<Handle>(ring_size()));
  for (; base_ < end; ++base_) {
    Entry*& slot = RingSlot(base_);
    if (slot != nullptr) {
      if (most_passed-- == 0) return;
      older_.Insert(base_, slot);  // first, so that running out of memory loses nothing
      slot = nullptr;
      --ring_live_;
    }
    ++ring_steps_;
  }
  base_ = std::max(base_, base);
}

// Moves the handles of the next kSlideSlots slots of the old ring, kRingStep
// at most, to where they now belong: the ring from base_ on, the hash table
// below. Once none is left, what remains is only given back.
void HandleTable::DrainSome() {
  const size_t mask = old_ring_.size() - 1;
  if (old_ring_live_ == 0) old_next_ = old_ring_.size();
  const size_t end = std::min(old_ring_.size(), old_next_ + kSlideSlots);
  for (size_t moved = 0; old_next_ < end && moved < kRingStep; ++old_next_) {
    ++ring_steps_;
    Entry*& slot = old_ring_[old_next_];
    if (slot == nullptr) continue;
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
    ++moved;
  }
  if (old_ring_.GiveBackBelow(old_next_) && old_next_ == old_ring_.size()) {
    old_ring_ = {};
    old_span_ = 0;
  }
}

}  // namespace handles
