/* Preloaded into a test process to make one allocation fail: after
   malloc_shim_fail_next(n), the next malloc of exactly n bytes gives NULL,
   as a system out of memory would; every other call goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stddef.h>

static _Atomic size_t armed; /* 0 while disarmed */

__attribute__((visibility("default"))) void malloc_shim_fail_next(size_t n) { atomic_store(&armed, n); }

__attribute__((visibility("default"))) void* malloc(size_t n) {
  static void* (*real)(size_t);
  size_t expected = n;
  if (n != 0 && atomic_compare_exchange_strong(&armed, &expected, 0)) return NULL;
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "malloc"); /* the POSIX idiom for a function */
  return real(n);
}
