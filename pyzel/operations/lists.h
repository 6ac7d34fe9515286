// Lists: creation, length, elements, sub-lists, stores and appends, alike
// for every family but for the element's type and how it crosses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// Refuses an index that is not below the length of `list`.
template <class Family>
[[gnu::always_inline]] inline std::optional<Refusal> CheckIndex(const Ref<const ListOf<Family>>& list,
                                                              long long idx) {
  if (Unsigned(idx) < Unsigned(list->length)) [[likely]] return std::nullopt;
  return Refusal::Index(list.handle(), Family::kTypeName, idx, list->length, list.names_nothing());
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
  static Outcome<long long> Run(long long handle) {
    const Hold hold(kReading);
    const auto list = Converter<Family>::ptrFromHandle(hold, handle);
    if (list.refused()) return list.refusal();
    return list ? list->length : 0;
  }
};

template <class Family>
struct ListElem {
  using Result = typename Family::Read;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"idx", PositionArg>>;
  static Outcome<typename Family::C> Run(long long handle, long long idx) {
    if constexpr (Family::kHoldsRecords) {
      auto slot = Slot(handle, idx);
      if (!slot) return slot.refusal();
      return Converter<typename Family::Element>::handleFromPtr(std::move(slot.value()));
    } else {
      const Hold hold(kReading);
      const auto list = Converter<Family>::deptrFromHandle(hold, handle);
      if (!list) return list.refusal();
      if (const auto outside = CheckIndex<Family>(list, idx)) return *outside;
      return Family::Out((*list)[idx]);
    }
  }

 private:
  // The slot in the list's present storage, which it keeps alive.
  static Outcome<std::shared_ptr<typename Family::Element>> Slot(long long handle, long long idx) {
    const Hold hold(kReading);
    const auto list = Converter<Family>::deptrFromHandle(hold, handle);
    if (!list) return list.refusal();
    if (const auto outside = CheckIndex<Family>(list, idx)) return *outside;
    return list->Slot(idx);
  }
};

template <class Family>
struct ListSub {
  using Result = HandleResult;
  using Params =
      ParamList<Param<"handle", HandleArg>, Param<"st", PositionArg>, Param<"ed", PositionArg>>;
  static Outcome<long long> Run(long long handle, long long st, long long ed) {
    auto sub = Sub(handle, st, ed);
    if (!sub) return sub.refusal();
    return Converter<Family>::handleFromPtr(std::move(sub.value()));
  }

 private:
  static Outcome<std::shared_ptr<ListOf<Family>>> Sub(long long handle, long long st, long long ed) {
    auto sub = MakeObject<ListOf<Family>>();  // allocated before the hold
    const Hold hold(kReading);
    const auto list = Converter<Family>::deptrFromHandle(hold, handle);
    if (!list) return list.refusal();
    if (Unsigned(ed) > Unsigned(list->capacity) || Unsigned(st) > Unsigned(ed)) {
      return Refusal::Bounds(handle, Family::kTypeName, st, ed, list->capacity, list.names_nothing());
    }
    *sub = list->Sub(st, ed);
    return sub;
  }
};

template <class Family>
struct ListSet {
  using Result = NoResult;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"idx", PositionArg>,
                           Param<"value", typename Family::Value>>;
  static Outcome<void> Run(long long handle, long long idx, typename Family::C value) {
    if constexpr (Family::kHoldsRecords) {
      // Dropped after the hold: it may hold the last reference to a model, whose
      // destructor is code the registry does not control.
      typename Family::Element replaced;
      return StoreRecord(handle, idx, value, replaced);
    } else {
      const Hold hold(kWriting);
      const auto list = Converter<Family>::deptrFromHandle(hold, handle);
      if (!list) return list.refusal();
      if (const auto outside = CheckIndex<Family>(list, idx)) return *outside;
      (*list)[idx] = Family::In(value);
      return {};
    }
  }

 private:
  // Stores a copy of the record that `value` names, in place.
  static Outcome<void> StoreRecord(long long handle, long long idx, long long value,
                                   typename Family::Element& replaced) {
    const Hold hold(kWriting);
    const auto list = Converter<Family>::deptrFromHandle(hold, handle);
    if (!list) return list.refusal();
    const auto record = RequireRecord<typename Family::Element>(hold, value);
    if (!record) return record.refusal();
    if (const auto outside = CheckIndex<Family>(list, idx)) return *outside;
    typename Family::Element copy = *record;  // first: the record may be this very slot
    replaced = std::exchange((*list)[idx], std::move(copy));
    return {};
  }
};

template <class Family>
struct ListAppend {
  using Result = NoResult;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"value", typename Family::Value>>;
  static Outcome<void> Run(long long handle, typename Family::C value) {
    const Hold hold(kWriting);
    const auto list = Converter<Family>::ptrFromHandle(hold, handle);
    if (list.refused()) return list.refusal();
    if constexpr (Family::kHoldsRecords) {
      // A record of this list's own storage stays where it is if the list
      // moves: the element handle that names it keeps that storage alive.
      const auto record = RequireRecord<typename Family::Element>(hold, value);
      if (!record) return record.refusal();
      if (!list) return list.refusal();
      list->Append(*record);
    } else {
      if (!list) return list.refusal();
      list->Append(typename Family::Element(Family::In(value)));  // a string is built, then moved in
    }
    return {};
  }
};

}  // namespace pyzel
