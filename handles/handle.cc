#include "handles/handle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "handles/object_pool.h"
#include "handles/rw_lock.h"

namespace handles {
namespace {

struct Registry {
  RwLock mu;
  HandleTable table;  // guarded by mu
  ObjectPool objects; // guarded by mu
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
  Object* node = registry.objects.New(std::move(object));
  try {
    registry.table.Insert(handle, node);
  } catch (...) {  // out of memory: nothing is registered and no handle is used up
    registry.objects.Delete(node);
    throw;
  }
  registry.ctr = handle;
  if (registry.trace) {
    Trace("gopy Registered: %.*s %.*s@%p %lld\n", static_cast<int>(typnm.size()), typnm.data(),
          static_cast<int>(node->kind->name.size()), node->kind->name.data(), node->ref.get(),
          static_cast<long long>(handle));
  }
  return handle;
}

void IncRef(Handle handle) {
  if (handle < 1) return;
  std::unique_lock lock(registry.mu);
  Slot* entry = registry.table.Find(handle);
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
    Slot* entry = registry.table.Find(handle);
    if (entry == nullptr) return true;
    if (entry->count == 0) return false;
    if (--entry->count > 0) {
      if (registry.trace) Trace("gopy DecRef: %lld: %lld\n", static_cast<long long>(handle),
                         static_cast<long long>(entry->count));
      return true;
    }
    released = registry.objects.Delete(registry.table.Erase(entry));
    if (registry.trace) Trace("gopy DecRef: %lld\n", static_cast<long long>(handle));
  }
  return true;
}

Pinned::Pinned(Handle h) {
  if (h < 1) return;
  registry.mu.lock_shared();
  locked_ = true;
  if (const Slot* entry = registry.table.Find(h)) object_ = entry->object;
}

Pinned::~Pinned() {
  if (locked_) registry.mu.unlock_shared();
}

Lookup VarFromHandleTry(Handle h, std::string_view) {
  if (h < 1) return {.object = {}, .error = Lookup::Error::kNilHandle, .handle = h};
  const Pinned pinned(h);
  if (pinned.object() != nullptr) return {.object = *pinned.object()};
  return {.object = {}, .error = Lookup::Error::kNotRegistered, .handle = h};
}

std::string Lookup::message() const {
  switch (error) {
    case Error::kNone: return {};
    case Error::kNilHandle: return "gopy: nil handle";
    case Error::kNotRegistered: return "gopy: variable handle not registered: " + std::to_string(handle);
  }
  return {};
}

int64_t NumHandles() {
  std::shared_lock lock(registry.mu);
  return static_cast<int64_t>(registry.table.size());
}

}  // namespace handles
