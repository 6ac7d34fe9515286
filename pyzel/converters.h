// Handle converters: from a handle to the object an operation needs, and
// from a new object to its handle.
//
// An unregistered handle converts to no object; what that means is the
// operation's to say. A handle registered for an object of another kind is
// refused. Kinds are compared by identity, never by the look-up text, which
// is passed along but not read.
//
// Each kind has its routines under its own name (`ptrFromHandle_Slice_bool`,
// `handleFromPtr_zel_ZelProject`), expanded from the table of functions, and
// operations reach them through `Converter<kind>`.
#pragma once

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

// The list of `Family`'s kind under `handle`, or null.
template <class Family>
std::shared_ptr<zel::List<typename Family::Element>> ListFromHandle(Handle handle) {
  using List = zel::List<typename Family::Element>;
  handles::Object object = handles::VarFromHandle(handle, Family::kTypeName);
  if (handles::IfaceIsNil(object)) return nullptr;
  if (object.kind != kind_of<List>) RefuseKind(handle, object, Family::kTypeName);
  return std::static_pointer_cast<List>(std::move(object.ref));
}

// The list under `handle`, or an empty list without storage.
template <class Family>
std::shared_ptr<const zel::List<typename Family::Element>> ListValue(Handle handle) {
  static const zel::List<typename Family::Element> empty;
  if (auto list = ListFromHandle<Family>(handle)) return list;
  return {std::shared_ptr<void>(), &empty};
}

// The record of type `Record` under `handle`, itself or embedded first, or null.
template <class Record>
std::shared_ptr<Record> RecordFromHandle(Handle handle, std::string_view text) {
  handles::Object object = handles::VarFromHandle(handle, text);
  if (handles::IfaceIsNil(object)) return nullptr;
  handles::Embedded found = handles::Embed(object, *kind_of<Record>);
  if (found.outcome != handles::Embedded::Outcome::kFound) RefuseKind(handle, object, text);
  return std::static_pointer_cast<Record>(std::move(found.record));
}

// The model or context value under `handle`, or null.
template <class Interface>
std::shared_ptr<Interface> InterfaceFromHandle(Handle handle, std::string_view text) {
  handles::Object object = handles::VarFromHandle(handle, text);
  if (handles::IfaceIsNil(object)) return nullptr;
  if (object.kind != kind_of<Interface>) RefuseKind(handle, object, text);
  return std::static_pointer_cast<Interface>(std::move(object.ref));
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
