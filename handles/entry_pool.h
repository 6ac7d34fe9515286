// EntryPool: the storage of the registry's entries, reused as handles come
// and go, and given back when most of it lies free.
//
// Taking and giving back an entry is a few instructions under the registry's
// lock, where the general allocator would be called for every registration
// and every release. Each block keeps its own free slots, and a live slot
// knows its block. When fewer than a quarter of the slots are in use, the
// blocks of that time are emptied: from then on, entries are taken from new
// blocks only, and each later change moves the next kMoveStep slots' worth of
// live entries out of the old blocks, freeing each old block once passed;
// whoever points at an entry is told where it went. So memory follows the
// live entries down, and no change pays for more than a few moves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "handles/check.h"
#include "handles/object.h"
#include "handles/zero_array.h"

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
    Slot* slot = Take();
    slot->handle = handle;
    slot->object = std::move(object);
    slot->count = 0;
    ++live_;
    return slot;
  }

  /// Frees `entry` and hands its object back, to be destroyed by the caller
  /// outside the lock.
  Object Delete(Entry* entry) noexcept {
    auto* slot = static_cast<Slot*>(entry);
    PYZEL_DCHECK(slot->handle != 0);
    Block* block = slot->block;
    slot->handle = 0;  // an old block's scan passes it by
    --block->live;
    --live_;
    Object object = std::move(slot->object);
    if (block->generation != generation_) return object;
    slot->next_free = std::exchange(block->free, slot);
    // The next entry is taken from here, while the slot is still in the cache.
    if (block != current_) {
      if (current_ != nullptr && current_->free != nullptr && !current_->listed) {
        current_->listed = true;
        roomy_.push_back(current_);  // never grows: reserved for every block
      }
      current_ = block;
    }
    return object;
  }

  /// One step of emptying old blocks, started when most slots are free:
  /// calls `moved(handle, entry)` with each moved entry's new place. Only an
  /// economy: without memory for a new block, the step is left for later.
  template <class Moved>
  void MoveSome(Moved moved) noexcept {
    if (!HasMoves()) return;
    if (old_blocks_.empty()) StartEmptying();
    for (size_t step = 0; step < kMoveStep && !old_blocks_.empty(); ++step) {
      ++steps_;
      Block& block = *old_blocks_.back();
      if (block.live > 0) {
        Slot& from = block.slots[old_next_];
        if (from.handle != 0 && !MoveOut(from, moved)) return;
        if (++old_next_ < block.size) continue;
      }
      const size_t freed = block.size;
      old_blocks_.pop_back();
      old_next_ = 0;
      SetCapacity(capacity_ - freed);
      return;  // one block unmapped a call: unmapping is what takes time
    }
  }

  size_t bytes() const { return capacity_ * sizeof(Slot); }
  /// Whether MoveSome has work: old blocks being emptied, or fewer than a
  /// quarter of the slots in use, when it starts emptying them.
  bool HasMoves() const { return live_ < moves_below_; }
  /// Whether old blocks are being emptied.
  bool emptying() const { return !old_blocks_.empty(); }
  /// The slots looked at by emptying so far: each change looks at kMoveStep at most.
  size_t steps() const { return steps_; }

  static constexpr size_t kMoveStep = 8;

 private:
  static constexpr size_t kFirstBlock = 64;
  static constexpr size_t kLargestBlock = 4096;  // 192 KiB, brought in within one call

  struct Block;
  struct Slot : Entry {
    Handle handle = 0;  ///< the live handle; 0 while free
    union {
      Slot* next_free;  ///< the next free slot of the block, while free
      Block* block;     ///< the slot's block, while live
    };
  };
  struct alignas(Slot) SlotBytes {
    unsigned char bytes[sizeof(Slot)];
  };
  // Its memory all brought in at once: a cheap call, where touching a page
  // at a time would fault on each.
  struct Block {
    explicit Block(size_t size) : storage(size), slots(reinterpret_cast<Slot*>(&storage[0])), size(size) {
      while (!storage.brought_in()) storage.BringInSome();
      std::uninitialized_value_construct_n(slots, size);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { std::destroy_n(slots, size); }

    ZeroArray<SlotBytes> storage;
    Slot* slots;
    size_t size;
    size_t live = 0;
    Slot* free = nullptr;
    uint64_t generation = 0;  ///< older than the pool's while being emptied
    bool listed = false;      ///< in roomy_, once at most
  };

  // A free slot of the current block, after a block with room or a new one.
  [[gnu::always_inline]] Slot* Take() {
    if (current_ == nullptr || current_->free == nullptr) [[unlikely]] FindRoom();
    Slot* slot = std::exchange(current_->free, current_->free->next_free);
    slot->block = current_;
    ++current_->live;
    return slot;
  }

  // Makes current_ a block with a free slot: one with room, or a new one.
  [[gnu::noinline]] void FindRoom() {
    while (current_ == nullptr || current_->free == nullptr) {
      if (roomy_.empty()) return AddBlock(next_block_);
      current_ = roomy_.back();
      current_->listed = false;
      roomy_.pop_back();
    }
  }

  template <class Moved>
  bool MoveOut(Slot& from, Moved& moved) noexcept {
    Slot* to;
    try {
      to = Take();
    } catch (const std::bad_alloc&) {
      return false;
    }
    to->handle = std::exchange(from.handle, 0);
    to->object = std::move(from.object);
    to->count = from.count;
    --from.block->live;
    moved(to->handle, static_cast<Entry*>(to));
    return true;
  }

  // Sets capacity_, and moves_below_ after it and the blocks being emptied.
  void SetCapacity(size_t capacity) {
    capacity_ = capacity;
    moves_below_ = emptying() ? SIZE_MAX : capacity_ > kFirstBlock ? (capacity_ + 3) / 4 : 0;
  }

  void StartEmptying() {
    old_blocks_ = std::move(blocks_);
    SetCapacity(capacity_);  // emptying now
    blocks_.clear();  // moved from: valid, now certainly empty
    roomy_.clear();
    current_ = nullptr;
    ++generation_;
    old_next_ = 0;
    next_block_ = kFirstBlock;
  }

  void AddBlock(size_t size) {
    // First, so that a failure leaves no orphan block and Delete never allocates.
    blocks_.reserve(blocks_.size() + 1);
    roomy_.reserve(blocks_.size() + 1);
    auto block = std::make_unique<Block>(size);
    block->generation = generation_;
    for (size_t i = size; i-- > 0;) block->slots[i].next_free = std::exchange(block->free, &block->slots[i]);
    current_ = block.get();
    blocks_.push_back(std::move(block));
    SetCapacity(capacity_ + size);
    next_block_ = std::min(2 * next_block_, kLargestBlock);
  }

  std::vector<std::unique_ptr<Block>> blocks_;      // of the current generation
  std::vector<Block*> roomy_;                       // blocks_ with free slots, some current_
  Block* current_ = nullptr;                        // where entries are taken from
  std::vector<std::unique_ptr<Block>> old_blocks_;  // being emptied, the last first
  size_t old_next_ = 0;                             // the next slot of the last old block
  uint64_t generation_ = 0;
  size_t capacity_ = 0;  ///< slots in all blocks
  size_t moves_below_ = 0;  ///< while emptying, all; else a quarter of capacity_, rounded up, past the first block
  size_t live_ = 0;      ///< slots in use
  size_t next_block_ = kFirstBlock;
  size_t steps_ = 0;
};

}  // namespace handles
