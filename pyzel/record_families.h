// Lists of records: families whose element is a record held by value in the
// list's storage, and which crosses the C boundary as a handle: `_elem`
// hands out a handle naming the slot, `_set` and `_append` copy the record
// that a handle names.
#pragma once

#include <string_view>

#include "pyzel/kinds.h"
#include "pyzel/signature.h"

namespace pyzel {

template <class Record>
struct RecordFamily {
  using Element = Record;
  using C = long long;
  using Value = HandleArg;
  using Read = HandleResult;
  static constexpr bool kHoldsRecords = true;
  static constexpr std::string_view kTypeName = kKindName<zel::List<Record>>.view();
};

// The five families of records: name, element record.
#define PYZEL_RECORD_FAMILIES(X)                                                      \
  X(zel_ResourceDeclSpec, zel::ResourceDeclSpec)                                      \
  X(base_ZelModel, base::ZelModel)                                                    \
  X(features_FeatureIdentifierDeclaration, features::FeatureIdentifierDeclaration)    \
  X(identity_IdEdgeSignal, identity::IdEdgeSignal)                                    \
  X(identity_IdStitchingModelInput, identity::IdStitchingModelInput)

#define PYZEL_DECLARE_RECORD_FAMILY(name, Record) \
  struct Slice_##name : RecordFamily<Record> {};
PYZEL_RECORD_FAMILIES(PYZEL_DECLARE_RECORD_FAMILY)
#undef PYZEL_DECLARE_RECORD_FAMILY

}  // namespace pyzel
