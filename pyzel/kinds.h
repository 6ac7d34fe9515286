// Kinds: the run-time identity of every type of value the binding registers.
//
// A kind's address is its type's identity, so `byte` and `uint8` lists (one
// element type) are one kind, and a kind carries the embedded first field that
// record look-up may follow.
#pragma once

#include <type_traits>

#include "handles/object.h"
#include "pyzel/families.h"
#include "pyzel/functions.h"
#include "pyzel/text.h"
#include "zel/base/model.h"
#include "zel/base/template.h"
#include "zel/context.h"
#include "zel/embedding.h"
#include "zel/features/model.h"
#include "zel/identity/model.h"
#include "zel/list.h"
#include "zel/sources/model.h"
#include "zel/zel/project.h"

namespace pyzel {

// A type's text: "package.Type" for records, "[]element" for lists.
template <class T>
inline constexpr auto kKindName = ElementName<T>();
template <class E>
inline constexpr auto kKindName<zel::List<E>> = Join<Text("[]"), kKindName<E>>();

#define PYZEL_RECORD_KIND_NAME(F, package, Type) \
  template <>                                    \
  inline constexpr auto kKindName<package::Type> = Text(#package "." #Type);
PYZEL_FUNCTIONS(PYZEL_IGNORE, PYZEL_IGNORE, PYZEL_RECORD_KIND_NAME, PYZEL_IGNORE)
#undef PYZEL_RECORD_KIND_NAME
template <>
inline constexpr auto kKindName<base::IZelModel> = Text("base.IZelModel");
template <>
inline constexpr auto kKindName<context::Context> = Text("context.Context");
template <>
inline constexpr auto kKindName<base::Options> = Text("*pongo2.Options");

template <class T>
inline constexpr bool kIsList = false;
template <class E>
inline constexpr bool kIsList<zel::List<E>> = true;

// Records are plain aggregates; lists, models and contexts are not records.
template <class T>
inline constexpr bool kIsRecord = std::is_aggregate_v<T> && !kIsList<T>;

template <class T>
struct KindOf {
  static constexpr handles::Kind kKind = [] {
    if constexpr (zel::EmbedsFirst<T>) {
      return handles::Kind{kKindName<T>.view(), kIsRecord<T>,
                           &KindOf<zel::EmbeddedFirstType<T>>::kKind, [](void* value) -> void* {
                             return &(static_cast<T*>(value)->*EmbeddedFirst(static_cast<T*>(nullptr)));
                           }};
    } else {
      return handles::Kind{kKindName<T>.view(), kIsRecord<T>};
    }
  }();
};

template <class T>
constexpr const handles::Kind* kind_of = &KindOf<T>::kKind;

}  // namespace pyzel
