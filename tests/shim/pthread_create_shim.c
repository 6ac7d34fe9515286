/* Preloaded into a test process to exercise the library's start-up:
   - the first PYZEL_FAIL_PTHREAD_CREATE calls of pthread_create fail, with
     the error number PYZEL_PTHREAD_CREATE_ERROR (EAGAIN when unset); later
     ones create threads as usual;
   - `pthread_create_calls` counts the calls, failed ones included;
   - with PYZEL_DELAY_THREAD_START=ms, every new thread first sleeps that long
     and then writes "thread started\n" to standard error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create_calls = 0;

struct delayed {
  void* (*start)(void*);
  void* arg;
  useconds_t delay;
};

static void* start_late(void* p) {
  struct delayed d = *(struct delayed*)p;
  free(p);
  usleep(d.delay);
  static const char marker[] = "thread started\n";
  (void)!write(2, marker, sizeof marker - 1);
  return d.start(d.arg);
}

static int setting(const char* name, int unset) {
  const char* value = getenv(name);
  return value ? atoi(value) : unset;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  __atomic_add_fetch(&pthread_create_calls, 1, __ATOMIC_RELAXED);
  static int failures_left = -1;
  if (failures_left < 0) failures_left = setting("PYZEL_FAIL_PTHREAD_CREATE", 0);
  if (failures_left > 0) {
    --failures_left;
    return setting("PYZEL_PTHREAD_CREATE_ERROR", EAGAIN);
  }
  create_fn real;
  *(void**)&real = dlsym(RTLD_NEXT, "pthread_create"); /* the POSIX idiom for a function */
  int delay_ms = setting("PYZEL_DELAY_THREAD_START", 0);
  if (delay_ms <= 0) return real(thread, attr, start, arg);
  struct delayed* d = malloc(sizeof *d);
  d->start = start;
  d->arg = arg;
  d->delay = (useconds_t)delay_ms * 1000;
  return real(thread, attr, start_late, d);
}
