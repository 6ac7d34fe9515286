// The handle table against a plain map, under the patterns handles meet:
// runs issued in sequence, long-lived blocks, and releases in every order.
#include "handles/handle_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace handles {
namespace {

class HandleTableTest : public ::testing::TestWithParam<int> {
 protected:
  void Insert(Handle h) {
    objects_[h] = std::make_unique<Object>();
    table_.Insert(h, objects_[h].get());
    model_[h] = true;
    peak_ = std::max(peak_, model_.size());
  }
  void Erase(Handle h) {
    Slot* entry = table_.Find(h);
    ASSERT_NE(entry, nullptr) << h;
    ASSERT_EQ(table_.Erase(entry), objects_[h].get());
    objects_.erase(h);
    model_.erase(h);
  }
  void ExpectMatchesModel(Handle up_to) {
    ASSERT_EQ(table_.size(), model_.size());
    for (Handle h = 1; h <= up_to; ++h) {
      Slot* entry = table_.Find(h);
      ASSERT_EQ(entry != nullptr, model_.count(h) == 1) << h;
      if (entry) {
        ASSERT_EQ(entry->object, objects_[h].get());
      }
    }
    // The ring and the hash table each hold at most 64 bytes per handle at
    // their peaks, and give memory back as handles go.
    EXPECT_LE(table_.bytes(), 2 * 64 * std::max<size_t>(peak_, 48));
  }

  HandleTable table_;
  std::map<Handle, bool> model_;
  std::map<Handle, std::unique_ptr<Object>> objects_;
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
  EXPECT_EQ(table.bytes(), 0u);
}

TEST(HandleTable, NewEntriesHaveCountZero) {
  HandleTable table;
  Object object;
  table.Insert(7, &object);
  ASSERT_NE(table.Find(7), nullptr);
  EXPECT_EQ(table.Find(7)->count, 0);
}

}  // namespace
}  // namespace handles
