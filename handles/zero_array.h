// ZeroArray: a fixed-size array that starts as zero bytes, for the tables'
// large arrays.
//
// A large array maps pages of its own, which the kernel zeroes the first time
// each is touched: making one costs the same at any size, and the zeroing is
// spread over the calls that first use each page. An array being emptied
// gives its memory back from the front in pieces of 1 MiB, one piece a call,
// so that no single call frees it all. Small arrays come from the allocator.
#pragma once

#include <sys/mman.h>

#include <cstddef>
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
  }
  ZeroArray(ZeroArray&& other) noexcept { Swap(other); }
  ZeroArray& operator=(ZeroArray&& other) noexcept {
    ZeroArray(std::move(other)).Swap(*this);
    return *this;
  }
  ~ZeroArray() {
    if (mapped_) munmap(data_, size_ * sizeof(T));
    else std::free(data_);
  }

  T& operator[](size_t i) const { return data_[i]; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  /// The bytes still held: all but those given back.
  size_t bytes() const { return size_ * sizeof(T) - given_back_; }

  /// Gives back the memory of the next whole piece below element `end`, if
  /// any. Elements given back read as zero; the caller no longer needs them.
  void GiveBackBelow(size_t end) {
    if (!mapped_ || end * sizeof(T) < given_back_ + kPiece) return;
    madvise(reinterpret_cast<char*>(data_) + given_back_, kPiece, MADV_DONTNEED);
    given_back_ += kPiece;
  }

 private:
  static constexpr size_t kMapFrom = 64 << 10;
  static constexpr size_t kPiece = 1 << 20;

  void Swap(ZeroArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    std::swap(given_back_, other.given_back_);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  size_t given_back_ = 0;  ///< bytes from the front, in whole pieces
};

}  // namespace handles
