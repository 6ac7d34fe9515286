// Object: what the handle registry keeps under a handle.
//
// An object is a reference to a value of one kind. The reference also keeps
// alive the storage the value lies in: a record field or a list slot keeps its
// parent record or list storage alive (an aliasing shared pointer). The kind
// tells objects apart by type identity, compared by address.
#pragma once

#include <memory>
#include <string_view>

namespace handles {

/// The identity of a type of value, and what record look-up needs of it.
struct Kind {
  std::string_view name;                         ///< the type's text, for messages and traces
  bool is_record = false;                        ///< a record, which record look-up may enter
  const Kind* embedded_first = nullptr;          ///< the kind of an embedded first field, if any
  void* (*to_embedded_first)(void*) = nullptr;   ///< that field inside a value of this kind
};

/// A registered value: its kind and a reference that keeps it alive.
struct Object {
  const Kind* kind = nullptr;
  std::shared_ptr<void> ref;
};

/// An object that refers to nothing, such as an empty reference field.
inline bool IfaceIsNil(const Object& object) { return object.ref == nullptr; }

}  // namespace handles
