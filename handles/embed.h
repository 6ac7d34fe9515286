// Record look-up: find a record of a wanted kind in an object, or down the
// chain of its embedded first fields.
//
// The look-up goes only downwards, from a record into its embedded first
// field; it never goes up to a containing record nor sideways to a later
// field. A found record is a place in the object's own storage, so writes
// through it change the registered object, and it lives as long as the object.
#pragma once

#include "handles/object.h"

namespace handles {

struct Embedded {
  enum class Outcome {
    kFound,     ///< `record` is the wanted record
    kAbsent,    ///< a record, but neither of the wanted kind nor embedding it first
    kRefused,   ///< not a record at all (a list, a model...)
  };
  Outcome outcome;
  void* record;
};

// Inline: an accessor given a record that embeds its own first walks one step.
[[gnu::always_inline]] inline Embedded Embed(const Object& object, const Kind& wanted) {
  if (IfaceIsNil(object)) return {Embedded::Outcome::kAbsent, nullptr};
  const Kind* kind = object.kind;
  void* value = object.ref.get();
  if (kind != &wanted && !kind->is_record) return {Embedded::Outcome::kRefused, nullptr};
  while (kind != &wanted) {
    if (kind->embedded_first == nullptr) return {Embedded::Outcome::kAbsent, nullptr};
    value = kind->to_embedded_first(value);
    kind = kind->embedded_first;
  }
  return {Embedded::Outcome::kFound, value};
}

}  // namespace handles
