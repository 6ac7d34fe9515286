// The handle table against a plain map, under the patterns handles meet:
// runs issued in sequence, long-lived blocks, and releases in every order.
#include "handles/handle_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace handles {
namespace {

class HandleTableTest : public ::testing::TestWithParam<int> {
 protected:
  void Insert(Handle h) {
    table_.Insert(h, new Object);
    model_[h] = true;
    peak_ = std::max(peak_, model_.size());
  }
  void Erase(Handle h) {
    HandleTable::Entry* entry = table_.Find(h);
    ASSERT_NE(entry, nullptr) << h;
    delete table_.Erase(entry);
    model_.erase(h);
  }
  void ExpectMatchesModel(Handle up_to) {
    ASSERT_EQ(table_.size(), model_.size());
    for (Handle h = 1; h <= up_to; ++h) {
      HandleTable::Entry* entry = table_.Find(h);
      ASSERT_EQ(entry != nullptr, model_.count(h) == 1) << h;
      if (entry) {
        ASSERT_EQ(entry->handle, h);
      }
    }
    // The table never shrinks, and holds at most 64 bytes per handle at its peak.
    EXPECT_LE(table_.capacity() * sizeof(HandleTable::Entry), 64 * std::max<size_t>(peak_, 48));
  }

  HandleTable table_;
  std::map<Handle, bool> model_;
  size_t peak_ = 0;
};

// Each pattern keeps some handles and releases others, then checks every handle.
TEST_P(HandleTableTest, AgreesWithAMap) {
  std::mt19937_64 random(GetParam());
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
      Erase(live[at]);
      live.erase(live.begin() + static_cast<ptrdiff_t>(at));
    } else {
      Insert(++next);
      if (pattern != 3 || next < 1000 || random() % 2) live.push_back(next);
      else Erase(next);
    }
  }
  ExpectMatchesModel(next + 10);
}

INSTANTIATE_TEST_SUITE_P(Patterns, HandleTableTest, ::testing::Range(0, 16));

TEST(HandleTable, EmptyTableFindsNothing) {
  HandleTable table;
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.capacity(), 0u);
}

TEST(HandleTable, NewEntriesHaveCountZero) {
  HandleTable table;
  table.Insert(7, new Object);
  ASSERT_NE(table.Find(7), nullptr);
  EXPECT_EQ(table.Find(7)->count, 0);
}

}  // namespace
}  // namespace handles
