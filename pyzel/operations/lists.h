// Lists: creation, length, elements, sub-lists, stores and appends, alike
// for every family but for the element's type and how it crosses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "pyzel/converters.h"
#include "pyzel/object_blocks.h"
#include "pyzel/refusal.h"
#include "pyzel/signature.h"

namespace pyzel {

template <class Family>
using ListOf = zel::List<typename Family::Element>;

// Positions and bounds compare as unsigned, so a negative one lies outside.
inline uint64_t Unsigned(long long value) { return static_cast<uint64_t>(value); }

template <class Family>
[[noreturn]] void RefuseIndex(Handle handle, long long idx, int64_t length) {
  throw Refusal{Refusal::Type::kOutOfRange,
                "index " + std::to_string(idx) + " is outside the " + std::string(Family::kTypeName) +
                    " of length " + std::to_string(length) + " (handle " + std::to_string(handle) + ")"};
}

template <class Family>
struct ListNew {
  using Result = HandleResult;
  using Params = ParamList<>;
  static long long Run() {
    return Converter<Family>::handleFromPtr(MakeObject<ListOf<Family>>());
  }
};

template <class Family>
struct ListLen {
  using Result = CountResult;
  using Params = ParamList<Param<"handle", HandleArg>>;
  static long long Run(long long handle) {
    const ReadHold hold;
    const auto list = Converter<Family>::ptrFromHandle(hold, handle);
    return list ? list->length : 0;
  }
};

template <class Family>
struct ListElem {
  using Result = ElementResult<Family>;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"idx", PositionArg>>;
  static typename Family::C Run(long long handle, long long idx) {
    const ReadHold hold;
    const auto& list = Converter<Family>::deptrFromHandle(hold, handle);
    if (Unsigned(idx) >= Unsigned(list.length)) RefuseIndex<Family>(handle, idx, list.length);
    return Family::Out(list[idx]);
  }
};

template <class Family>
struct ListSub {
  using Result = HandleResult;
  using Params =
      ParamList<Param<"handle", HandleArg>, Param<"st", PositionArg>, Param<"ed", PositionArg>>;
  static long long Run(long long handle, long long st, long long ed) {
    return Converter<Family>::handleFromPtr(Sub(handle, st, ed));
  }

 private:
  static std::shared_ptr<ListOf<Family>> Sub(long long handle, long long st, long long ed) {
    auto sub = MakeObject<ListOf<Family>>();  // allocated before the hold
    const ReadHold hold;
    const auto& list = Converter<Family>::deptrFromHandle(hold, handle);
    if (Unsigned(ed) > Unsigned(list.capacity) || Unsigned(st) > Unsigned(ed)) {
      throw Refusal{Refusal::Type::kOutOfRange,
                    "bounds [" + std::to_string(st) + ":" + std::to_string(ed) + "] are outside the " +
                        std::string(Family::kTypeName) + " of capacity " +
                        std::to_string(list.capacity) + " (handle " + std::to_string(handle) + ")"};
    }
    *sub = list.Sub(st, ed);
    return sub;
  }
};

template <class Family>
struct ListSet {
  using Result = NoResult;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"idx", PositionArg>,
                           Param<"value", typename Family::Value>>;
  static void Run(long long handle, long long idx, typename Family::C value) {
    const auto element = Family::In(value);
    const WriteHold hold;
    const auto& list = Converter<Family>::deptrFromHandle(hold, handle);
    if (Unsigned(idx) >= Unsigned(list.length)) RefuseIndex<Family>(handle, idx, list.length);
    list[idx] = element;
  }
};

template <class Family>
struct ListAppend {
  using Result = NoResult;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"value", typename Family::Value>>;
  static void Run(long long handle, typename Family::C value) {
    const auto element = Family::In(value);
    const WriteHold hold;
    const auto list = Converter<Family>::ptrFromHandle(hold, handle);
    if (!list) {
      throw Refusal{Refusal::Type::kUnregistered, "handle " + std::to_string(handle) +
                                                      " names no list: append needs a registered " +
                                                      std::string(Family::kTypeName)};
    }
    list->Append(element);
  }
};

}  // namespace pyzel
