/* Preloaded into a test process to hold up the library's initialisers: with
   PYZEL_DELAY_TRACE_SWITCH=ms, a read of GOPY_HANDLE_TRACE (the first
   initialiser's) first sleeps that long, then writes "trace switch read\n"
   to standard error. Every other read is passed on at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef char* (*getenv_fn)(const char*);

static getenv_fn real_getenv(void) {
  static getenv_fn real; /* threads that race to find it find the same */
  getenv_fn found = __atomic_load_n(&real, __ATOMIC_RELAXED);
  if (found == NULL) {
    *(void**)&found = dlsym(RTLD_NEXT, "getenv"); /* the POSIX idiom for a function */
    __atomic_store_n(&real, found, __ATOMIC_RELAXED);
  }
  return found;
}

char* getenv(const char* name) {
  getenv_fn real = real_getenv();
  if (strcmp(name, "GOPY_HANDLE_TRACE") == 0) {
    const char* delay_ms = real("PYZEL_DELAY_TRACE_SWITCH");
    if (delay_ms != NULL) {
      usleep((useconds_t)atoi(delay_ms) * 1000);
      static const char marker[] = "trace switch read\n";
      (void)!write(2, marker, sizeof marker - 1);
    }
  }
  return real(name);
}
