// Refusal: why a call was turned down, carried back as a value.
//
// An operation that cannot serve a call changes nothing and returns a
// Refusal; whoever serves the call raises it as the matching Python
// exception. A refusal is plain data: it holds what its message needs, and
// the message is written only when it is raised, so a refused call costs
// about what raising the exception itself costs.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pyzel {

struct Refusal {
  enum class Reason : unsigned char {
    kWrongKind,     ///< TypeError: `handle` names a `found`, not an `expected`
    kUnregistered,  ///< ValueError: `handle` names nothing where an `expected` must be
    kRelease,       ///< ValueError: a release of `handle`, whose count is 0
    kIndex,         ///< IndexError: index n[0] outside the `expected` of length n[1]
    kBounds,        ///< IndexError: bounds [n[0]:n[1]] outside the `expected` of capacity n[2], or reversed
    kTooLong,       ///< OverflowError: a string of n[0] bytes to hand out
    kNoMemory,      ///< MemoryError
    kModelError,    ///< RuntimeError with exactly `text`
    kUnexpected,    ///< SystemError with `text`: a C++ exception of a model
  };
  Reason reason;
  long long handle = 0;
  std::string_view found = {}, expected = {};
  long long n[3] = {};
  /// kIndex and kBounds: the handle names no registered object, so the list
  /// read as empty.
  bool names_nothing = false;
  /// kModelError and kUnexpected: a malloc'd C string, freed once raised
  /// when `owns_text` (else it is the call's result, which its caller frees).
  char* text = nullptr;
  bool owns_text = false;

  static Refusal WrongKind(long long handle, std::string_view found, std::string_view expected) {
    return {.reason = Reason::kWrongKind, .handle = handle, .found = found, .expected = expected};
  }
  static Refusal Unregistered(long long handle, std::string_view expected) {
    return {.reason = Reason::kUnregistered, .handle = handle, .expected = expected};
  }
  static Refusal Release(long long handle) { return {.reason = Reason::kRelease, .handle = handle}; }
  static Refusal Index(long long handle, std::string_view list, long long index, long long length,
                       bool names_nothing) {
    return {.reason = Reason::kIndex, .handle = handle, .expected = list, .n = {index, length},
            .names_nothing = names_nothing};
  }
  static Refusal Bounds(long long handle, std::string_view list, long long st, long long ed,
                        long long capacity, bool names_nothing) {
    return {.reason = Reason::kBounds, .handle = handle, .expected = list, .n = {st, ed, capacity},
            .names_nothing = names_nothing};
  }
  static Refusal TooLong(size_t bytes) {
    return {.reason = Reason::kTooLong, .n = {static_cast<long long>(bytes)}};
  }
  static Refusal NoMemory() { return {.reason = Reason::kNoMemory}; }
  static Refusal ModelError(char* text, bool owns_text) {
    return {.reason = Reason::kModelError, .text = text, .owns_text = owns_text};
  }
};

/// What a call, or a step of one, gave: its value, or the refusal that
/// turned it down (with, for some calls, a failure value of its own).
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}
  Outcome(const Refusal& refusal) : refused_(true), refusal_(refusal) {}
  Outcome(T value, const Refusal& refusal) : value_(std::move(value)), refused_(true), refusal_(refusal) {}

  bool served() const { return !refused_; }
  explicit operator bool() const { return !refused_; }
  /// The value; a refused call's failure value (0, -1 or null mostly).
  T& value() { return value_; }
  const Refusal& refusal() const { return refusal_; }

 private:
  T value_{};
  bool refused_ = false;
  union {  // set only when refused, so that serving costs no copy of it
    Refusal refusal_;
  };
};

template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() {}
  Outcome(const Refusal& refusal) : refused_(true), refusal_(refusal) {}

  bool served() const { return !refused_; }
  explicit operator bool() const { return !refused_; }
  const Refusal& refusal() const { return refusal_; }

 private:
  bool refused_ = false;
  union {
    Refusal refusal_;
  };
};

static_assert(std::is_trivially_copyable_v<Refusal>);

/// The message of the exception raised for `refusal`: written here for the
/// refusals of the binding, the model's own text for a model's error.
class RefusalMessage {
 public:
  explicit RefusalMessage(const Refusal& refusal);
  RefusalMessage(const RefusalMessage&) = delete;
  RefusalMessage& operator=(const RefusalMessage&) = delete;
  const char* c_str() const { return text_; }

 private:
  RefusalMessage& operator<<(std::string_view part);
  RefusalMessage& operator<<(long long number);
  RefusalMessage& NamesNothing(const Refusal& refusal);
  static std::string_view Article(std::string_view name);

  static constexpr size_t kRoom = 511;  // kind names are short constants
  char buffer_[kRoom + 1];
  size_t size_ = 0;
  const char* text_ = buffer_;
};

}  // namespace pyzel
