// The list model: shared storage, sub-list capacities, appends within and
// beyond the capacity.
#include "zel/list.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {
namespace {

// Appends one by one, so three values leave a capacity of 4 (1, 2, then 4, as the growth test
// shows).
List<int> Of(std::initializer_list<int> values) {
  List<int> list;
  for (int v : values) list.Append(v);
  return list;
}

TEST(List, NewListHasNoStorage) {
  List<std::string> list;
  EXPECT_EQ(list.storage, nullptr);
  EXPECT_EQ(list.length, 0);
  EXPECT_EQ(list.capacity, 0);
}

TEST(List, GrowthDoublesWhileSmall) {
  List<int> list;
  std::vector<int64_t> capacities;
  for (int i = 0; i < 9; ++i) {
    list.Append(i);
    capacities.push_back(list.capacity);
  }
  // Capacity doubles whenever an append finds the list full; for large lists the test asks only
  // that growth add at least a quarter (1000 to 1250 or more).
  EXPECT_EQ(capacities, (std::vector<int64_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list[i], i);
  EXPECT_GE(List<int>::GrownCapacity(1000), 1250);
}

TEST(List, SubListSharesStorageUpToTheCapacity) {
  List<int> list = Of({1, 2, 3});  // capacity 4
  // Sub(1, 4) on a list of capacity 4: length 4 - 1 = 3, and the capacity runs to the storage's
  // end, 4 - 1 = 3.
  List<int> sub = list.Sub(1, 4);
  EXPECT_EQ(sub.length, 3);
  EXPECT_EQ(sub.capacity, 3);
  // sub[2] is storage slot 3, beyond the list's length of 3, so it still holds a value-initialized
  // int.
  EXPECT_EQ(sub[2], 0);  // never written
  sub[0] = 20;
  EXPECT_EQ(list[1], 20);
  list.Append(4);
  EXPECT_EQ(sub[2], 4);
}

TEST(List, AppendWithinCapacityWritesTheSharedSlot) {
  List<int> list = Of({1, 2, 3});
  List<int> head = list.Sub(0, 1);
  // head has length 1 but reaches the shared storage's end, so its append overwrites list[1] (2
  // becomes 9) without changing list's length.
  head.Append(9);
  EXPECT_EQ(list[1], 9);
  EXPECT_EQ(list.length, 3);
}

TEST(List, AppendBeyondCapacityMovesThisListAlone) {
  List<int> list = Of({1, 2, 3, 4});  // full: capacity 4
  List<int> copy = list;
  // A full list gets new storage on append; copy keeps the old one, so writes through either no
  // longer reach the other.
  list.Append(5);
  list[0] = 10;
  EXPECT_EQ(copy[0], 1);
  copy[1] = 20;
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(copy.length, 4);
}

TEST(List, SlotKeepsStorageAlive) {
  std::shared_ptr<std::string> slot;
  {
    List<std::string> list;
    list.Append("kept");
    // The returned pointer shares ownership of the storage, so the element outlives the list.
    slot = list.Slot(0);
  }
  EXPECT_EQ(*slot, "kept");
}

// An element that counts how often it was copied and moved.
struct Counted {
  static inline int copies = 0;
  static inline int moves = 0;
  Counted() = default;
  Counted(const Counted&) { ++copies; }
  Counted& operator=(const Counted&) { ++copies; return *this; }
  // Only assignment counts moves: with a copy constructor declared and no move constructor,
  // constructing from a temporary copies.
  Counted& operator=(Counted&&) noexcept { ++moves; return *this; }
};

// Fills a list to its capacity of 8, then counts what its growth does.
void GrowFull(List<Counted>& list) {
  while (list.length < 8) list.Append(Counted());
  // Reset so that only the growing append is counted; a list that is already full skips the loop.
  Counted::copies = Counted::moves = 0;
  list.Append(Counted());
}

TEST(List, GrowthMovesWhatNobodyElseSees) {
  List<Counted> list;
  GrowFull(list);
  EXPECT_EQ(Counted::copies, 0);
  EXPECT_EQ(Counted::moves, 8 + 1);  // the old elements, then the new one
}

TEST(List, GrowthCopiesWhatOthersStillSee) {
  const struct {
    const char* what;
    std::function<std::shared_ptr<void>(const List<Counted>&)> share;
  } sharers[] = {
      {"a copy of the list", [](const List<Counted>& l) { return std::make_shared<List<Counted>>(l); }},
      {"a sub-list", [](const List<Counted>& l) { return std::make_shared<List<Counted>>(l.Sub(2, 4)); }},
      {"an element", [](const List<Counted>& l) { return std::shared_ptr<void>(l.Slot(3)); }},
  };
  for (const auto& sharer : sharers) {
    List<Counted> list;
    while (list.length < 8) list.Append(Counted());
    // Held across the growth, so the old storage stays in use and its elements must be copied
    // rather than moved.
    const std::shared_ptr<void> other = sharer.share(list);
    GrowFull(list);
    EXPECT_EQ(Counted::copies, 8) << sharer.what;
    EXPECT_EQ(Counted::moves, 1) << sharer.what;
  }
}

TEST(List, GrowthLeavesSharedStringsWhereTheyWere) {
  List<std::string> list;
  for (int i = 0; i < 4; ++i) list.Append(std::string(100, 'a' + i));
  const std::shared_ptr<std::string> element = list.Slot(1);
  list.Append("grown");
  EXPECT_EQ(*element, std::string(100, 'b'));
  EXPECT_EQ(list[1], std::string(100, 'b'));
  // list[1] now lives in the new storage, so the element shared before growth keeps its old text.
  list[1] = "changed";
  EXPECT_EQ(*element, std::string(100, 'b'));
}

}  // namespace
}  // namespace zel
