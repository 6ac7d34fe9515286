// The native half of the stress test: threads without a Python thread state
// that drive the module's exported functions at once, on lists shared with the
// Python threads of the test. Python starts them, runs its own threads
// meanwhile, then joins them and adds their counts to its own.
//
// The shared lists come as six handles: for ints, strings and floats in turn,
// a parent list and a sub-list sharing its storage, each holding `filled`
// values at the start. A value is a number below kValues, stored as an int, a
// float or a text of its four digits repeated 8 to 11 times, as the Python
// threads store them too; a text mixed from two stores shows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exported.h"

namespace {

using pyzel_native::Exported;
using pyzel_native::ListFunctions;

constexpr int kValues = 1000;
constexpr int kLists = 6;
constexpr long long kFar = 1LL << 40;  // outside every list
constexpr long long kUnregistered = 1LL << 62;

template <class C>
C Value(int n);
template <>
long long Value(int n) { return n % kValues; }
template <>
float Value(int n) { return static_cast<float>(n % kValues); }
template <>
char* Value(int n) {
  thread_local char text[4 * 11 + 1];
  // 32 to 44 characters: a std::string holds them on the heap, and a store
  // over a shorter text moves it.
  const int parts = 8 + n % kValues % 4;
  for (int part = 0; part < parts; ++part) std::snprintf(text + 4 * part, 5, "%04d", n % kValues);
  return text;
}

// Whether an element read back is a value some thread stored; frees a string.
bool Stored(long long value) { return value >= 0 && value < kValues; }
bool Stored(float value) {
  return value >= 0 && value < kValues && value == static_cast<float>(static_cast<int>(value));
}
bool Stored(char* value) {
  const bool stored = value != nullptr && std::strspn(value, "0123456789") >= 4 &&
                      std::strcmp(value, Value<char*>(std::stoi(std::string(value, 4)))) == 0;
  std::free(value);
  return stored;
}

struct Tally {
  long long appends[kLists] = {};  // appends made through each shared list
  long long registered = 0;        // handles registered by this thread
  long long problems = 0;          // checks that failed
};

struct Plan {
  std::string module;
  long long lists[kLists];
  long long filled;
  int rounds;
  bool refusals;
};

class Worker {
 public:
  Worker(const Plan& plan, Tally& tally) : plan_(plan), tally_(tally) {}

  void operator()() {
    void* module = dlopen(plan_.module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return Check(false, "the module is not loaded");
    try {
      Work(Exported(module));
    } catch (const std::exception& error) {
      Check(false, error.what());
    }
    dlclose(module);
  }

 private:
  void Work(const Exported& c) {
    for (int n = 0; n < plan_.rounds; ++n) {
      Round(c, c.ints, 0, n);
      Round(c, c.strings, 2, n);
      Round(c, c.floats, 4, n);
      if (plan_.refusals) Refuse(c, n);
    }
  }

  // Stores and reads on the family's shared pair of lists, then on lists of
  // this thread's own: a sub-list whose append writes into the parent's
  // storage, and a new list.
  template <class C>
  void Round(const Exported& c, const ListFunctions<C>& f, int pair, int n) {
    for (int k = pair; k < pair + 2; ++k) {
      const long long list = plan_.lists[k];
      f.append(list, Value<C>(n));
      ++tally_.appends[k];
      f.set(list, n % plan_.filled, Value<C>(n));
      Check(Stored(f.elem(list, n % plan_.filled)), "an element read back was never stored");
      Check(f.len(list) >= plan_.filled, "a shared list shrank");
    }
    const long long parent = plan_.lists[pair];
    const long long inner = f.subslice(parent, 1, 2);
    ++tally_.registered;
    c.IncRef(inner);
    f.append(inner, Value<C>(n));  // writes the parent's slot 2
    Check(f.len(inner) == 2, "an append to a sub-list was lost");
    c.DecRef(inner);
    const long long own = f.CTor();
    ++tally_.registered;
    c.IncRef(own);
    f.append(own, Value<C>(n));
    Check(f.len(own) == 1 && Stored(f.elem(own, 0)), "an append to a new list was lost");
    c.DecRef(own);
    c.IncRef(parent);
    c.DecRef(parent);
  }

  // Refused calls: each returns its failure value and changes nothing.
  void Refuse(const Exported& c, int n) {
    const long long ints = plan_.lists[0], strings = plan_.lists[2], floats = plan_.lists[4];
    const long long fresh = c.ints.CTor();
    ++tally_.registered;
    c.DecRef(fresh);  // a new handle's count is 0
    c.ints.elem(ints, kFar);
    std::free(c.strings.elem(strings, kFar));
    c.strings.set(strings, -1, Value<char*>(n));
    c.floats.subslice(floats, 0, kFar);
    c.strings.append(ints, Value<char*>(n));
    c.ints.len(strings);
    c.floats.append(kUnregistered, Value<float>(n));
    c.ints.append(fresh, Value<long long>(n));
    Check(c.ints.len(fresh) == 1, "a refused release dropped the handle");
    c.IncRef(fresh);
    c.DecRef(fresh);
  }

  void Check(bool holds, const char* problem) {
    if (holds) return;
    if (tally_.problems++ == 0) std::fprintf(stderr, "native thread: %s\n", problem);
  }

  const Plan& plan_;
  Tally& tally_;
};

struct Run {
  Plan plan;
  std::vector<Tally> tallies;
  std::vector<std::thread> threads;
};

}  // namespace

// Starts `threads` threads that each make `rounds` rounds on the six `lists`
// of the module loaded from `module`, with refused calls mixed in if asked.
extern "C" __attribute__((visibility("default"))) void* stress_start(
    const char* module, const long long* lists, long long filled, int threads, int rounds,
    int refusals) {
  auto* run = new Run{{module, {}, filled, rounds, refusals != 0}, {}, {}};
  std::copy(lists, lists + kLists, run->plan.lists);
  run->tallies.resize(threads);
  for (Tally& tally : run->tallies) run->threads.emplace_back(Worker(run->plan, tally));
  return run;
}

// Joins the threads of `started`, adds their appends through each list to
// `appends` and their registrations to `registered`; returns their failed checks.
extern "C" __attribute__((visibility("default"))) long long stress_join(
    void* started, long long* appends, long long* registered) {
  const std::unique_ptr<Run> run(static_cast<Run*>(started));
  long long problems = 0;
  for (std::thread& thread : run->threads) thread.join();
  for (const Tally& tally : run->tallies) {
    for (int k = 0; k < kLists; ++k) appends[k] += tally.appends[k];
    *registered += tally.registered;
    problems += tally.problems;
  }
  return problems;
}
