// ObjectPool: the storage of the objects the registry keeps, reused as
// handles come and go.
//
// Taking and giving back a slot is a few instructions under the registry's
// lock, where the general allocator would be called for every registration
// and every release.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "handles/object.h"

namespace handles {

class ObjectPool {
 public:
  Object* New(Object object) {
    if (free_ == nullptr) Grow();
    Node* node = std::exchange(free_, free_->next);
    return new (&node->object) Object(std::move(object));
  }

  // Gives the slot back; the caller destroys what it held, outside the lock.
  Object Delete(Object* object) {
    Object held = std::move(*object);
    object->~Object();
    auto* node = reinterpret_cast<Node*>(object);
    node->next = free_;
    free_ = node;
    return held;
  }

 private:
  union Node {
    Node* next;
    Object object;
    Node() : next(nullptr) {}
    ~Node() {}
  };

  void Grow() {
    chunks_.push_back(std::make_unique<Node[]>(chunk_size_));
    Node* chunk = chunks_.back().get();
    for (size_t i = 0; i < chunk_size_; ++i) chunk[i].next = i + 1 < chunk_size_ ? &chunk[i + 1] : free_;
    free_ = chunk;
    chunk_size_ = std::min<size_t>(2 * chunk_size_, 4096);
  }

  Node* free_ = nullptr;
  std::vector<std::unique_ptr<Node[]>> chunks_;  // slots are never returned
  size_t chunk_size_ = 64;
};

}  // namespace handles
