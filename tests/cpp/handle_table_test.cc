// The handle table against a plain map, under the patterns handles meet:
// runs issued in sequence, long-lived blocks, and releases in every order,
// with moves to new arrays under way; the memory it gives back as handles go;
// and the bound on the work of a single call.
#include "handles/handle_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace handles {
namespace {

constexpr Kind kThing{"test.Thing"};

// An object that says which handle it was registered under.
Object Thing(Handle h) { return {&kThing, std::make_shared<Handle>(h)}; }
Handle Of(const Entry* entry) { return *static_cast<const Handle*>(entry->object.ref.get()); }

// What the ring and the hash table may hold beyond 64 bytes per live handle
// while no move is under way: the smallest ring and the smallest hash table.
// During a move they also hold the old array, which they give back as the
// move goes on.
constexpr size_t kTableSlack = 256 * 8 + 64 * 16;

class Table {
 public:
  void Insert(Handle h) {
    Entry* entry = table_.Insert(h, Thing(h));
    EXPECT_EQ(entry->count, 0);
    entry->count = h % 5;  // the count must move with its entry
    model_.insert(h);
    if (!table_.moving()) {
      ++settled_insertions_;
      EXPECT_LE(table_.bytes(), 64 * table_.size() + kTableSlack) << "after adding " << h;
    }
  }
  void Erase(Handle h) {
    ASSERT_NE(table_.Find(h), nullptr) << h;
    EXPECT_EQ(*std::static_pointer_cast<Handle>(table_.Erase(h).ref), h);
    model_.erase(h);
  }
  void ExpectMatchesModel(Handle up_to) const {
    ASSERT_EQ(table_.size(), model_.size());
    for (Handle h = 1; h <= up_to; ++h) {
      const Entry* entry = table_.Find(h);
      ASSERT_EQ(entry != nullptr, model_.count(h) == 1) << h;
      if (entry) {
        ASSERT_EQ(Of(entry), h);
        ASSERT_EQ(entry->count, h % 5);
      }
    }
    for (Handle h : {Handle{0}, Handle{-1}, Handle{-64}, std::numeric_limits<Handle>::min()}) {
      EXPECT_EQ(table_.Find(h), nullptr) << h;
    }
  }
  const HandleTable& table() const { return table_; }
  size_t settled_insertions() const { return settled_insertions_; }

 private:
  HandleTable table_;
  std::set<Handle> model_;
  size_t settled_insertions_ = 0;
};

class HandleTableTest : public ::testing::TestWithParam<int> {};

// Each pattern keeps some handles and releases others, then checks every handle.
TEST_P(HandleTableTest, AgreesWithAMap) {
  std::mt19937_64 random(GetParam());
  Table table;
  Handle next = 0;
  std::vector<Handle> live;
  for (int round = 0; round < 4000; ++round) {
    const int pattern = GetParam() % 4;
    const bool release = !live.empty() && (pattern == 0   ? random() % 2 == 0      // random churn
                                           : pattern == 1 ? round > 2000          // drain
                                           : pattern == 2 ? live.size() > 300     // FIFO window
                                                          : random() % 3 == 0);   // block + churn
    if (release) {
      const size_t at = pattern == 2 ? 0 : random() % live.size();
      table.Erase(live[at]);
      live.erase(live.begin() + static_cast<ptrdiff_t>(at));
    } else {
      table.Insert(++next);
      if (pattern != 3 || next < 1000 || random() % 2) live.push_back(next);
      else table.Erase(next);
    }
  }
  table.ExpectMatchesModel(next + 10);
}

INSTANTIATE_TEST_SUITE_P(Patterns, HandleTableTest, ::testing::Range(0, 16));

// Live handles swell and shrink again and again, so that the ring, the hash
// table and the pool keep moving entries; after every change, look-ups of
// live, released, future, 0 and negative handles agree with a map.
TEST(HandleTable, AgreesWithAMapWhileMoving) {
  std::mt19937_64 random(7);
  HandleTable table;
  std::map<Handle, Entry*> model;
  std::vector<Handle> live;
  Handle next = 0;
  size_t changes_while_moving = 0;
  for (int change = 0; change < 300000; ++change) {
    const bool swelling = (change / 20000) % 2 == 0;
    if (live.empty() || random() % 100 < (swelling ? 70u : 30u)) {
      ++next;
      Entry* entry = table.Insert(next, Thing(next));
      entry->count = next;
      live.push_back(next);
      model[next] = entry;
    } else {
      const size_t at = random() % live.size();
      std::swap(live[at], live.back());
      const Handle h = live.back();
      live.pop_back();
      EXPECT_EQ(Of(table.Find(h)), h);
      EXPECT_EQ(*std::static_pointer_cast<Handle>(table.Erase(h).ref), h);
      model.erase(h);
    }
    changes_while_moving += table.moving();
    ASSERT_EQ(table.size(), live.size());
    const Handle probes[] = {0, -1, std::numeric_limits<Handle>::min(), next + 1, next + 1000,
                             static_cast<Handle>(random() % (next + 1)),
                             live.empty() ? 1 : live[random() % live.size()]};
    for (Handle h : probes) {
      const Entry* entry = table.Find(h);
      ASSERT_EQ(entry != nullptr, model.count(h) == 1) << "handle " << h << " after change " << change;
      if (entry) {
        ASSERT_EQ(Of(entry), h);
        ASSERT_EQ(entry->count, h);
      }
    }
  }
  // The moves were under way often enough for the look-ups to meet them.
  EXPECT_GT(changes_while_moving, 30000u);
}

TEST(HandleTable, EmptyTableFindsNothing) {
  HandleTable table;
  for (Handle h : {Handle{1}, Handle{0}, Handle{-1}}) EXPECT_EQ(table.Find(h), nullptr);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.bytes(), 0u);
}

