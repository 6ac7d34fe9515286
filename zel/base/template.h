// Package base: SQL templates and their options.
//
// No operation parses or renders a template; of a compiled template the system
// keeps only its options.
#pragma once

#include <memory>

namespace base {

/// The template options record.
struct Options {
  bool TrimBlocks = false;     ///< drop the first newline after a block tag
  bool LStripBlocks = false;   ///< strip blanks before a block tag
};

/// A compiled SQL template.
struct SqlTemplate {
  std::shared_ptr<base::Options> Options;  ///< shared, not owned; empty when made
};

}  // namespace base
