// Object blocks: the memory of the objects the binding makes to register (a
// new list or record, a sub-list), reused without a trip through malloc.
//
// Most such objects are released soon after they are made, so each thread
// keeps a few freed blocks of each size for its next objects: taking or giving
// back one is a handful of instructions, where malloc and free cost ten times
// that. A block freed on another thread simply joins that thread's blocks. A
// thread gives its blocks back when it ends. The sanitizers see every object
// through malloc, so their builds keep no blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace pyzel {

namespace blocks {

inline constexpr size_t kSizes[] = {64, 128, 256, 512};
inline constexpr size_t kClasses = std::size(kSizes);
inline constexpr unsigned kKeptPerClass = 32;

// The smallest class that holds `size` bytes; kClasses when none does.
constexpr size_t ClassOf(size_t size) {
  size_t c = 0;
  while (c < kClasses && kSizes[c] < size) ++c;
  return c;
}

struct FreeBlock {
  FreeBlock* next;
};

// A thread's kept blocks. Plain data, so that reaching it costs no
// initialisation test; `Adopt` arranges for it to be emptied at thread exit.
struct ThreadBlocks {
  FreeBlock* kept[kClasses];
  unsigned count[kClasses];
  bool adopted;  ///< emptied at thread exit from now on
  bool closed;   ///< the thread is ending: keep nothing more
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kKeepBlocks = false;
#else
inline constexpr bool kKeepBlocks = true;
#endif

// Initial-exec: reached at a fixed offset from the thread pointer, with no
// call; the few bytes fit the room the loader keeps for modules loaded late.
[[gnu::tls_model("initial-exec")]] inline constinit thread_local ThreadBlocks mine_blocks{};

inline ThreadBlocks& Mine() noexcept { return mine_blocks; }
/// Registers the calling thread's blocks to be given back when it ends.
/// False when that cannot be arranged: nothing may be kept then.
bool Adopt(ThreadBlocks& mine) noexcept;

template <size_t Class>
void* Take() {
  if constexpr (kKeepBlocks) {
    ThreadBlocks& mine = Mine();
    if (FreeBlock* block = mine.kept[Class]) {
      mine.kept[Class] = block->next;
      --mine.count[Class];
      return block;
    }
  }
  return ::operator new(kSizes[Class]);
}

template <size_t Class>
void GiveBack(void* memory) noexcept {
  if constexpr (kKeepBlocks) {
    ThreadBlocks& mine = Mine();
    if (mine.count[Class] < kKeptPerClass && !mine.closed && (mine.adopted || Adopt(mine))) {
      mine.kept[Class] = new (memory) FreeBlock{mine.kept[Class]};
      ++mine.count[Class];
      return;
    }
  }
  ::operator delete(memory, kSizes[Class]);
}

}  // namespace blocks

/// An allocator of single objects from the kept blocks.
template <class T>
struct BlockAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using value_type = T;

  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    constexpr size_t kClass = blocks::ClassOf(sizeof(T));
    if (n != 1 || kClass == blocks::kClasses) return std::allocator<T>().allocate(n);
    return static_cast<T*>(blocks::Take<kClass>());
  }
  void deallocate(T* object, size_t n) noexcept {
    constexpr size_t kClass = blocks::ClassOf(sizeof(T));
    if (n != 1 || kClass == blocks::kClasses) return std::allocator<T>().deallocate(object, n);
    blocks::GiveBack<kClass>(object);
  }

  template <class U>
  friend bool operator==(const BlockAllocator&, const BlockAllocator<U>&) noexcept {
    return true;
  }
};

/// A new object to register, in a kept block.
template <class T, class... Args>
std::shared_ptr<T> MakeObject(Args&&... args) {
  return std::allocate_shared<T>(BlockAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace pyzel