// A call looks at a few dozen slots, buckets and entries at most, whatever
// moves are under way: the ring doubling as long-lived handles are added,
// sliding them into the hash table, which doubles, then the ring shrinking,
// and as they are released, the hash table halving and the pool emptying
// its old blocks. Moving all of them at once would look at thousands.
TEST(HandleTable, NoCallDoesWorkInProportionToTheLiveHandles) {
  constexpr Handle kLive = 1 << 17;
  constexpr size_t kPassingSome =  // slots looked at, and live handles passed to the hash table
      HandleTable::kSlideSlots + HandleTable::kRingStep * HashedHandles::kMoveStep;
  constexpr size_t kMostStepsInACall = kPassingSome             // the old ring
                                       + HashedHandles::kMoveStep  // the hash table's own move
                                       + kPassingSome              // the window's start
                                       + 1 + HashedHandles::kMoveStep  // at once, as far as the new handle
                                       + EntryPool::kMoveStep;
  HandleTable table;
  size_t most_steps = 0;
  size_t steps = 0;
  auto count = [&] {
    most_steps = std::max(most_steps, table.steps() - steps);
    steps = table.steps();
  };
  Handle next = 0;
  auto add = [&] {
    ++next;
    table.Insert(next, Thing(next));
    count();
  };
  size_t largest = 0;
  while (next < kLive) add();
  const size_t filled = table.bytes();
  for (Handle i = 0; i < 2 * kLive; ++i) {
    add();
    table.Erase(next);
    count();
    largest = std::max(largest, table.bytes());
  }
  const size_t full_pool = table.pool_bytes();
  size_t smallest_pool = full_pool;
  for (Handle h = 1; h <= kLive; ++h) {
    table.Erase(h);
    count();
    add();
    table.Erase(next);
    count();
    smallest_pool = std::min(smallest_pool, table.pool_bytes());
  }
  EXPECT_LE(most_steps, kMostStepsInACall);
  EXPECT_GT(table.steps(), 4u * kLive);  // the moves did happen, spread over the calls
  EXPECT_GT(largest, filled);            // the hash table grew beside the ring
  EXPECT_LT(table.bytes(), filled / 16);  // and both shrank again
  EXPECT_LT(smallest_pool, full_pool / 16);
}

// Many live handles, then all but every `kept`-th released: once the moves
// under way have ended (within a few additions per released handle), the
// table is back within 64 bytes per live handle, the pool within a few
// entries' worth, and every kept handle still has its object and count.
struct Thinning {
  Handle live;
  Handle kept;
};

class ThinningTest : public ::testing::TestWithParam<Thinning> {};

TEST_P(ThinningTest, MemoryComesBack) {
  const auto [live, kept] = GetParam();
  Table table;
  for (Handle h = 1; h <= live; ++h) table.Insert(h);
  const size_t full_pool = table.table().pool_bytes();
  for (Handle h = 1; h <= live; ++h) {
    if (h % kept != 0) table.Erase(h);
  }
  Handle next = live;
  do {
    table.Insert(++next);
    table.Erase(next);
  } while (table.table().moving() && next < 2 * live);
  table.Insert(++next);
  ASSERT_FALSE(table.table().moving());
  const size_t remaining = table.table().size();
  EXPECT_LE(table.table().bytes(), 64 * remaining + kTableSlack);
  EXPECT_LE(table.table().pool_bytes(), std::max(full_pool / 2, 4 * 64 * remaining));
  EXPECT_GT(table.settled_insertions(), 0u);
  table.ExpectMatchesModel(next);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ThinningTest,
                         ::testing::Values(Thinning{100000, 64}, Thinning{100000, 2},
                                           Thinning{100000, 100001}, Thinning{5000, 7}),
                         [](const auto& info) {
                           return "Live" + std::to_string(info.param.live) + "Kept1In" +
                                  std::to_string(info.param.kept);
                         });

#ifdef PYZEL_CHECKS
// The checked builds stop at a broken ordering rule instead of misplacing a handle.
TEST(HandleTableDeathTest, AddingAHandleOutOfOrderAborts) {
  HandleTable table;
  table.Insert(5, Thing(5));
  EXPECT_DEATH(table.Insert(5, Thing(5)), "broken rule: handle > last_");
}
#endif

}  // namespace
}  // namespace handles
