/* Preloaded into a test process to exercise the library's start-up:
   - the first PYZEL_FAIL_PTHREAD_CREATE calls of pthread_create fail with
     EAGAIN, later ones create threads as usual;
   - with PYZEL_DELAY_THREAD_START=ms, every new thread first sleeps that long
     and then writes "thread started\n" to standard error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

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

static int setting(const char* name) {
  const char* value = getenv(name);
  return value ? atoi(value) : 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  static int failures_left = -1;
  if (failures_left < 0) failures_left = setting("PYZEL_FAIL_PTHREAD_CREATE");
  if (failures_left > 0) {
    --failures_left;
    return EAGAIN;
  }
  create_fn real;
  *(void**)&real = dlsym(RTLD_NEXT, "pthread_create"); /* the POSIX idiom for a function */
  int delay_ms = setting("PYZEL_DELAY_THREAD_START");
  if (delay_ms <= 0) return real(thread, attr, start, arg);
  struct delayed* d = malloc(sizeof *d);
  d->start = start;
  d->arg = arg;
  d->delay = (useconds_t)delay_ms * 1000;
  return real(thread, attr, start_late, d);
}
