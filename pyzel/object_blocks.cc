/*
 * Empties a thread's kept blocks at thread exit, through a pthread key whose destructor receives
 * the ThreadBlocks that Adopt registered.
 */
#include "pyzel/object_blocks.h"

#include <pthread.h>

namespace pyzel::blocks {
namespace {

void GiveAllBack(void* blocks) {
  auto& mine = *static_cast<ThreadBlocks*>(blocks);
  // Set first, so blocks given back later during thread exit go straight to operator delete.
  mine.closed = true;
  for (size_t c = 0; c < kClasses; ++c) {
    while (FreeBlock* block = mine.kept[c]) {
      mine.kept[c] = block->next;
      ::operator delete(block, kSizes[c]);
    }
    mine.count[c] = 0;
  }
}

}  // namespace

bool Adopt(ThreadBlocks& mine) noexcept {
  static pthread_key_t key;
  static const bool made = pthread_key_create(&key, GiveAllBack) == 0;
  mine.adopted = made && pthread_setspecific(key, &mine) == 0;
  return mine.adopted;
}

}  // namespace pyzel::blocks
