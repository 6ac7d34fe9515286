/*
 * Finds the record of kind `wanted` in `object` by following each kind's embedded first field
 * downwards; non-records are refused unless already of that kind.
 */
#include "handles/embed.h"

namespace handles {

Embedded Embed(const Object& object, const Kind& wanted) {
  if (IfaceIsNil(object)) return {Embedded::Outcome::kAbsent, nullptr};
  const Kind* kind = object.kind;
  void* value = object.ref.get();
  if (kind != &wanted && !kind->is_record) return {Embedded::Outcome::kRefused, nullptr};
  // Each step converts the value with its kind's function, so a record two levels down takes two
  // steps.
  while (kind != &wanted) {
    if (kind->embedded_first == nullptr) return {Embedded::Outcome::kAbsent, nullptr};
    value = kind->to_embedded_first(value);
    kind = kind->embedded_first;
  }
  return {Embedded::Outcome::kFound, value};
}

}  // namespace handles
