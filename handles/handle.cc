#include "handles/handle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "handles/handle_table.h"
#include "handles/rw_lock.h"

namespace handles {
namespace {

struct Registry {
  RwLock mu;
  HandleTable table;  // guarded by mu
  Handle ctr = 0;     // the last handle issued; guarded by mu
  bool trace = false; // written once before any call is served
};

// Constant-initialized, so ready before any code of the library runs, and
// never destroyed: threads that outlive the interpreter may still use it.
union Forever {
  Registry registry;
  constexpr Forever() : registry() {}
  ~Forever() {}
};
constinit Forever forever;
Registry& registry = forever.registry;

// Writes one whole trace line with a single call; a failed write is ignored.
// Type names are short constants, so a line always fits.
template <class... Args>
void Trace(const char* format, Args... args) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, args...);
  if (n > 0) (void)!write(1, line, std::min<size_t>(n, sizeof line - 1));
}

}  // namespace

void InitTrace() {
  const char* value = std::getenv("GOPY_HANDLE_TRACE");
  registry.trace = value != nullptr && *value != '\0';
}

Handle Register(std::string_view typnm, Object object) {
  if (IfaceIsNil(object)) return -1;
  std::unique_lock lock(registry.mu);
  const Handle handle = registry.ctr + 1;
  // Out of memory, this throws before anything is registered or a handle used up.
  const Entry* entry = registry.table.Insert(handle, std::move(object));
  registry.ctr = handle;
  if (registry.trace) {
    const Object& stored = entry->object;
    Trace("gopy Registered: %.*s %.*s@%p %lld\n", static_cast<int>(typnm.size()), typnm.data(),
          static_cast<int>(stored.kind->name.size()), stored.kind->name.data(), stored.ref.get(),
          static_cast<long long>(handle));
  }
  return handle;
}

void IncRef(Handle handle) {
  if (handle < 1) return;
  std::unique_lock lock(registry.mu);
  Entry* entry = registry.table.Find(handle);
  if (entry == nullptr) return;
  ++entry->count;
  if (registry.trace) Trace("gopy IncRef: %lld: %lld\n", static_cast<long long>(handle),
                     static_cast<long long>(entry->count));
}

bool DecRef(Handle handle) {
  if (handle < 1) return true;
  Object released;  // destroyed outside the lock: freeing storage may take a while
  {
    std::unique_lock lock(registry.mu);
    Entry* entry = registry.table.Find(handle);
    if (entry == nullptr) return true;
    if (entry->count == 0) return false;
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
  std::shared_lock lock(registry.mu);
  return static_cast<int64_t>(registry.table.size());
}

std::string Lookup::message() const {
  switch (error) {
    case Error::kNone: return {};
    case Error::kNilHandle: return "gopy: nil handle";
    case Error::kNotRegistered: return "gopy: variable handle not registered: " + std::to_string(handle);
  }
  return {};
}

Hold::~Hold() {
  if (!locked_) return;
  if (mode_ == Mode::kRead) registry.mu.unlock_shared();
  else registry.mu.unlock();
}

Lookup Hold::VarFromHandleTry(Handle h, std::string_view) const {
  if (h < 1) return {.object = nullptr, .error = Lookup::Error::kNilHandle, .handle = h};
  if (!locked_) {
    if (mode_ == Mode::kRead) registry.mu.lock_shared();
    else registry.mu.lock();
    locked_ = true;
  }
  if (const Entry* entry = registry.table.Find(h)) return {.object = &entry->object};
  return {.object = nullptr, .error = Lookup::Error::kNotRegistered, .handle = h};
}

}  // namespace handles
