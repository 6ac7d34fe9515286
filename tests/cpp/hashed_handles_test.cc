// The hash table of older handles while it moves to a new bucket array: its
// probe runs are moved with work in proportion to their length, and every
// look-up agrees with a map at each step of the move.
#include "handles/hashed_handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace handles {
namespace {

// A distinct entry pointer per handle, never dereferenced.
Entry* EntryOf(Handle handle) { return reinterpret_cast<Entry*>(static_cast<uintptr_t>(handle) * 16); }

class Checked {
 public:
  void Insert(Handle handle) {
    table_.Insert(handle, EntryOf(handle));
    live_.insert(handle);
  }
  void Erase(Handle handle) {
    table_.Erase(handle);
    live_.erase(handle);
  }
  // Every live handle is found with its entry; released, never added, 0 and
  // negative handles are not.
  void ExpectMatches(Handle up_to) const {
    ASSERT_EQ(table_.size(), live_.size());
    for (Handle h = 1; h <= up_to; ++h) {
      ASSERT_EQ(table_.Find(h), live_.count(h) ? EntryOf(h) : nullptr) << "handle " << h;
    }
    for (Handle h : {Handle{0}, Handle{-1}, std::numeric_limits<Handle>::min()}) ASSERT_EQ(table_.Find(h), nullptr);
  }
  HashedHandles& table() { return table_; }

 private:
  HashedHandles table_;
  std::set<Handle> live_;
};

// Consecutive handles hash to adjacent buckets, so the array holds probe runs
// of some dozens when it doubles. Moving them reads each old bucket once and
// places each handle after a short probe; pulling the rest of a run back at
// each handle moved would read some 12 buckets per bucket.
TEST(HashedHandles, MovingConsecutiveHandlesReadsEachBucketAboutOnce) {
  constexpr size_t kCapacity = 1 << 16;
  Checked table;
  Handle next = 0;
  while (next < static_cast<Handle>(kCapacity / 4 * 3)) table.Insert(++next);
  ASSERT_FALSE(table.table().resizing());
  ASSERT_EQ(table.table().bytes(), kCapacity * 16);
  const size_t reads = table.table().reads();
  while (!table.table().resizing()) table.Insert(++next);
  while (table.table().resizing()) table.Insert(++next);
  EXPECT_LE(table.table().reads() - reads, 2 * kCapacity);
  table.ExpectMatches(next + 8);
}

// One probe run of handles whose homes lie in a few buckets fills the array;
// then the array moves, while handles are added and some of the run removed.
// Look-ups agree with a map at every step, also where the run wraps past the
// array's end and where every bucket still to be moved is taken.
struct PackedRun {
  size_t first_home;
  const char* name;
};

class PackedRunTest : public ::testing::TestWithParam<PackedRun> {};

TEST_P(PackedRunTest, LookUpsAgreeWithAMapWhileItMoves) {
  constexpr size_t kCapacity = 512;
  constexpr size_t kLength = kCapacity / 4 * 3;  // as full as the array gets before it doubles
  std::vector<Handle> packed;
  for (Handle h = 1; packed.size() < kLength; ++h) {
    if (HashedHandles::Home(h, kCapacity) - GetParam().first_home < kCapacity / 4) packed.push_back(h);
  }
  Checked table;
  for (Handle h : packed) table.Insert(h);
  ASSERT_FALSE(table.table().resizing());
  ASSERT_EQ(table.table().bytes(), kCapacity * 16);
  Handle next = packed.back();
  table.Insert(++next);
  ASSERT_TRUE(table.table().resizing());
  for (size_t change = 0; table.table().resizing(); ++change) {
    if (change % 3 == 2) table.Erase(packed[change]);
    else table.Insert(++next);
    table.ExpectMatches(next + 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, PackedRunTest,
                         ::testing::Values(PackedRun{0, "AtTheStart"},
                                           PackedRun{512 - 128, "WrappingPastTheEnd"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace handles
