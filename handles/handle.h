// The process-wide handle registry.
//
// Every object handed to Python is registered under a new handle, issued in
// sequence from 1 and never reused, with a reference count that starts at 0.
// One reader-writer lock guards the table, and the objects under it: a call
// holds it once, through a Hold, for all of its look-ups and its use of what
// they find: shared when it only reads, exclusive when it changes an object.
// Registration, IncRef and DecRef take it exclusively on their own, so a call
// registers what it hands out after its hold has ended. With GOPY_HANDLE_TRACE
// set to a non-empty value, each change is traced on file descriptor 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "handles/check.h"
#include "handles/handle_table.h"
#include "handles/object.h"
#include "handles/rw_lock.h"

namespace handles {

using Handle = int64_t;

namespace internal {
// Whether this thread has a Hold that has taken the lock; kept where the
// rules are checked.
#ifdef PYZEL_CHECKS
inline thread_local bool holding = false;
#endif
inline void Entering([[maybe_unused]] bool entering) {
#ifdef PYZEL_CHECKS
  PYZEL_DCHECK(!(entering && holding));  // one hold at a time, never nested
  holding = entering;
#endif
}
}  // namespace internal

/// Checks that the calling thread has no Hold: the registry's own calls take
/// its lock, which is not reentrant, and nothing may call into Python or a
/// model while the lock is held.
inline void CheckNoHold() {
#ifdef PYZEL_CHECKS
  PYZEL_DCHECK(!internal::holding);
#endif
}

/// Reads GOPY_HANDLE_TRACE; runs once, at start-up, before any call is served.
void InitTrace();

/// Registers `object` under the next handle; -1 and no change for a nil object.
/// Must not be called while the calling thread has a Hold.
Handle Register(std::string_view typnm, Object object);

/// Raises the count of a live handle; ignores every other handle.
void IncRef(Handle handle);

/// Lowers the count of a live handle, deleting the entry when it reaches 0.
/// Returns false, changing nothing, when the count is already 0.
[[nodiscard]] bool DecRef(Handle handle);

/// The number of live handles, those with count 0 included.
int64_t NumHandles();

/// Fork hooks. Before the fork: takes the registry's lock exclusively, so
/// that the child copies the registry whole. After it: releases the lock in
/// the parent, and frees it in the child, which has none of its waiters.
void LockForFork() noexcept;
void UnlockAfterFork() noexcept;
void FreeLockInChild() noexcept;

/// The result of a look-up: the object, or why there is none.
struct Lookup {
  enum class Error { kNone, kNilHandle, kNotRegistered };
  const Object* object = nullptr;
  Error error = Error::kNone;
  Handle handle = 0;

  /// "gopy: nil handle" or "gopy: variable handle not registered: <handle>".
  std::string message() const;
};

namespace internal {

struct Registry {
  RwLock mu;
  HandleTable table;  ///< guarded by mu
  Handle ctr = 0;     ///< the last handle issued; guarded by mu
  bool trace = false; ///< written once before any call is served
};

// Constant-initialized, so ready before any code of the library runs, and
// never destroyed: threads that outlive the interpreter may still use it.
union Forever {
  Registry registry;
  constexpr Forever() : registry() {}
  ~Forever() {}
};
extern constinit Forever forever;

}  // namespace internal

/// One hold of the registry's lock, for the whole of one call. The lock is
/// taken at the first look-up of a handle of 1 or more; what a look-up finds
/// stays valid, and is the call's to read (and, in a writing hold, to change),
/// until the hold ends. A thread has at most one hold at a time.
class Hold {
 public:
  enum class Mode { kRead, kWrite };

  explicit Hold(Mode mode) noexcept : mode_(mode) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  [[gnu::always_inline]] ~Hold() {
    if (!locked_) return;
    internal::Entering(false);
    if (mode_ == Mode::kRead) internal::forever.registry.mu.unlock_shared();
    else internal::forever.registry.mu.unlock();
  }

  /// The object under `h`, or why there is none. `typnm` is not used.
  [[gnu::always_inline]] Lookup VarFromHandleTry(Handle h, std::string_view) const {
    if (h < 1) return {.object = nullptr, .error = Lookup::Error::kNilHandle, .handle = h};
    internal::Registry& registry = internal::forever.registry;
    if (!locked_) {
      internal::Entering(true);
      if (mode_ == Mode::kRead) registry.mu.lock_shared();
      else registry.mu.lock();
      locked_ = true;
    }
    if (const Entry* entry = registry.table.Find(h)) return {.object = &entry->object};
    return {.object = nullptr, .error = Lookup::Error::kNotRegistered, .handle = h};
  }
  /// The object under `h`, or null.
  [[gnu::always_inline]] const Object* VarFromHandle(Handle h, std::string_view typnm) const {
    return VarFromHandleTry(h, typnm).object;
  }

 private:
  Mode mode_;
  mutable bool locked_ = false;
};

}  // namespace handles
