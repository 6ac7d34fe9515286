/*
 * Implements the registry's calls on the one Registry in `forever`, which `registry` names for
 * short. Register, IncRef and DecRef each take the lock exclusively, while NumHandles takes it
 * shared. The fork hooks only lock, unlock or reset that lock. With tracing on, each change writes
 * one line to descriptor 1 while the lock is still held.
 */
#include "handles/handle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace handles {

constinit internal::Forever internal::forever;

namespace {

internal::Registry& registry = internal::forever.registry;

// Writes one whole trace line with a single call; a failed write is ignored.
// Type names are short constants, so a line always fits.
template <class... Args>
void Trace(const char* format, Args... args) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, args...);
  // snprintf returns the untruncated length, so a 600-character line writes only the 511 bytes
  // stored before the terminator.
  if (n > 0) (void)!write(1, line, std::min<size_t>(n, sizeof line - 1));
}

}  // namespace

void InitTrace() {
  const char* value = std::getenv("GOPY_HANDLE_TRACE");
  registry.trace = value != nullptr && *value != '\0';
}

Handle Register(std::string_view typnm, Object object) {
  CheckNoHold();
  // A nil object is refused before locking, so no handle number is spent.
  if (IfaceIsNil(object)) return -1;
  std::unique_lock lock(registry.mu);
  const Handle handle = registry.ctr + 1;
  // Out of memory, this throws before anything is registered or a handle used up.
  const Entry* entry = registry.table.Insert(handle, std::move(object));
  // The counter advances only after Insert succeeds, so a throw leaves the next call issuing this
  // same number.
  registry.ctr = handle;
  if (registry.trace) {
    // Read from the entry because `object` was moved into the table.
    const Object& stored = entry->object;
    Trace("gopy Registered: %.*s %.*s@%p %lld\n", static_cast<int>(typnm.size()), typnm.data(),
          static_cast<int>(stored.kind->name.size()), stored.kind->name.data(), stored.ref.get(),
          static_cast<long long>(handle));
  }
  return handle;
}

void IncRef(Handle handle) {
  CheckNoHold();
  if (handle < 1) return;
  std::unique_lock lock(registry.mu);
  Entry* entry = registry.table.Find(handle);
  if (entry == nullptr) return;
  ++entry->count;
  if (registry.trace) Trace("gopy IncRef: %lld: %lld\n", static_cast<long long>(handle),
                     static_cast<long long>(entry->count));
}

bool DecRef(Handle handle) {
  CheckNoHold();
  if (handle < 1) return true;
  // Declared outside the locked scope so that the object's destructor runs after the lock is
  // released.
  Object released;  // destroyed outside the lock: freeing storage may take a while
  {
    std::unique_lock lock(registry.mu);
    Entry* entry = registry.table.Find(handle);
    if (entry == nullptr) return true;
    // A handle registered but never IncRef'd stays registered and reports false.
    if (entry->count == 0) return false;
    // A count of 2 drops to 1 and stays; a count of 1 reaches 0 and is erased below.
    if (--entry->count > 0) {
      if (registry.trace) Trace("gopy DecRef: %lld: %lld\n", static_cast<long long>(handle),
                         static_cast<long long>(entry->count));
      return true;
    }
    released = registry.table.Erase(handle);
    if (registry.trace) Trace("gopy DecRef: %lld\n", static_cast<long long>(handle));
  }
  return true;
}

int64_t NumHandles() {
  CheckNoHold();
  std::shared_lock lock(registry.mu);
  return static_cast<int64_t>(registry.table.size());
}

void LockForFork() noexcept { registry.mu.lock(); }

void UnlockAfterFork() noexcept { registry.mu.unlock(); }

void FreeLockInChild() noexcept { registry.mu.ForgetHoldersInChild(); }

std::string Lookup::message() const {
  switch (error) {
    case Error::kNone: return {};
    case Error::kNilHandle: return "gopy: nil handle";
    case Error::kNotRegistered: return "gopy: variable handle not registered: " + std::to_string(handle);
  }
  // Reached only for a value outside the three named errors.
  return {};
}

}  // namespace handles
