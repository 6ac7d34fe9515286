// ZeroArray: a fixed-size array that starts as zero bytes, for the tables'
// large arrays.
//
// A large array maps pages of its own, which the kernel zeroes as they come
// into use: making one costs the same at any size. Its owner brings the pages
// in ahead of use, 256 KiB a call, which costs a small part of what a page
// fault for each page would; an array being emptied unmaps its front in
// pieces of 1 MiB, one piece a call. So no single call zeroes or frees a
// large array, and only a few calls in thousands do either. Small arrays
// come from the allocator.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace handles {

template <class T>
class ZeroArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ZeroArray() = default;
  /// `size` elements of zero bytes; throws std::bad_alloc without memory.
  explicit ZeroArray(size_t size) : size_(size), mapped_(size * sizeof(T) >= kMapFrom) {
    void* data = mapped_ ? mmap(nullptr, size * sizeof(T), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                         : std::calloc(size, sizeof(T));
    if (data == (mapped_ ? MAP_FAILED : nullptr)) throw std::bad_alloc();
    data_ = static_cast<T*>(data);
    brought_in_ = mapped_ ? 0 : size * sizeof(T);
  }
  ZeroArray(ZeroArray&& other) noexcept { Swap(other); }
  ZeroArray& operator=(ZeroArray&& other) noexcept {
    ZeroArray(std::move(other)).Swap(*this);
    return *this;
  }
  ~ZeroArray() {
    if (mapped_) munmap(data_ + first_held_, (size_ - first_held_) * sizeof(T));
    else std::free(data_);
  }

  T& operator[](size_t i) const { return data_[i]; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  bool brought_in() const { return brought_in_ == size_ * sizeof(T); }
  /// The bytes still held: all but those given back.
  size_t bytes() const { return (size_ - first_held_) * sizeof(T); }

  /// Brings the next piece of pages into memory, if any is left.
  void BringInSome() {
    if (brought_in()) return;
    const size_t piece = std::min(kBringInPiece, size_ * sizeof(T) - brought_in_);
    // Without this advice (before Linux 5.14) pages come in as first touched.
    madvise(reinterpret_cast<char*>(data_) + brought_in_, piece, MADV_POPULATE_WRITE);
    brought_in_ += piece;
  }

  /// Gives back the memory of the next whole piece below element `end`, if
  /// any, which must not be read again; true when no whole piece below `end`
  /// is left.
  bool GiveBackBelow(size_t end) {
    static_assert(kPiece % sizeof(T) == 0);
    constexpr size_t kPieceSize = kPiece / sizeof(T);
    if (!mapped_ || end < first_held_ + kPieceSize) return true;
    munmap(data_ + first_held_, kPiece);  // unmapping costs a part of what dropping pages in place does
    first_held_ += kPieceSize;
    return end < first_held_ + kPieceSize;
  }

 private:
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker scans the allocator's memory, not pages mapped apart,
  // and would miss the objects that only the tables point at.
  static constexpr size_t kMapFrom = SIZE_MAX;
#else
  static constexpr size_t kMapFrom = 16 << 10;
#endif
  static constexpr size_t kPiece = 1 << 20;
  static constexpr size_t kBringInPiece = 256 << 10;

  void Swap(ZeroArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    std::swap(first_held_, other.first_held_);
    std::swap(brought_in_, other.brought_in_);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  size_t first_held_ = 0;  ///< the elements before, in whole pieces, are given back
  size_t brought_in_ = 0;  ///< bytes from the front
};

}  // namespace handles
