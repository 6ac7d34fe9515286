// EntryPool: the storage of the registry's entries, reused as handles come
// and go, and given back when most of it lies free.
//
// Taking and giving back an entry is a few instructions under the registry's
// lock, where the general allocator would be called for every registration
// and every release. When fewer than a quarter of the slots are in use, the
// live entries move together into one new block sized for twice their number
// and the old blocks are freed; whoever points at an entry is told where it
// went. That move costs time in proportion to the slots, which the releases
// that emptied them pay for, so a release stays constant time amortised.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "handles/object.h"

namespace handles {

using Handle = int64_t;

/// A live handle's state.
struct Entry {
  Object object;      ///< the registered object
  int64_t count = 0;  ///< the reference count, never below 0
};

class EntryPool {
 public:
  /// A new entry for `handle` holding `object`, count 0. Running out of
  /// memory throws std::bad_alloc and changes nothing.
  Entry* New(Handle handle, Object object) {
    if (free_ == nullptr) AddBlock(next_block_);
    Slot* slot = std::exchange(free_, free_->next_free);
    slot->handle = handle;
    slot->object = std::move(object);
    slot->count = 0;
    ++live_;
    return slot;
  }

  /// Frees `entry` and hands its object back, to be destroyed by the caller
  /// outside the lock.
  Object Delete(Entry* entry) {
    auto* slot = static_cast<Slot*>(entry);
    slot->handle = 0;
    slot->next_free = free_;
    free_ = slot;
    --live_;
    return std::move(slot->object);
  }

  /// When most slots are free, moves the live entries into one new block and
  /// frees the rest, calling `moved(handle, entry)` with each entry's new
  /// place. Only an economy: without memory for the new block, nothing moves.
  template <class Moved>
  void GiveBackSpace(Moved moved) {
    if (capacity_ <= kFirstBlock || 4 * live_ >= capacity_) return;
    const size_t size = std::max(kFirstBlock, 2 * live_);
    std::vector<Block> fresh;
    try {
      fresh.push_back({std::make_unique<Slot[]>(size), size});
    } catch (const std::bad_alloc&) {
      return;
    }
    const std::vector<Block> old = std::exchange(blocks_, std::move(fresh));
    Slot* to = blocks_[0].slots.get();
    for (const Block& block : old) {
      for (Slot* from = block.slots.get(); from != block.slots.get() + block.size; ++from) {
        if (from->handle == 0) continue;
        to->handle = from->handle;
        to->object = std::move(from->object);
        to->count = from->count;
        moved(to->handle, static_cast<Entry*>(to));
        ++to;
      }
    }
    free_ = Chain(to, blocks_[0].slots.get() + size, nullptr);
    capacity_ = size;
    next_block_ = std::clamp(size, kFirstBlock, kLargestBlock);
  }

  size_t bytes() const { return capacity_ * sizeof(Slot); }

 private:
  static constexpr size_t kFirstBlock = 64;
  static constexpr size_t kLargestBlock = 4096;

  struct Slot : Entry {
    Handle handle = 0;           ///< the live handle; 0 while free
    Slot* next_free = nullptr;   ///< the next free slot, while free
  };
  struct Block {
    std::unique_ptr<Slot[]> slots;
    size_t size;
  };

  void AddBlock(size_t size) {
    blocks_.reserve(blocks_.size() + 1);  // first, so that a failure leaves no orphan block
    auto slots = std::make_unique<Slot[]>(size);
    free_ = Chain(slots.get(), slots.get() + size, free_);
    blocks_.push_back({std::move(slots), size});
    capacity_ += size;
    next_block_ = std::min(2 * next_block_, kLargestBlock);
  }

  // Links the slots [first, last) into a free list that goes on with `rest`.
  static Slot* Chain(Slot* first, Slot* last, Slot* rest) {
    for (Slot* slot = last; slot != first;) {
      (--slot)->next_free = rest;
      rest = slot;
    }
    return rest;
  }

  std::vector<Block> blocks_;
  Slot* free_ = nullptr;
  size_t capacity_ = 0;  ///< slots in all blocks
  size_t live_ = 0;      ///< slots in use
  size_t next_block_ = kFirstBlock;
};

}  // namespace handles
