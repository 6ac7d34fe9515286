#include "pyzel/refusal.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace pyzel {

RefusalMessage::RefusalMessage(const Refusal& refusal) {
  using Reason = Refusal::Reason;
  switch (refusal.reason) {
    case Reason::kWrongKind:
      *this << "handle " << refusal.handle << " is a " << refusal.found << ", not a " << refusal.expected;
      break;
    case Reason::kUnregistered:
      *this << "handle " << refusal.handle << " names no registered object (expected " << refusal.expected << ")";
      break;
    case Reason::kRelease:
      *this << "handle " << refusal.handle
            << ": release refused: its count is 0, so no reference is held (IncRef first)";
      break;
    case Reason::kIndex:
      *this << "index " << refusal.n[0] << " is outside the " << refusal.expected << " of length " << refusal.n[1]
            << " (handle " << refusal.handle << ")";
      break;
    case Reason::kBounds:
      *this << "bounds [" << refusal.n[0] << ":" << refusal.n[1] << "] are outside the " << refusal.expected
            << " of capacity " << refusal.n[2] << " (handle " << refusal.handle << ")";
      break;
    case Reason::kTooLong:
      *this << "a string of " << refusal.n[0] << " bytes is too long to hand out (at most 2**30 - 1)";
      break;
    case Reason::kNoMemory:
      break;
    case Reason::kModelError:
      text_ = refusal.text;
      return;
    case Reason::kUnexpected:
      if (refusal.text != nullptr) {
        text_ = refusal.text;
        return;
      }
      *this << "unexpected C++ exception";
      break;
  }
  buffer_[size_] = '\0';
}

RefusalMessage& RefusalMessage::operator<<(std::string_view part) {
  const size_t n = std::min(part.size(), kRoom - size_);
  std::memcpy(buffer_ + size_, part.data(), n);
  size_ += n;
  return *this;
}

RefusalMessage& RefusalMessage::operator<<(long long number) {
  const auto written = std::to_chars(buffer_ + size_, buffer_ + kRoom, number);
  if (written.ec == std::errc()) size_ = written.ptr - buffer_;
  return *this;
}

}  // namespace pyzel
