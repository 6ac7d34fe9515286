// How long a writer waits for the registry's lock while readers keep taking
// it, measured through the module's exported C functions as a C caller would
// call them: the module is loaded with dlopen and its functions found by name.
//
// Scenario 1: one reader thread per core but one loops on Slice_int_len of a
// list while one writer times 2,000 IncRefs of another list, each followed by
// an untimed DecRef and a short pause. Goal: p99.9 wait under 1 ms.
// Scenario 2: the same with twice as many threads as cores. Goal: the 2,000
// IncRefs take under a second in all.
//
// Each goal's line says whether it held; the exit status is 1 when one did not.
//
// Usage: lock_fairness [path of _pyzel.abi3.so]
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#include "tests/native/exported.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kWrites = 2000;
constexpr auto kPause = std::chrono::microseconds(20);

using pyzel_native::Exported;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "lock_fairness: %s\n", what);
  std::exit(1);
}

Exported Load(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) Fail(dlerror());
  try {
    return Exported(library);
  } catch (const std::exception& error) {
    Fail(error.what());
  }
}

/// What the writer saw in one scenario.
struct Writes {
  /// Each IncRef's wait, sorted.
  std::vector<double> waits_us;
  /// The whole write loop, pauses and DecRefs included.
  double wall_ms;
};

// Runs `readers` threads reading one list while this thread times kWrites
// IncRefs of another.
Writes TimeWrites(const Exported& module, unsigned readers) {
  const long long read = module.ints.CTor();
  const long long written = module.ints.CTor();
  // Held for the whole run, so the timed pairs never release the list.
  module.IncRef(read);
  module.IncRef(written);

  std::atomic<bool> stop{false};
  std::atomic<unsigned> running{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < readers; ++i) {
    threads.emplace_back([&] {
      running.fetch_add(1);
      while (!stop.load(std::memory_order_relaxed)) module.ints.len(read);
    });
  }
  while (running.load() < readers) std::this_thread::yield();

  Writes writes{.waits_us = {}, .wall_ms = 0};
  writes.waits_us.reserve(kWrites);
  const Clock::time_point loop_start = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    std::this_thread::sleep_for(kPause);
    const Clock::time_point start = Clock::now();
    module.IncRef(written);
    writes.waits_us.push_back(Micros(Clock::now() - start).count());
    module.DecRef(written);
  }
  writes.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - loop_start).count();

  stop = true;
  for (std::thread& thread : threads) thread.join();
  module.DecRef(read);
  module.DecRef(written);
  std::sort(writes.waits_us.begin(), writes.waits_us.end());
  return writes;
}

double Percentile(const std::vector<double>& sorted, double fraction) {
  const size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size()));
  return sorted[std::min(index, sorted.size() - 1)];
}

const char* Verdict(bool held) { return held ? "held" : "NOT HELD"; }

}  // namespace

int main(int argc, char** argv) {
  const Exported module = Load(argc > 1 ? argv[1] : PYZEL_MODULE_PATH);
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());

  const Writes fair = TimeWrites(module, cores - 1);
  const std::vector<double>& waits = fair.waits_us;
  const double p999 = Percentile(waits, 0.999);
  const bool fair_held = p999 < 1000;
  std::printf("scenario 1: %u readers, 1 writer, %d IncRefs (DecRef untimed)\n", cores - 1,
              kWrites);
  std::printf("  wait us: p50 %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n", Percentile(waits, 0.5),
              Percentile(waits, 0.99), p999, waits.back());
  std::printf("  goal p99.9 < 1000 us: %s\n", Verdict(fair_held));

  const Writes crowded = TimeWrites(module, 2 * cores - 1);
  double total_us = 0;
  for (double wait : crowded.waits_us) total_us += wait;
  const bool crowded_held = total_us < 1e6;
  std::printf("scenario 2: %u readers, 1 writer on %u cores, %d IncRefs (DecRef untimed)\n",
              2 * cores - 1, cores, kWrites);
  std::printf("  IncRefs in all %.1f ms, max %.1f us; write loop %.1f ms\n", total_us / 1000,
              crowded.waits_us.back(), crowded.wall_ms);
  std::printf("  goal IncRefs in all < 1000 ms: %s\n", Verdict(crowded_held));
  return fair_held && crowded_held ? 0 : 1;
}
