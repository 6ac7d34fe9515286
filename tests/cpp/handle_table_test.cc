// The handle table against a plain map, under the patterns handles meet:
// runs issued in sequence, long-lived blocks, and releases in every order;
// and the memory it gives back as handles go.
#include "handles/handle_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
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

// What the ring and the hash table may hold beyond 64 bytes per live handle:
// the smallest ring and the smallest hash table.
constexpr size_t kTableSlack = 256 * 8 + 64 * 16;

class Table {
 public:
  void Insert(Handle h) {
    Entry* entry = table_.Insert(h, Thing(h));
    EXPECT_EQ(entry->count, 0);
    entry->count = h % 5;  // the count must move with its entry
    model_.insert(h);
    // By the time a handle has been added, the ring and the hash table hold
    // at most 64 bytes per live handle.
    EXPECT_LE(table_.bytes(), 64 * table_.size() + kTableSlack) << "after adding " << h;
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

 private:
  HandleTable table_;
  std::set<Handle> model_;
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

TEST(HandleTable, EmptyTableFindsNothing) {
  HandleTable table;
  for (Handle h : {Handle{1}, Handle{0}, Handle{-1}}) EXPECT_EQ(table.Find(h), nullptr);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.bytes(), 0u);
}

// Many live handles, then all but every `kept`-th released: by the next
// addition the table is back within 64 bytes per live handle, the pool within
// a few entries' worth, and every kept handle still has its object and count.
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
  table.Insert(live + 1);
  const size_t remaining = table.table().size();
  EXPECT_LE(table.table().bytes(), 64 * remaining + kTableSlack);
  EXPECT_LE(table.table().pool_bytes(), std::max(full_pool / 2, 4 * 64 * remaining));
  table.ExpectMatchesModel(live + 1);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ThinningTest,
                         ::testing::Values(Thinning{100000, 64}, Thinning{100000, 2},
                                           Thinning{100000, 100001}, Thinning{5000, 7}),
                         [](const auto& info) {
                           return "Live" + std::to_string(info.param.live) + "Kept1In" +
                                  std::to_string(info.param.kept);
                         });

}  // namespace
}  // namespace handles
