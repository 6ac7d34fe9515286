// Threads cancelled (pthread_cancel) inside a call while the registry traces.
// The trace's write is a cancellation point, and here it blocks on a full
// pipe while the call holds the registry's lock. The cancelled thread must
// end as cancelled threads do, giving the lock back; the change its call made
// stays, and the registry goes on working for every other thread.
//
// Usage: cancel <path of _pyzel.abi3.so>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>

#include "exported.h"
#include "module_main.h"

namespace {

using pyzel_native::Exported;

constexpr int kNotRun = 77;  // the test's SKIP_RETURN_CODE

// File descriptor 1 made a full pipe for as long as it lives, so that the
// next trace line blocks.
class BlockedStdout {
 public:
  BlockedStdout() : saved_(dup(1)) {
    if (saved_ < 0 || pipe(pipe_) != 0) throw std::runtime_error("no pipe");
    fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    static const char kFill[4096] = {};
    while (write(pipe_[1], kFill, sizeof kFill) > 0) {
    }
    if (errno != EAGAIN) throw std::runtime_error("the pipe does not fill");
    fcntl(pipe_[1], F_SETFL, 0);
    dup2(pipe_[1], 1);
  }
  ~BlockedStdout() {
    dup2(saved_, 1);
    close(saved_);
    close(pipe_[0]);
    close(pipe_[1]);
  }

 private:
  int saved_;
  int pipe_[2];
};

struct Case {
  const char* name;
  std::function<long long(const Exported&)> prepare;  // gives the handle that `call` takes
  std::function<void(const Exported&, long long)> call;
  long long handles_after;  // NumHandles() after the cancelled call, less than before
};

struct Cancelled {
  const Exported* c;
  const Case* test;
  long long handle;
};

void* CallThenReturn(void* argument) {
  const auto* cancelled = static_cast<Cancelled*>(argument);
  cancelled->test->call(*cancelled->c, cancelled->handle);
  return nullptr;
}

// Runs one case's call on a thread of its own, cancels that thread while its
// trace line waits, and checks what is left; false with a message if wrong.
bool CancelInside(const Exported& c, const Case& test) {
  Cancelled cancelled{&c, &test, test.prepare(c)};
  const long long before = c.NumHandles();
  void* result = nullptr;
  {
    const BlockedStdout blocked;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, CallThenReturn, &cancelled) != 0) throw std::runtime_error("no thread");
    usleep(50 * 1000);  // let it reach its trace line
    pthread_cancel(thread);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    if (pthread_timedjoin_np(thread, &result, &deadline) != 0) {
      std::fprintf(stderr, "%s: the cancelled thread did not end\n", test.name);
      return false;
    }
  }
  if (result != PTHREAD_CANCELED) {
    std::fprintf(stderr, "%s: the call returned, though cancelled\n", test.name);
    return false;
  }
  if (c.NumHandles() != before + test.handles_after) {
    std::fprintf(stderr, "%s: %lld handles, %lld before\n", test.name, c.NumHandles(), before);
    return false;
  }
  // Another thread reads and changes the registry: its lock is free.
  const long long h = c.ints.CTor();
  c.IncRef(h);
  c.ints.append(h, 7);
  const bool works = c.ints.len(h) == 1 && c.ints.elem(h, 0) == 7;
  c.DecRef(h);
  if (!works || c.NumHandles() != before + test.handles_after) {
    std::fprintf(stderr, "%s: the registry does not work after the cancel\n", test.name);
    return false;
  }
  return true;
}

long long Kept(const Exported& c) {
  const long long h = c.ints.CTor();
  c.IncRef(h);
  return h;
}

int Run(const char* path) {
#ifdef __SANITIZE_ADDRESS__
  // The unwinding leaves the frames it skips poisoned, and the sanitizer's
  // own handling of the unwinding then trips over them.
  std::puts("not run: AddressSanitizer does not follow a cancelled thread's unwinding");
  return kNotRun;
#endif
  // A registry whose lock stayed held would stall every check that follows.
  signal(SIGALRM, [](int) {
    static const char kMessage[] = "timed out: the registry's lock was not given back\n";
    (void)!write(2, kMessage, sizeof kMessage - 1);
    _exit(1);
  });
  alarm(20);
  setenv("GOPY_HANDLE_TRACE", "1", 1);  // read when the library starts
  void* library = dlopen(path, RTLD_NOW);
  if (library == nullptr) throw std::runtime_error(dlerror());
  const Exported c(library);
  const Case cases[] = {
      {"a registration", [](const Exported&) { return 0LL; },
       [](const Exported& c, long long) { c.ints.CTor(); }, 1},  // registered, never handed out
      {"a keep", Kept, [](const Exported& c, long long h) { c.IncRef(h); }, 0},
      {"a release", Kept, [](const Exported& c, long long h) { c.DecRef(h); }, -1},
  };
  int failed = 0;
  for (const Case& test : cases) failed += !CancelInside(c, test);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return pyzel_native::ModuleMain(argc, argv, Run); }
