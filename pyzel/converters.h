// Handle converters: from a handle to the object an operation needs, and
// from a new object to its handle.
//
// The look-ups are forced inline: they are most of what a call does beyond
// its parsing, and each operation makes one or two.
//
// The lock rule, for every operation: take one handles::Hold for the whole
// call and make every look-up of the call through it (a list and its value
// handle, a record and its field value): a reading hold when the call only
// reads, a writing hold when it changes a list, a record or a field. What a
// converter finds is valid until the hold ends. Register what the call hands
// out only after the hold has ended (a hold is never nested), keeping what is
// to be registered alive with a counted reference (`Ref::Share`). Nothing
// calls into Python, or into a model, while a hold lasts.
//
// An unregistered handle converts to no object; what that means is the
// operation's to say. A handle registered for an object of another kind
// converts to a refused look-up, which the operation returns as its refusal.
// Kinds are compared by identity, never by the look-up text, which is passed
// along but not read.
//
// Each kind has its routines under its own name (`ptrFromHandle_Slice_bool`,
// `handleFromPtr_zel_ZelProject`), expanded from the table of functions, and
// operations reach them through `Converter<kind>`.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "handles/embed.h"
#include "handles/handle.h"
#include "pyzel/families.h"
#include "pyzel/functions.h"
#include "pyzel/kinds.h"
#include "pyzel/record_families.h"
#include "pyzel/refusal.h"

namespace pyzel {

using handles::Handle;
using handles::Hold;

/// The hold of a call that only reads registered objects.
inline constexpr Hold::Mode kReading = Hold::Mode::kRead;
/// The hold of a call that changes a registered object.
inline constexpr Hold::Mode kWriting = Hold::Mode::kWrite;

template <class T>
Handle Register(std::string_view type_name, std::shared_ptr<T> object) {
  return handles::Register(type_name, {kind_of<T>, std::move(object)});
}

/// What a look-up found, valid while the call's hold lasts: a registered
/// object of the wanted kind or a place inside one; nothing, for an
/// unregistered handle; or an object of another kind, which the call
/// refuses (`refused`). A failed look-up gives its own refusal.
template <class T>
class Ref {
 public:
  Ref(Handle handle, std::string_view expected, const handles::Object* object, T* target)
      : object_(object), target_(target), handle_(handle), expected_(expected) {}

  T* get() const { return target_; }
  T* operator->() const { return target_; }
  T& operator*() const { return *target_; }
  explicit operator bool() const { return target_ != nullptr; }

  /// The handle looked up.
  Handle handle() const { return handle_; }
  /// Whether the handle names no registered object.
  bool names_nothing() const { return object_ == nullptr; }
  /// Whether the handle names an object of another kind.
  bool refused() const { return object_ != nullptr && target_ == nullptr; }
  /// Why nothing of the wanted kind was found: another kind, or nothing.
  Refusal refusal() const {
    if (object_ != nullptr) return Refusal::WrongKind(handle_, object_->kind->name, expected_);
    return Refusal::Unregistered(handle_, expected_);
  }

  /// A counted reference to `part`, a place inside this object, that keeps
  /// the object's storage alive once the hold has ended.
  template <class Part>
  std::shared_ptr<Part> Share(Part* part) const {
    return std::shared_ptr<Part>(object_->ref, part);
  }
  std::shared_ptr<T> Share() const { return target_ ? Share(target_) : nullptr; }

