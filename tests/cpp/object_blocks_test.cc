// The blocks of registered objects: reused on the thread that freed them,
// never more kept than the cap, given back when their thread ends, and
// objects of any size still made.
#include "pyzel/object_blocks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pyzel {
namespace {

struct Small {
  int64_t value = 7;
};
struct Large {
  std::array<char, 4096> bytes{};
};

TEST(ObjectBlocks, AFreedBlockIsTheNextOneMade) {
  if (!blocks::kKeepBlocks) GTEST_SKIP() << "sanitizer builds keep no blocks";
  std::thread([] {
    auto first = MakeObject<Small>();
    const void* place = first.get();
    first.reset();
    auto second = MakeObject<Small>();
    EXPECT_EQ(second.get(), place);
    EXPECT_EQ(second->value, 7);
  }).join();
}

TEST(ObjectBlocks, KeepsNoMoreThanTheCap) {
  if (!blocks::kKeepBlocks) GTEST_SKIP() << "sanitizer builds keep no blocks";
  std::thread([] {
    std::vector<std::shared_ptr<Small>> objects;
    for (unsigned i = 0; i < 3 * blocks::kKeptPerClass; ++i) objects.push_back(MakeObject<Small>());
    objects.clear();
    const unsigned* counts = blocks::Mine().count;
    EXPECT_EQ(*std::max_element(counts, counts + blocks::kClasses), blocks::kKeptPerClass);
  }).join();
}

long ResidentKib() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Each of `count` threads in turn ends with a full class of kept blocks.
void ShortLivedThreads(int count) {
  for (int i = 0; i < count; ++i) {
    std::thread([] {
      std::vector<std::shared_ptr<Small>> objects;
      for (unsigned k = 0; k < blocks::kKeptPerClass; ++k) objects.push_back(MakeObject<Small>());
    }).join();
  }
}

TEST(ObjectBlocks, AThreadsBlocksAreGivenBackWhenItEnds) {
  if (!blocks::kKeepBlocks) GTEST_SKIP() << "sanitizer builds keep no blocks";
  ShortLivedThreads(1000);  // the allocator reaches its working size
  const long before = ResidentKib();
  ShortLivedThreads(19000);
  // Kept for good, the blocks of 19,000 threads would take some 45 MiB.
  EXPECT_LT(ResidentKib() - before, 8 * 1024);
}

TEST(ObjectBlocks, ObjectsBeyondTheLargestBlockAreMadeToo) {
  auto large = MakeObject<Large>();
  large->bytes[4095] = 'x';
  EXPECT_EQ(large->bytes[4095], 'x');
  auto text = MakeObject<std::string>(100, 'y');
  EXPECT_EQ(*text, std::string(100, 'y'));
}

}  // namespace
}  // namespace pyzel
