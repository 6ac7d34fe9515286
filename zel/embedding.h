// How a record declares that its first field is an embedded record.
//
// Record look-up goes from a record into its embedded first field and no
// further: a record whose first field is embedded says so with an overload of
// `EmbeddedFirst`, found by argument-dependent lookup, that yields a pointer to
// that member. Records without one have no embedded first field.
#pragma once

#include <type_traits>

namespace zel {

template <class Record>
concept EmbedsFirst = requires(Record* record) {
  { EmbeddedFirst(record) };
};

// The type of the record embedded first in `Record`.
template <EmbedsFirst Record>
using EmbeddedFirstType = std::remove_cvref_t<
    decltype(std::declval<Record&>().*EmbeddedFirst(static_cast<Record*>(nullptr)))>;

}  // namespace zel
