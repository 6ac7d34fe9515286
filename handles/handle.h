// The process-wide handle registry.
//
// Every object handed to Python is registered under a new handle, issued in
// sequence from 1 and never reused, with a reference count that starts at 0.
// One reader-writer lock guards the table: registration, IncRef and DecRef
// write; look-ups and the count read. With GOPY_HANDLE_TRACE set to a
// non-empty value, each change is traced on file descriptor 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "handles/handle_table.h"
#include "handles/object.h"

namespace handles {

/// Reads GOPY_HANDLE_TRACE; runs once, at start-up, before any call is served.
void InitTrace();

/// Registers `object` under the next handle; -1 and no change for a nil object.
Handle Register(std::string_view typnm, Object object);

/// Raises the count of a live handle; ignores every other handle.
void IncRef(Handle handle);

/// Lowers the count of a live handle, deleting the entry when it reaches 0.
/// Returns false, changing nothing, when the count is already 0.
[[nodiscard]] bool DecRef(Handle handle);

/// The result of a look-up: the object, or why there is none.
struct Lookup {
  enum class Error { kNone, kNilHandle, kNotRegistered };
  Object object;
  Error error = Error::kNone;
  Handle handle = 0;

  /// "gopy: nil handle" or "gopy: variable handle not registered: <handle>".
  std::string message() const;
};

Lookup VarFromHandleTry(Handle h, std::string_view typnm);

/// The object under a handle, used in place: the registry's read lock is held
/// for as long as this lives, so that nothing releases the object meanwhile.
/// Cheaper than a counted reference for a short use; its holder registers
/// and releases nothing until it lets go.
class Pinned {
 public:
  explicit Pinned(Handle h);
  Pinned(Pinned&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), locked_(std::exchange(other.locked_, false)) {}
  Pinned& operator=(Pinned&&) = delete;
  ~Pinned();

  /// The object, or null when no live entry has the handle.
  const Object* object() const { return object_; }

 private:
  const Object* object_ = nullptr;
  bool locked_ = false;
};

/// The object under `h`, or a nil object when there is none.
inline Object VarFromHandle(Handle h, std::string_view typnm) {
  return VarFromHandleTry(h, typnm).object;
}

/// The number of live handles, those with count 0 included.
int64_t NumHandles();

}  // namespace handles
