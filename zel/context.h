// The opaque context value that a material carries from its run.
//
// The system stores it and hands it back; it never calls it.
#pragma once

namespace context {

class Context {
 public:
  virtual ~Context() = default;
};

}  // namespace context
