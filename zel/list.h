// List: a growable sequence that views a run of slots in shared storage.
//
// A list is storage, an offset into it, a length and a capacity. Copies and
// sub-lists share the storage, so a write into a slot is seen by every list
// whose range covers it. An append within the capacity writes the shared slot
// just past the list's length; one beyond it moves this list alone to new
// storage. Slots never written hold the element type's zero value.
//
// A list is not locked: whoever shares one serialises its use (the binding
// holds the registry's lock for every call that reads or writes a list).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace zel {

template <class T>
struct List {
  using Element = T;

  std::shared_ptr<T[]> storage;  ///< null until the first append
  int64_t offset = 0;            ///< the list's first slot in `storage`
  int64_t length = 0;            ///< 0 <= length <= capacity
  int64_t capacity = 0;          ///< slots from `offset` that belong to the list

  T& operator[](int64_t i) const { return storage[offset + i]; }

  // The slot `i` places after the list's start, with its storage kept alive.
  std::shared_ptr<T> Slot(int64_t i) const { return {storage, &(*this)[i]}; }

  // The sub-list [st, ed); the caller has checked st <= ed <= capacity.
  List Sub(int64_t st, int64_t ed) const {
    return {storage, offset + st, ed - st, capacity - st};
  }

  // Stores `value` as the element after the last (T assigned from Value).
  template <class Value>
  void Append(Value&& value) {
    if (length == capacity) Grow();
    (*this)[length++] = std::forward<Value>(value);
  }

  // Doubling while small keeps appends amortised constant; past 256 slots the
  // step shrinks towards 1.25x so that large lists waste less.
  static int64_t GrownCapacity(int64_t capacity) {
    return capacity < 256 ? (capacity == 0 ? 1 : 2 * capacity) : capacity + (capacity + 768) / 4;
  }

 private:
  // The elements move when nothing else sees the old storage (no other list
  // or sub-list, no element or field handle), which then dies at once; else
  // they are copied, and the old storage stays as the others see it. The
  // caller keeps anyone from taking a new share of the storage meanwhile.
  void Grow() {
    const int64_t grown = GrownCapacity(capacity);
    std::shared_ptr<T[]> larger = std::make_shared<T[]>(grown);
    if (storage.use_count() == 1) {
      for (int64_t i = 0; i < length; ++i) larger[i] = std::move((*this)[i]);
    } else {
      for (int64_t i = 0; i < length; ++i) larger[i] = (*this)[i];
    }
    *this = {std::move(larger), 0, length, grown};
  }
};

}  // namespace zel
