// Package sources: where models come from.
#pragma once

#include <cstdint>

namespace sources {

/// The kind of a model source; no values are named.
using ModelSourceType = int64_t;

struct ModelSourceBuildSpec {};
struct ModelRefBuildSpec {};

}  // namespace sources
