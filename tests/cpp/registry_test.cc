// The registry's state table, refusals and look-up errors.
#include "handles/handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace handles {
namespace {

// A Kind whose address an Object's kind field holds, so look-ups are checked by comparing that
// kind with &kThing.
constexpr Kind kThing{"test.Thing"};

// Each call makes a fresh shared int, so objects from separate calls never share a ref.
Object Thing() { return {&kThing, std::make_shared<int>(42)}; }

TEST(Registry, NilObjectsAreNotRegistered) {
  const int64_t before = NumHandles();
  // Both a null ref and a default Object are refused with -1, and neither changes NumHandles.
  EXPECT_EQ(Register("test.Thing", Object{&kThing, nullptr}), -1);
  EXPECT_EQ(Register("test.Thing", Object{}), -1);
  EXPECT_EQ(NumHandles(), before);
  const Handle a = Register("test.Thing", Thing());
  EXPECT_EQ(Register("test.Thing", Object{}), -1);
  EXPECT_EQ(Register("test.Thing", Thing()), a + 1);  // -1 used up no number
}

TEST(Registry, StateTable) {
  const int64_t before = NumHandles();
  const Handle h = Register("test.Thing", Thing());
  EXPECT_EQ(NumHandles(), before + 1);
  EXPECT_FALSE(DecRef(h));  // count 0: refused
  EXPECT_EQ(Hold(Hold::Mode::kRead).VarFromHandle(h, "")->kind, &kThing);
  // Two counts need two releases: after the first DecRef the handle is still counted, and only the
  // second brings NumHandles back to before.
  IncRef(h);
  IncRef(h);
  EXPECT_TRUE(DecRef(h));
  EXPECT_EQ(NumHandles(), before + 1);
  EXPECT_TRUE(DecRef(h));
  EXPECT_EQ(NumHandles(), before);
  // Once released, the handle's look-up fails with kNotRegistered, and the message carries the
  // handle's number.
  const Lookup released = Hold(Hold::Mode::kRead).VarFromHandleTry(h, "test.Thing");
  EXPECT_EQ(released.error, Lookup::Error::kNotRegistered);
  EXPECT_EQ(released.message(), "gopy: variable handle not registered: " + std::to_string(h));
  // An IncRef on a released handle does not bring it back: NumHandles stays at before, and the
  // following DecRef still returns true.
  IncRef(h);
  EXPECT_TRUE(DecRef(h));
  EXPECT_EQ(NumHandles(), before);
}

TEST(Registry, LookUpErrors) {
  // Zero, -1 and INT64_MIN all report a nil handle and give no object.
  for (Handle h : {Handle{0}, Handle{-1}, INT64_MIN}) {
    const Lookup nil = Hold(Hold::Mode::kRead).VarFromHandleTry(h, "");
    EXPECT_EQ(nil.message(), "gopy: nil handle");
    EXPECT_EQ(nil.object, nullptr);
  }
  // INT64_MAX was never issued, yet it is reported as not registered rather than nil.
  EXPECT_EQ(Hold(Hold::Mode::kRead).VarFromHandleTry(INT64_MAX, "").message(),
            "gopy: variable handle not registered: 9223372036854775807");
  const Handle registered = Register("test.Thing", Thing());
  const Lookup found = Hold(Hold::Mode::kRead).VarFromHandleTry(registered, "test.Thing");
  EXPECT_EQ(found.error, Lookup::Error::kNone);
  EXPECT_EQ(found.message(), "");
}

TEST(Registry, SameObjectTwiceGivesTwoIndependentHandles) {
  const Object thing = Thing();
  const Handle a = Register("test.Thing", thing);
  const Handle b = Register("test.Thing", thing);
  // Registering one Object twice gives two distinct handles, and releasing a leaves b's entry and
  // its copy of the ref.
  ASSERT_NE(a, b);
  IncRef(a);
  ASSERT_TRUE(DecRef(a));
  EXPECT_EQ(Hold(Hold::Mode::kRead).VarFromHandle(b, "")->ref, thing.ref);
  EXPECT_EQ(thing.ref.use_count(), 2);  // held here and by b's entry
}

TEST(Registry, ReleaseDropsTheObject) {
  auto value = std::make_shared<int>(7);
  const Handle h = Register("test.Thing", {&kThing, value});
  IncRef(h);
  // The count is 2 because the entry holds a copy of value; after the release it falls to 1, so
  // the registry has let go of its copy.
  EXPECT_EQ(value.use_count(), 2);
  ASSERT_TRUE(DecRef(h));
  EXPECT_EQ(value.use_count(), 1);
}

// Handles below 1 are never live, also once older handles have left the
// ring for the hash table, whose free places hold the number 0.
TEST(Registry, HandlesBelowOneStayIgnoredAfterOlderHandlesMoved) {
  std::vector<Handle> kept;
  // Of the 3000 registrations, every tenth (300) keeps one count and the rest are released at
  // once.
  for (int i = 0; i < 3000; ++i) {
    const Handle h = Register("test.Thing", Thing());
    IncRef(h);
    if (i % 10 == 0) kept.push_back(h);
    else ASSERT_TRUE(DecRef(h));
  }
  const int64_t live = NumHandles();
  // For each handle below 1, both DecRefs return true, no hold finds an object even in write mode,
  // and the live count is unchanged.
  for (Handle h : {Handle{0}, Handle{-1}, Handle{-8}, INT64_MIN}) {
    IncRef(h);
    EXPECT_TRUE(DecRef(h));
    EXPECT_TRUE(DecRef(h));
    EXPECT_EQ(Hold(Hold::Mode::kWrite).VarFromHandle(h, ""), nullptr) << h;
  }
  EXPECT_EQ(NumHandles(), live);
  for (Handle h : kept) {  // each still has its one count
    ASSERT_TRUE(DecRef(h)) << h;
    EXPECT_EQ(Hold(Hold::Mode::kRead).VarFromHandle(h, ""), nullptr) << h;
  }
  // Exactly the 300 kept handles have left.
  EXPECT_EQ(NumHandles(), live - static_cast<int64_t>(kept.size()));
}

// The lock rules, checked in the builds that check them (the sanitizer
// builds): elsewhere a broken rule would deadlock on the non-reentrant lock.
TEST(RegistryRulesDeathTest, AHoldIsNeverNestedNorKeptAcrossRegistryCalls) {
#ifndef PYZEL_CHECKS
  GTEST_SKIP() << "the rules are checked in the sanitizer builds";
#endif
  // In the threadsafe style each death test runs the test binary afresh, so threads of earlier
  // tests do not upset the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Handle h = Register("test.Thing", Thing());
  const struct {
    const char* what;
    void (*broken)(Handle);
  } cases[] = {
      {"a nested hold", [](Handle x) {
         const Hold outer(Hold::Mode::kRead);
         (void)outer.VarFromHandle(x, "");
         const Hold inner(Hold::Mode::kRead);
         (void)inner.VarFromHandle(x, "");
       }},
      {"a registration under a hold", [](Handle x) {
         const Hold hold(Hold::Mode::kWrite);
         (void)hold.VarFromHandle(x, "");
         (void)Register("test.Thing", Thing());
       }},
      {"a release under a hold", [](Handle x) {
         const Hold hold(Hold::Mode::kRead);
         (void)hold.VarFromHandle(x, "");
         (void)DecRef(x);
       }},
      {"a count under a hold", [](Handle x) {
         const Hold hold(Hold::Mode::kRead);
         (void)hold.VarFromHandle(x, "");
         (void)NumHandles();
       }},
  };
  // Each case must die with output containing "broken rule".
  for (const auto& c : cases) EXPECT_DEATH(c.broken(h), "broken rule") << c.what;
  // One hold after another is fine.
  for (int i = 0; i < 2; ++i) {
    // The Hold is made inside the loop, so each one ends before the next begins.
    const Hold hold(Hold::Mode::kRead);
    EXPECT_NE(hold.VarFromHandle(h, ""), nullptr);
  }
}

}  // namespace
}  // namespace handles
