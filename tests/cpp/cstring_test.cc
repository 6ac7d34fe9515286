// Strings handed out: allocation, its retry and failure, and the size limit.
#include "pyzel/cstring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <string>

namespace pyzel {
namespace {

// Counts calls of NothingForZero, so a test can see whether Allocate asked again.
int calls = 0;
void* NothingForZero(size_t n) {
  ++calls;
  // Gives nothing only for a request of zero bytes, and real memory otherwise.
  return n == 0 ? nullptr : std::malloc(n);
}
void* Nothing(size_t) { return nullptr; }

TEST(Allocate, ZeroBytesThatGiveNothingAreAskedForOneByte) {
  calls = 0;
  // The first call, for zero bytes, gets null, so Allocate asks again for one byte: two calls in
  // all.
  void* block = Allocate<NothingForZero>(0);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(calls, 2);
  std::free(block);
  calls = 0;
  // A nonzero size succeeds at the first call, so there is no retry.
  std::free(Allocate<NothingForZero>(5));
  EXPECT_EQ(calls, 1);
}

TEST(CopyOut, CopiesAndTerminates) {
  // An empty string, plain text, and text with bytes past ASCII. Each copy is released with
  // std::free.
  for (std::string text : {std::string(), std::string("SELECT 1"), std::string("h\xc3\xa9")}) {
    char* copy = CopyOut(text).value();
    EXPECT_EQ(std::string(copy), text);
    std::free(copy);
  }
}

TEST(CopyOut, RefusesACopyThatCannotBeAllocated) {
  // An allocator that always gives null makes CopyOut return a kNoMemory refusal, not a null
  // pointer.
  const auto copy = CopyOut<Nothing>("x");
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.refusal().reason, Refusal::Reason::kNoMemory);
}

// Zero pages, mapped without being backed until written, in huge pages where
// the system has them: a gigabyte is then copied in a few hundred faults.
char* MapPages(size_t size) {
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  // The huge-page request is only advice, and its result is ignored.
  madvise(pages, size, MADV_HUGEPAGE);
  return static_cast<char*>(pages);
}
// Lets CopyOut copy into mapped pages, which are then released with munmap.
void* MapBlock(size_t size) { return MapPages(size); }

// Owns one mapping of size bytes and unmaps it when destroyed.
struct Pages {
  explicit Pages(size_t size) : size(size), pages(MapPages(size)) {}
  ~Pages() { munmap(pages, size); }
  std::string_view text() const { return {pages, size}; }
  size_t size;
  char* pages;
};

TEST(CopyOut, RefusesStringsOf2To30BytesOrMore) {
  // kMaxStringBytes + 1 is 2**30 bytes, the size named in the message below.
  const Pages one_too_many(kMaxStringBytes + 1);
  ASSERT_NE(one_too_many.pages, nullptr);
  const auto copy = CopyOut(one_too_many.text());  // refused before any byte is read
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.refusal().reason, Refusal::Reason::kTooLong);
  EXPECT_STREQ(RefusalMessage(copy.refusal()).c_str(),
               "a string of 1073741824 bytes is too long to hand out (at most 2**30 - 1)");
}

TEST(CopyOut, HandsOutTheLongestString) {
  const Pages longest(kMaxStringBytes);
  ASSERT_NE(longest.pages, nullptr);
  // The longest string handed out is 2**30 - 1 bytes: one byte short of the refused size.
  ASSERT_EQ(longest.size, (size_t{1} << 30) - 1);
  longest.pages[0] = 'S';
  longest.pages[kMaxStringBytes - 1] = ';';
  char* copy = CopyOut<MapBlock>(longest.text()).value();
  EXPECT_EQ(copy[0], 'S');
  EXPECT_EQ(copy[kMaxStringBytes - 1], ';');
  EXPECT_EQ(copy[kMaxStringBytes], '\0');
  // The copy is one byte longer than the text, for its terminator, so that is the size unmapped.
  munmap(copy, kMaxStringBytes + 1);
}

}  // namespace
}  // namespace pyzel
