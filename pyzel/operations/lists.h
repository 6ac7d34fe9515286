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

// Refuses an index that is not below the list's length.
template <class Family>
void CheckIndex(const ListOf<Family>& list, Handle handle, long long idx) {
  if (Unsigned(idx) < Unsigned(list.length)) return;
  throw Refusal{Refusal::Type::kOutOfRange,
                "index " + std::to_string(idx) + " is outside the " + std::string(Family::kTypeName) +
                    " of length " + std::to_string(list.length) + " (handle " + std::to_string(handle) + ")"};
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
    const Hold hold(kReading);
    const auto list = Converter<Family>::ptrFromHandle(hold, handle);
    return list ? list->length : 0;
  }
};

template <class Family>
struct ListElem {
  using Result = typename Family::Read;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"idx", PositionArg>>;
  static typename Family::C Run(long long handle, long long idx) {
    if constexpr (Family::kHoldsRecords) {
      return Converter<typename Family::Element>::handleFromPtr(Slot(handle, idx));
    } else {
      const Hold hold(kReading);
      const auto& list = Converter<Family>::deptrFromHandle(hold, handle);
      CheckIndex<Family>(list, handle, idx);
      return Family::Out(list[idx]);
    }
  }

 private:
  // The slot in the list's present storage, which it keeps alive.
  static std::shared_ptr<typename Family::Element> Slot(long long handle, long long idx) {
    const Hold hold(kReading);
    const auto& list = Converter<Family>::deptrFromHandle(hold, handle);
    CheckIndex<Family>(list, handle, idx);
    return {list.storage, &list[idx]};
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
    const Hold hold(kReading);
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

// What `_set` and `_append` store: a plain value as it crosses, or the
// record that a handle names, in place, for as long as the call's hold lasts.
template <class Family>
[[gnu::always_inline]] inline decltype(auto) Stored(const Hold& hold, typename Family::C value) {
  using Element = typename Family::Element;
  if constexpr (Family::kHoldsRecords) return static_cast<const Element&>(*RequireRecord<Element>(hold, value));
  else return Family::In(value);
}

template <class Family>
struct ListSet {
  using Result = NoResult;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"idx", PositionArg>,
                           Param<"value", typename Family::Value>>;
  static void Run(long long handle, long long idx, typename Family::C value) {
    if constexpr (Family::kHoldsRecords) {
      // Dropped after the hold: it may hold the last reference to a model, whose
      // destructor is code the registry does not control.
      typename Family::Element replaced;
      Store(handle, idx, value, &replaced);
    } else {
      Store(handle, idx, value, nullptr);
    }
  }

 private:
  static void Store(long long handle, long long idx, typename Family::C value,
                    typename Family::Element* replaced) {
    const Hold hold(kWriting);
    const auto& list = Converter<Family>::deptrFromHandle(hold, handle);
    decltype(auto) element = Stored<Family>(hold, value);
    CheckIndex<Family>(list, handle, idx);
    if constexpr (Family::kHoldsRecords) {
      typename Family::Element copy = element;  // first: `element` may be this very slot
      *replaced = std::exchange(list[idx], std::move(copy));
    } else {
      list[idx] = element;
    }
  }
};

template <class Family>
struct ListAppend {
  using Result = NoResult;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"value", typename Family::Value>>;
  static void Run(long long handle, typename Family::C value) {
    const Hold hold(kWriting);
    const auto list = Converter<Family>::ptrFromHandle(hold, handle);
    // A record of this list's own storage stays where it is if the list
    // moves: the element handle that names it keeps that storage alive.
    decltype(auto) element = Stored<Family>(hold, value);
    if (!list) RefuseUnregistered(handle, Family::kTypeName);
    list->Append(element);
  }
};

}  // namespace pyzel
