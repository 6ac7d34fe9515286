// The blocks of registered objects: reused on the thread that freed them,
// never more kept than the cap, and objects of any size still made.
#include "pyzel/object_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

TEST(ObjectBlocks, ObjectsBeyondTheLargestBlockAreMadeToo) {
  auto large = MakeObject<Large>();
  large->bytes[4095] = 'x';
  EXPECT_EQ(large->bytes[4095], 'x');
  auto text = MakeObject<std::string>(100, 'y');
  EXPECT_EQ(*text, std::string(100, 'y'));
}

}  // namespace
}  // namespace pyzel
