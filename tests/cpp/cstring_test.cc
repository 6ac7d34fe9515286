// Strings handed out: allocation, its retry and failure, and the size limit.
#include "pyzel/cstring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <string>

namespace pyzel {
namespace {

int calls = 0;
void* NothingForZero(size_t n) {
  ++calls;
  return n == 0 ? nullptr : std::malloc(n);
}
void* Nothing(size_t) { return nullptr; }

TEST(Allocate, ZeroBytesThatGiveNothingAreAskedForOneByte) {
  calls = 0;
  void* block = Allocate<NothingForZero>(0);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(calls, 2);
  std::free(block);
  calls = 0;
  std::free(Allocate<NothingForZero>(5));
  EXPECT_EQ(calls, 1);
}

TEST(CopyOut, CopiesAndTerminates) {
  for (std::string text : {std::string(), std::string("SELECT 1"), std::string("h\xc3\xa9")}) {
    char* copy = CopyOut(text);
    EXPECT_EQ(std::string(copy), text);
    std::free(copy);
  }
}

TEST(CopyOutDeathTest, FailedAllocationEndsTheProcess) {
  EXPECT_EXIT(CopyOut<Nothing>("x"), ::testing::ExitedWithCode(2),
              "^fatal error: runtime: C malloc failed\n$");
}

TEST(CopyOut, RefusesStringsOf2To30BytesOrMore) {
  // Untouched pages: the refusal comes before any byte is read.
  constexpr size_t kSize = kMaxStringBytes + 1;
  void* pages = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  try {
    CopyOut(std::string_view(static_cast<const char*>(pages), kSize));
    ADD_FAILURE() << "not refused";
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.type, Refusal::Type::kTooLong);
  }
  munmap(pages, kSize);
}

}  // namespace
}  // namespace pyzel
