#include "handles/hashed_handles.h"

#include <bit>
#include <new>
#include <utility>

#include "handles/check.h"

namespace handles {

unsigned HashedHandles::ShiftFor(size_t capacity) { return 64 - (std::bit_width(capacity - 1) - kRunBits); }

size_t HashedHandles::Home(Handle handle, size_t capacity) {
  return HomeIn(handle, capacity - 1, ShiftFor(capacity));
}

HashedHandles::Buckets::Buckets(size_t capacity)
    : buckets_(capacity), mask_(capacity - 1), shift_(ShiftFor(capacity)) {}

// Backward-shift deletion: pull later entries of the probe run into the hole
// when the hole lies between their home and their place. Above a `floor`,
// probes run through the buckets from it to the end and around to it again,
// and so do distances.
size_t HashedHandles::Buckets::Remove(size_t hole, size_t floor) {
  const size_t span = capacity() - floor;
  const auto distance = [span](size_t from, size_t to) { return to >= from ? to - from : to + span - from; };
  buckets_[hole] = {};
  size_t reads = 1;
  // Each bucket is emptied as it is pulled back, so the walk ends at the
  // latest where it began, even in a drained array without a free bucket.
  for (size_t i = Next(hole, floor); buckets_[i].handle != 0; i = Next(i, floor), ++reads) {
    const size_t home = std::max(Home(buckets_[i].handle), floor);
    if (distance(home, i) >= distance(hole, i)) {
      buckets_[hole] = std::exchange(buckets_[i], {});
      hole = i;
    }
  }
  return reads;
}

void HashedHandles::Insert(Handle handle, Entry* entry) {
  PYZEL_DCHECK(handle >= 1 && Find(handle) == nullptr);
  MoveSome();
  const bool crowded = 4 * (size_ + 1) > 3 * table_.capacity();
  // The step outpaces the load: no resize falls due while one is under way.
  PYZEL_DCHECK(!crowded || !resizing());
  if (crowded && !resizing()) StartResize(table_ ? 2 * table_.capacity() : kMinCapacity);
  table_[table_.Locate(handle)] = {handle, entry};
  ++size_;
}

Entry* HashedHandles::Erase(Handle handle) noexcept {
  const Place place = PlaceOf(handle);
  if (place.in == nullptr) return nullptr;
  Entry* entry = (*place.in)[place.at].entry;
  reads_ += place.in->Remove(place.at, place.floor);
  --size_;
  MoveSome();
  const bool sparse = table_.capacity() > kMinCapacity && 4 * size_ < table_.capacity();
  PYZEL_DCHECK(!sparse || !resizing());
  if (sparse && !resizing()) {
    // Without memory for the smaller array, keep this one: it is only an economy.
    try {
      StartResize(table_.capacity() / 2);
    } catch (const std::bad_alloc&) {
    }
  }
  return entry;
}

void HashedHandles::Repoint(Handle handle, Entry* entry) {
  const Place place = PlaceOf(handle);
  PYZEL_DCHECK(place.in != nullptr);
  (*place.in)[place.at].entry = entry;
}

HashedHandles::Place HashedHandles::PlaceOf(Handle handle) {
  PYZEL_DCHECK(handle >= 1);  // 0 would match a free bucket
  if (table_) {
    const size_t at = table_.Locate(handle);
    if (table_[at].handle == handle) return {&table_, at, 0};
  }
  if (old_) {
    const size_t at = old_.Locate(handle, old_next_);
    if (at != Buckets::kNowhere && old_[at].handle == handle) return {&old_, at, old_next_};
  }
  return {};
}

void HashedHandles::StartResize(size_t capacity) {
  Buckets fresh(capacity);  // first, so that running out of memory changes nothing
  // A doubled array is due to move on only after a quarter of the old
  // capacity's changes (removals, down to a quarter of the new one), a
  // halved one after an eighth; with a margin of two.
  move_step_ = capacity > table_.capacity() ? kMoveStep / 2 : kMoveStep;
  old_ = std::exchange(table_, std::move(fresh));
  old_next_ = 0;
}

// Copies the handles of the next kMoveStep buckets of the old array to the
// new one; the buckets they leave are below the drain point, never read again.
void HashedHandles::MoveSome() noexcept {
  table_.BringInSome();
  if (!old_) return;
  const size_t end = std::min(old_.capacity(), old_next_ + move_step_);
  size_t reads = end - old_next_;  // a local: a bucket's handle may alias the member
  steps_ += reads;
  for (; old_next_ < end; ++old_next_) {
    const Bucket bucket = old_[old_next_];
    if (bucket.handle == 0) continue;
    PYZEL_DCHECK(table_.Find(bucket.handle) == nullptr);  // in one array only
    size_t place = table_.Home(bucket.handle);
    for (; table_[place].handle != 0; place = table_.Next(place)) ++reads;
    table_[place] = bucket;
  }
  reads_ += reads;
  if (old_.GiveBackBelow(old_next_) && old_next_ == old_.capacity()) old_ = {};
}

}  // namespace handles
