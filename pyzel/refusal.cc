/*
 * Writes the message of a raised refusal into a fixed buffer of kRoom characters plus a NUL, with
 * wording chosen by the refusal's reason. A model's error, or an unexpected exception's text, is
 * used as it stands by pointing text_ at it. Text that does not fit is cut off at kRoom
 * characters.
 */
#include "pyzel/refusal.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace pyzel {

RefusalMessage::RefusalMessage(const Refusal& refusal) {
  using Reason = Refusal::Reason;
  // The refusal's numbers: index and length for kIndex; start, end and capacity for kBounds; the
  // byte count for kTooLong.
  const long long* n = refusal.n;
  switch (refusal.reason) {
    case Reason::kWrongKind:
      *this << "handle " << refusal.handle << " is " << Article(refusal.found) << refusal.found << ", not "
            << Article(refusal.expected) << refusal.expected;
      break;
    case Reason::kUnregistered:
      NamesNothing(refusal);
      break;
    case Reason::kRelease:
      *this << "handle " << refusal.handle
            << ": release refused: its count is 0, so no reference is held (IncRef first)";
      break;
    case Reason::kIndex:
      if (refusal.names_nothing) {
        NamesNothing(refusal) << ", so index " << n[0] << " is outside it";
      } else {
        *this << "index " << n[0] << " is outside the " << refusal.expected << " of length " << n[1]
              << " (handle " << refusal.handle << ")";
      }
      break;
    case Reason::kBounds:
      if (refusal.names_nothing) {
        NamesNothing(refusal) << ", so bounds [" << n[0] << ":" << n[1] << "] are outside it";
      } else if (0 <= n[1] && n[1] <= n[2] && n[0] > n[1]) {
        *this << "bounds [" << n[0] << ":" << n[1] << "]: the start is after the end (handle " << refusal.handle
              << ")";
      } else {
        *this << "bounds [" << n[0] << ":" << n[1] << "] are outside the " << refusal.expected << " of capacity "
              << n[2] << " (handle " << refusal.handle << ")";
      }
      break;
    case Reason::kTooLong:
      *this << "a string of " << n[0] << " bytes is too long to hand out (at most 2**30 - 1)";
      break;
    // A kNoMemory refusal writes nothing, so its message is empty.
    case Reason::kNoMemory:
      break;
    case Reason::kModelError:
      // This returns before the terminator is written, because the buffer is not used.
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
  // The terminator always fits, since buffer_ holds kRoom + 1 bytes and size_ never passes kRoom.
  buffer_[size_] = '\0';
}

RefusalMessage& RefusalMessage::NamesNothing(const Refusal& refusal) {
  return *this << "handle " << refusal.handle << " names no registered object (expected " << refusal.expected
               << ")";
}

// "an" before a name that starts with a vowel ("an identity.IdEdgeSignal"),
// else "a" ("a base.ZelMaterial", "a []int").
std::string_view RefusalMessage::Article(std::string_view name) {
  return !name.empty() && std::string_view("aeiou").find(name.front()) != std::string_view::npos ? "an " : "a ";
}

RefusalMessage& RefusalMessage::operator<<(std::string_view part) {
  // Clips the part to the room left, so a long message ends cut short.
  const size_t n = std::min(part.size(), kRoom - size_);
  std::memcpy(buffer_ + size_, part.data(), n);
  size_ += n;
  return *this;
}

RefusalMessage& RefusalMessage::operator<<(long long number) {
  const auto written = std::to_chars(buffer_ + size_, buffer_ + kRoom, number);
  // When the digits don't fit, size_ stays put and the whole number is dropped.
  if (written.ec == std::errc()) size_ = written.ptr - buffer_;
  return *this;
}

}  // namespace pyzel
