// HandleTable: every live handle with its count and object.
//
// Handles are issued in sequence and most are released soon after, so recent
// handles sit in a ring indexed by the handle itself: registering, finding and
// releasing them needs no hashing and stays within a few cache lines, however
// many handles are live. When the ring has to move on past handles that are
// still live, they go to a hash table of older handles. The ring doubles when
// it is three quarters full and is otherwise sized for twice its live handles,
// so it holds at most 64 bytes per live handle, as the hash table does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "handles/hashed_handles.h"
#include "handles/object.h"

namespace handles {

class HandleTable {
 public:
  Slot* Find(Handle handle) const;
  // Adds `handle`, greater than every handle added before, with count 0.
  void Insert(Handle handle, Object* object);
  // Removes the handle whose slot `slot` is, and hands its object back.
  Object* Erase(Slot* slot);

  size_t size() const { return ring_live_ + older_.size(); }
  size_t bytes() const { return ring_size() * sizeof(Slot) + older_.bytes(); }

 private:
  static constexpr size_t kMinRing = 256;

  size_t ring_size() const { return ring_ ? ring_mask_ + 1 : 0; }
  Slot& RingSlot(Handle handle) const { return ring_[static_cast<uint64_t>(handle) & ring_mask_]; }
  bool Reaches(Handle handle) const { return static_cast<uint64_t>(handle - base_) < ring_size(); }
  void MakeRoomFor(Handle handle);
  void MoveBase(Handle base);
  void Resize(size_t size, Handle base);

  std::unique_ptr<Slot[]> ring_;  // handle h in RingSlot(h), for h from base_ on
  size_t ring_mask_ = 0;
  Handle base_ = 1;               // the oldest handle the ring holds
  size_t ring_live_ = 0;
  HashedHandles older_;           // live handles below base_
};

}  // namespace handles
