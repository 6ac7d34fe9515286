// Field accessors: a Get and a Set for each public field of a record, alike
// for every field of one kind: text, integer, list, record or reference.
//
// The record is found through the record converter, so a record that embeds
// the accessor's record first serves too, and is read and written in place.
// A list or record Get registers the field itself, which keeps its parent's
// storage alive; a reference Get registers what the field refers to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pyzel/converters.h"
#include "pyzel/cstring.h"
#include "pyzel/signature.h"

namespace pyzel {

template <auto Member>
struct MemberOf;
template <class R, class V, V R::*M>
struct MemberOf<M> {
  using Record = R;
  using Value = V;
};

enum class FieldKind { kText, kInteger, kList, kRecord, kReference };

template <class V>
constexpr FieldKind KindOfField() {
  if constexpr (std::is_same_v<V, std::string>) return FieldKind::kText;
  else if constexpr (std::is_same_v<V, int64_t>) return FieldKind::kInteger;
  else if constexpr (kIsList<V>) return FieldKind::kList;
  else if constexpr (requires { typename V::element_type; }) return FieldKind::kReference;
  else return FieldKind::kRecord;
}

template <auto Member>
struct Field {
  using Record = typename MemberOf<Member>::Record;
  using Value = typename MemberOf<Member>::Value;
  static constexpr FieldKind kKind = KindOfField<Value>();

  // The record that `handle` names, in place; none is refused.
  [[gnu::always_inline]] static Ref<Record> Found(const Hold& hold, Handle handle) {
    return RequireRecord<Record>(hold, handle);
  }

  // What `val` names as the field's new value, or null when it names nothing
  // (a list or a record then has no value); another kind is refused.
  static auto ValueFromHandle(const Hold& hold, Handle val) {
    if constexpr (kKind == FieldKind::kList) {
      return ListFromHandle<RecordFamily<typename Value::Element>>(hold, val);
    } else if constexpr (kKind == FieldKind::kRecord) {
      return RecordFromHandle<Value>(hold, val, kKindName<Value>.view());
    } else {
      return Converter<typename Value::element_type>::ptrFromHandle(hold, val);
    }
  }
};

template <auto Member>
struct FieldGet : Field<Member> {
  using Self = Field<Member>;
  using Result = std::conditional_t<Self::kKind == FieldKind::kText, TextResult, HandleResult>;
  using Params = ParamList<Param<"handle", HandleArg>>;

  static Outcome<typename Result::C> Run(long long handle) {
    if constexpr (Self::kKind == FieldKind::kText) {
      const Hold hold(kReading);
      const auto record = Self::Found(hold, handle);
      if (!record) return record.refusal();
      return CopyOut(record.get()->*Member);
    } else if constexpr (Self::kKind == FieldKind::kInteger) {
      const Hold hold(kReading);
      const auto record = Self::Found(hold, handle);
      if (!record) return record.refusal();
      return record.get()->*Member;
    } else {
      // Registered after the hold: what the field refers to, or the field itself.
      auto registered = Registered(handle);
      if (!registered) return registered.refusal();
      if (registered.value() == nullptr) return -1;
      return Register(kKindName<typename std::remove_reference_t<decltype(registered.value())>::element_type>.view(),
                      std::move(registered.value()));
    }
  }

 private:
  // A reference field's value, or the field in its record, keeping the
  // record's storage alive.
  static auto Registered(long long handle) {
    const Hold hold(kReading);
    const auto record = Self::Found(hold, handle);
    using Shared = std::conditional_t<Self::kKind == FieldKind::kReference, typename Self::Value,
                                      std::shared_ptr<typename Self::Value>>;
    if (!record) return Outcome<Shared>(record.refusal());
    if constexpr (Self::kKind == FieldKind::kReference) return Outcome<Shared>(record.get()->*Member);
    else return Outcome<Shared>(record.Share(&(record.get()->*Member)));
  }
};

template <auto Member>
struct FieldSet : Field<Member> {
  using Self = Field<Member>;
  using Result = NoResult;
  using ValueArg = std::conditional_t<Self::kKind == FieldKind::kText, TextArg, HandleArg>;
  using Params = ParamList<Param<"handle", HandleArg>, Param<"val", ValueArg>>;

  static Outcome<void> Run(long long handle, typename ValueArg::C val) {
    if constexpr (Self::kKind == FieldKind::kText) {
      const std::string_view text = val ? val : "";
      const Hold hold(kWriting);
      const auto record = Self::Found(hold, handle);
      if (!record) return record.refusal();
      record.get()->*Member = text;
      return {};
    } else if constexpr (Self::kKind == FieldKind::kInteger) {
      const Hold hold(kWriting);
      const auto record = Self::Found(hold, handle);
      if (!record) return record.refusal();
      record.get()->*Member = val;
      return {};
    } else {
      // Dropped after the hold: it may hold the last reference to a model, whose
      // destructor is code the registry does not control.
      typename Self::Value replaced;
      return Store(handle, val, replaced);
    }
  }

 private:
  // Before anything changes: the record is tested for another kind, then
  // `val`, then the record for being absent.
  static Outcome<void> Store(long long handle, long long val, typename Self::Value& replaced) {
    const Hold hold(kWriting);
    const auto record = Self::Found(hold, handle);
    if (record.refused()) return record.refusal();
    const auto value = Self::ValueFromHandle(hold, val);
    if (value.refused()) return value.refusal();
    if (!record) return record.refusal();
    typename Self::Value copy{};  // taken first: `val` may name this very field
    if constexpr (Self::kKind == FieldKind::kReference) {
      copy = value.Share();
    } else if (value) {
      copy = *value;
    } else if constexpr (Self::kKind == FieldKind::kRecord) {
      return value.refusal();  // a record field has no empty value
    }
    replaced = std::exchange(record.get()->*Member, std::move(copy));
    return {};
  }
};

}  // namespace pyzel
