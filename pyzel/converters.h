// Handle converters: from a handle to the object an operation needs, and
// from a new object to its handle.
//
// An unregistered handle converts to no object; what that means is the
// operation's to say. A handle registered for an object of another kind is
// refused. Kinds are compared by identity, never by the look-up text, which
// is passed along but not read. A converted object is used in place, with the
// registry pinned: an operation registers what it hands out only after its
// converted objects are gone.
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
#include "pyzel/refusal.h"

namespace pyzel {

using handles::Handle;

[[noreturn]] inline void RefuseKind(Handle handle, const handles::Object& found,
                                    std::string_view expected) {
  throw Refusal{Refusal::Type::kWrongKind, "handle " + std::to_string(handle) + " is a " +
                                               std::string(found.kind->name) + ", not a " +
                                               std::string(expected)};
}

template <class T>
Handle Register(std::string_view type_name, std::shared_ptr<T> object) {
  return handles::Register(type_name, {kind_of<T>, std::move(object)});
}

/// A registered object, or a place inside one, in use while the registry is
/// pinned; null for an unregistered handle.
template <class T>
class Ref {
 public:
  explicit Ref(Handle handle) : pin_(handle) {}

  /// The registered object under the handle, or null.
  const handles::Object* object() const { return pin_.object(); }
  void Point(T* target) { target_ = target; }

  T* get() const { return target_; }
  T* operator->() const { return target_; }
  T& operator*() const { return *target_; }
  explicit operator bool() const { return target_ != nullptr; }
  friend bool operator==(const Ref& ref, std::nullptr_t) { return ref.target_ == nullptr; }

  /// A counted reference that keeps the object's storage alive once unpinned.
  std::shared_ptr<T> share() const {
    return target_ ? std::shared_ptr<T>(object()->ref, target_) : nullptr;
  }

 private:
  handles::Pinned pin_;
  T* target_ = nullptr;
};

// The object of exactly type `T` that `ref` has pinned, or null; any other
// registered object is refused as not `text`.
template <class T, class Pinning>
T* PinnedAs(const Ref<Pinning>& ref, Handle handle, std::string_view text) {
  const handles::Object* object = ref.object();
  if (object == nullptr) return nullptr;
  if (object->kind != kind_of<T>) RefuseKind(handle, *object, text);
  return static_cast<T*>(object->ref.get());
}

// The list of `Family`'s kind under `handle`, or null.
template <class Family>
Ref<zel::List<typename Family::Element>> ListFromHandle(Handle handle) {
  using List = zel::List<typename Family::Element>;
  Ref<List> list(handle);
  list.Point(PinnedAs<List>(list, handle, Family::kTypeName));
  return list;
}

// The list under `handle`, or an empty list without storage.
template <class Family>
Ref<const zel::List<typename Family::Element>> ListValue(Handle handle) {
  using List = zel::List<typename Family::Element>;
  static const List empty;
  Ref<const List> list(handle);
  const List* found = PinnedAs<List>(list, handle, Family::kTypeName);
  list.Point(found ? found : &empty);
  return list;
}

// The record of type `Record` under `handle`, itself or embedded first, or null.
template <class Record>
Ref<Record> RecordFromHandle(Handle handle, std::string_view text) {
  Ref<Record> record(handle);
  if (const handles::Object* object = record.object()) {
    const handles::Embedded found = handles::Embed(*object, *kind_of<Record>);
    if (found.outcome != handles::Embedded::Outcome::kFound) RefuseKind(handle, *object, text);
    record.Point(static_cast<Record*>(found.record));
  }
  return record;
}

// The model or context value under `handle`, or null.
template <class Interface>
Ref<Interface> InterfaceFromHandle(Handle handle, std::string_view text) {
  Ref<Interface> value(handle);
  value.Point(PinnedAs<Interface>(value, handle, text));
  return value;
}

template <class Kind>
struct Converter;

#define PYZEL_LIST_CONVERTERS(F, E)                                                          \
  inline auto ptrFromHandle_Slice_##E(Handle h) { return ListFromHandle<Slice_##E>(h); }     \
  inline auto deptrFromHandle_Slice_##E(Handle h) { return ListValue<Slice_##E>(h); }        \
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
  inline auto ptrFromHandle_##kind(Handle h) { return look_up<Type>(h, kKindName<Type>.view()); } \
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

PYZEL_FUNCTIONS(PYZEL_IGNORE, PYZEL_LIST_CONVERTERS, PYZEL_RECORD_CONVERTERS)
PYZEL_VALUE_CONVERTERS(Ptr_pongo2_Options, base::Options, RecordFromHandle)
PYZEL_VALUE_CONVERTERS(base_IZelModel, base::IZelModel, InterfaceFromHandle)
PYZEL_VALUE_CONVERTERS(context_Context, context::Context, InterfaceFromHandle)

#undef PYZEL_LIST_CONVERTERS
#undef PYZEL_VALUE_CONVERTERS
#undef PYZEL_RECORD_CONVERTERS

}  // namespace pyzel
