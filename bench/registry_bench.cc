// The handle registry under load: hot-handle look-ups and counts, and
// registrations with their releases, among 1e3 to 1e7 live handles; and the
// slowest single registration or release.
//
// Goals: a hot handle costs the same among 1e7 live handles as among 1e3
// (within 10%); a registration plus its release runs at 15 million pairs per
// second or more, flat from 1e3 to 1e6 live handles, also when handles are
// released in the order they were issued; the table and the pool hold at most
// 84 bytes per live handle once long-lived handles have moved to the hash
// table; no call takes 5 ms on a quiet machine, whatever the live handles,
// and with 1e6 live handles 999 calls in 1000 take 10 us or less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <memory>
#include <vector>

#include "handles/handle.h"
#include "handles/handle_table.h"

namespace {

using handles::Handle;

constexpr handles::Kind kThing{"bench.Thing"};
const std::shared_ptr<void> kValue = std::make_shared<int>(0);

handles::Object Thing() { return {&kThing, kValue}; }

Handle RegisterHeld() {
  const Handle handle = handles::Register("bench.Thing", Thing());
  handles::IncRef(handle);
  return handle;
}

void Release(Handle handle) { benchmark::DoNotOptimize(handles::DecRef(handle)); }

// Keeps `live` handles registered for the length of one benchmark. They are
// measured where long-lived handles settle: registering twice as many more
// moves them out of the way of new ones first (a few at each registration).
class Live {
 public:
  explicit Live(int64_t live) {
    handles_.reserve(live);
    for (int64_t i = 0; i < live; ++i) handles_.push_back(RegisterHeld());
    for (int64_t i = 0; i < 2 * live; ++i) Release(RegisterHeld());
  }
  ~Live() {
    for (Handle handle : handles_) Release(handle);
  }
  Handle hot() const { return handles_[handles_.size() / 2]; }

 private:
  std::vector<Handle> handles_;
};

void BM_LookUpHot(benchmark::State& state) {
  Live live(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(handles::Hold(handles::Hold::Mode::kRead).VarFromHandle(live.hot(), "bench.Thing"));
}

void BM_IncRefDecRefHot(benchmark::State& state) {
  Live live(state.range(0));
  for (auto _ : state) {
    handles::IncRef(live.hot());
    Release(live.hot());
  }
}

void BM_RegisterRelease(benchmark::State& state) {
  Live live(state.range(0));
  for (auto _ : state) Release(RegisterHeld());
  state.counters["pairs/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

// Every registration releases the oldest handle: a sliding window of live ones.
void BM_RegisterReleaseInIssueOrder(benchmark::State& state) {
  std::deque<Handle> window;
  for (int64_t i = 0; i < state.range(0); ++i) window.push_back(RegisterHeld());
  for (auto _ : state) {
    window.push_back(RegisterHeld());
    Release(window.front());
    window.pop_front();
  }
  for (Handle handle : window) Release(handle);
  state.counters["pairs/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

// The table's own bytes per live handle, and the pool's: after `live`
// registrations; after as many more registered and released at once; after
// as many registered while the oldest are released; and after all but every
// 64th released, once the next handle is registered and again once the moves
// that started have ended.
void BM_TableBytesPerHandle(benchmark::State& state) {
  const Handle live = state.range(0);
  for (auto _ : state) {
    handles::HandleTable table;
    Handle next = 0;
    auto record = [&](const std::string& when) {
      state.counters[when] = double(table.bytes()) / double(table.size());
      state.counters[when + "_pool"] = double(table.pool_bytes()) / double(table.size());
    };
    while (next < live) table.Insert(++next, Thing());
    record("registered");
    for (Handle i = 0; i < 2 * live; ++i) {
      table.Insert(++next, Thing());
      table.Erase(next);
    }
    record("churned");
    for (Handle oldest = 1; oldest <= live; ++oldest) {
      table.Insert(++next, Thing());
      table.Erase(oldest);
    }
    record("in_issue_order");
    for (Handle h = live + 1; h <= next; ++h) {
      if (table.Find(h) != nullptr && h % 64 != 0) table.Erase(h);
    }
    table.Insert(++next, Thing());
    record("thinned_1_in_64");
    while (table.moving()) {
      table.Insert(++next, Thing());
      table.Erase(next);
    }
    record("thinned_then_settled");
  }
}

// How long single calls take, in a histogram of 10 ns steps up to 1 ms, and
// the exact slowest.
class Latencies {
 public:
  template <class Call>
  void Time(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const int64_t ns = (std::chrono::steady_clock::now() - start).count();
    ++counts_[std::min<size_t>(static_cast<size_t>(ns) / kStepNs, counts_.size() - 1)];
    slowest_ns_ = std::max(slowest_ns_, ns);
    ++calls_;
  }
  // The time within which a `fraction` of the calls ended, rounded up to a step.
  double QuantileNs(double fraction) const {
    const auto wanted = static_cast<int64_t>(fraction * static_cast<double>(calls_));
    int64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
      if ((seen += counts_[i]) >= wanted) return static_cast<double>((i + 1) * kStepNs);
    }
    return static_cast<double>(slowest_ns_);
  }
  void Report(benchmark::State& state, const std::string& phase) const {
    state.counters[phase + "_slowest_ms"] = static_cast<double>(slowest_ns_) / 1e6;
    state.counters[phase + "_p999_us"] = QuantileNs(0.999) / 1e3;
    state.counters[phase + "_over_1ms"] = static_cast<double>(counts_.back());
  }

 private:
  static constexpr size_t kStepNs = 10;
  std::vector<int64_t> counts_ = std::vector<int64_t>(100000);
  int64_t slowest_ns_ = 0;
  int64_t calls_ = 0;
};

// The slowest registration or release, and the 99.9th percentile: while
// `live` handles are registered ("fill"), over twice as many registrations
// each released at once ("cycle"), and while the live ones are released
// ("drain"). No call may stall for a time that grows with the live handles.
void BM_SlowestCall(benchmark::State& state) {
  const int64_t live = state.range(0);
  for (auto _ : state) {
    Latencies fill, cycle, drain;
    std::vector<Handle> held(static_cast<size_t>(live));
    for (Handle& handle : held) {
      fill.Time([&] { handle = handles::Register("bench.Thing", Thing()); });
      handles::IncRef(handle);
    }
    for (int64_t i = 0; i < 2 * live; ++i) {
      Handle handle = 0;
      cycle.Time([&] { handle = RegisterHeld(); });
      cycle.Time([&] { Release(handle); });
    }
    for (Handle handle : held) drain.Time([&] { Release(handle); });
    fill.Report(state, "fill");
    cycle.Report(state, "cycle");
    drain.Report(state, "drain");
  }
}

BENCHMARK(BM_LookUpHot)->Arg(1000)->Arg(1000000)->Arg(10000000);
BENCHMARK(BM_IncRefDecRefHot)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_RegisterRelease)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_RegisterReleaseInIssueOrder)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_TableBytesPerHandle)->Arg(1000)->Arg(1000000)->Iterations(1);
BENCHMARK(BM_SlowestCall)->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
