// Refused calls in a process where no Python interpreter runs. libpython is
// linked in, so the module's Python symbols resolve, but it is never
// initialised. Each refused call, made from the main thread and from a thread
// of its own, must return its failure value, change nothing and let the
// process go on.
//
// Usage: no_interpreter <path of _pyzel.abi3.so>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exported.h"
#include "module_main.h"

extern "C" int Py_IsInitialized();

namespace {

using pyzel_native::Exported;

constexpr long long kFar = 1LL << 40;  // outside every list
constexpr long long kUnregistered = 1LL << 62;

// What a refused call must leave as it was.
struct State {
  long long handles;
  std::vector<long long> ints;
  std::vector<std::string> strings;
  bool operator==(const State&) const = default;
};

State Observe(const Exported& c, long long ints, long long strings) {
  State state{c.NumHandles(), {}, {}};
  for (long long i = 0; i < c.ints.len(ints); ++i) state.ints.push_back(c.ints.elem(ints, i));
  for (long long i = 0; i < c.strings.len(strings); ++i) {
    char* text = c.strings.elem(strings, i);
    state.strings.emplace_back(text);
    std::free(text);
  }
  return state;
}

struct Refused {
  const char* what;
  std::function<void()> call;
};

// Makes every refused call on `ints` ([1, 2]) and `strings` (["a"]); returns
// how many of them changed something.
int RefuseAll(const Exported& c, long long ints, long long strings) {
  const long long handles = c.NumHandles();
  const long long fresh = c.ints.CTor();  // a new handle's count is 0
  char text[] = "x";
  const Refused calls[] = {
      {"DecRef at count 0", [&] { c.DecRef(fresh); }},
      {"elem outside", [&] { c.ints.elem(ints, 2); }},
      {"string elem outside", [&] { std::free(c.strings.elem(strings, -1)); }},
      {"set outside", [&] { c.ints.set(ints, kFar, 7); }},
      {"subslice outside", [&] { c.strings.subslice(strings, 0, kFar); }},
      {"len of another kind", [&] { c.ints.len(strings); }},
      {"append to another kind", [&] { c.strings.append(ints, text); }},
      {"set on another kind", [&] { c.floats.set(ints, 0, 1.5f); }},
      {"append to an unregistered handle", [&] { c.ints.append(kUnregistered, 7); }},
  };
  int changed = 0;
  for (const Refused& refused : calls) {
    std::printf("%s\n", refused.what);  // names the call that a crash comes from
    std::fflush(stdout);
    const State before = Observe(c, ints, strings);
    refused.call();
    if (!(Observe(c, ints, strings) == before)) {
      std::fprintf(stderr, "%s changed the registry or the lists\n", refused.what);
      ++changed;
    }
  }
  c.IncRef(fresh);  // the refused release left it at count 0
  c.DecRef(fresh);
  if (c.NumHandles() != handles) {
    std::fprintf(stderr, "%lld handles live, %lld before\n", c.NumHandles(), handles);
    ++changed;
  }
  return changed;
}

int Run(const char* path) {
  if (Py_IsInitialized()) {
    std::fprintf(stderr, "an interpreter runs already\n");
    return 1;
  }
  void* module = dlopen(path, RTLD_NOW);
  if (module == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  const Exported c(module);
  const long long ints = c.ints.CTor();
  c.ints.append(ints, 1);
  c.ints.append(ints, 2);
  const long long strings = c.strings.CTor();
  char a[] = "a";
  c.strings.append(strings, a);

  int changed = RefuseAll(c, ints, strings);
  std::thread([&] { changed += RefuseAll(c, ints, strings); }).join();
  if (Py_IsInitialized()) {
    std::fprintf(stderr, "the calls started an interpreter\n");
    ++changed;
  }
  return changed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return pyzel_native::ModuleMain(argc, argv, Run); }