 private:
  const handles::Object* object_;
  T* target_;
  Handle handle_;
  std::string_view expected_;  ///< the look-up text, for the refusal
};

// The object of exactly type `T` under `handle`; `text` is the look-up text.
template <class T>
[[gnu::always_inline]] inline Ref<T> ExactlyFromHandle(const Hold& hold, Handle handle, std::string_view text) {
  const handles::Object* object = hold.VarFromHandle(handle, text);
  T* target = object && object->kind == kind_of<T> ? static_cast<T*>(object->ref.get()) : nullptr;
  return {handle, text, object, target};
}

// The list of `Family`'s kind under `handle`.
template <class Family>
[[gnu::always_inline]] inline Ref<zel::List<typename Family::Element>> ListFromHandle(const Hold& hold, Handle handle) {
  return ExactlyFromHandle<zel::List<typename Family::Element>>(hold, handle, Family::kTypeName);
}

// The list under `handle`, where an unregistered handle gives an empty list
// without storage.
template <class E>
inline constinit const zel::List<E> kNoList{};

template <class Family>
[[gnu::always_inline]] inline Ref<const zel::List<typename Family::Element>> ListValue(const Hold& hold,
                                                                                     Handle handle) {
  using List = zel::List<typename Family::Element>;
  const handles::Object* object = hold.VarFromHandle(handle, Family::kTypeName);
  const List* list = object == nullptr                ? &kNoList<typename Family::Element>
                     : object->kind == kind_of<List> ? static_cast<const List*>(object->ref.get())
                                                      : nullptr;
  return {handle, Family::kTypeName, object, list};
}

// The record of type `Record` under `handle`, itself or embedded first.
template <class Record>
[[gnu::always_inline]] inline Ref<Record> RecordFromHandle(const Hold& hold, Handle handle, std::string_view text) {
  const handles::Object* object = hold.VarFromHandle(handle, text);
  if (object == nullptr || object->kind == kind_of<Record>) {
    return {handle, text, object, object ? static_cast<Record*>(object->ref.get()) : nullptr};
  }
  const handles::Embedded found = handles::Embed(*object, *kind_of<Record>);
  const bool embeds = found.outcome == handles::Embedded::Outcome::kFound;
  return {handle, text, object, embeds ? static_cast<Record*>(found.record) : nullptr};
}

template <class Kind>
struct Converter;

/// The registered record, or the one it embeds first, that `handle` names,
/// where there must be one: when there is none, `refusal()` tells whether
/// the handle names another kind or nothing.
template <class Record>
[[gnu::always_inline]] inline Ref<Record> RequireRecord(const Hold& hold, Handle handle) {
  return RecordFromHandle<Record>(hold, handle, kKindName<Record>.view());
}

#define PYZEL_LIST_CONVERTERS(F, E)                                                          \
  [[gnu::always_inline]] inline auto ptrFromHandle_Slice_##E(const Hold& hold, Handle h) {   \
    return ListFromHandle<Slice_##E>(hold, h);                                               \
  }                                                                                          \
  [[gnu::always_inline]] inline auto deptrFromHandle_Slice_##E(const Hold& hold, Handle h) { \
    return ListValue<Slice_##E>(hold, h);                                                    \
  }                                                                                          \
  inline Handle handleFromPtr_Slice_##E(std::shared_ptr<zel::List<Slice_##E::Element>> p) {  \
    return Register(Slice_##E::kTypeName, std::move(p));                                     \
  }                                                                                          \
  template <>                                                                                \
  struct Converter<Slice_##E> {                                                              \
    static constexpr auto ptrFromHandle = ptrFromHandle_Slice_##E;                           \
    static constexpr auto deptrFromHandle = deptrFromHandle_Slice_##E;                       \
    static constexpr auto handleFromPtr = handleFromPtr_Slice_##E;                           \
  };

#define PYZEL_VALUE_CONVERTERS(kind, Type, look_up)                                           \
  [[gnu::always_inline]] inline auto ptrFromHandle_##kind(const Hold& hold, Handle h) {       \
    return look_up<Type>(hold, h, kKindName<Type>.view());                                    \
  }                                                                                           \
  inline Handle handleFromPtr_##kind(std::shared_ptr<Type> p) {                               \
    return Register(kKindName<Type>.view(), std::move(p));                                    \
  }                                                                                           \
  template <>                                                                                 \
  struct Converter<Type> {                                                                    \
    static constexpr auto ptrFromHandle = ptrFromHandle_##kind;                               \
    static constexpr auto handleFromPtr = handleFromPtr_##kind;                               \
  };
#define PYZEL_RECORD_CONVERTERS(F, package, Type) \
  PYZEL_VALUE_CONVERTERS(package##_##Type, package::Type, RecordFromHandle)

PYZEL_FUNCTIONS(PYZEL_IGNORE, PYZEL_LIST_CONVERTERS, PYZEL_RECORD_CONVERTERS, PYZEL_IGNORE)
PYZEL_VALUE_CONVERTERS(Ptr_pongo2_Options, base::Options, RecordFromHandle)
PYZEL_VALUE_CONVERTERS(base_IZelModel, base::IZelModel, ExactlyFromHandle)
PYZEL_VALUE_CONVERTERS(context_Context, context::Context, ExactlyFromHandle)

#undef PYZEL_LIST_CONVERTERS
#undef PYZEL_VALUE_CONVERTERS
#undef PYZEL_RECORD_CONVERTERS

}  // namespace pyzel
