// dlclose of the module while its threads live: the start-up thread right
// after dlopen, the compile workers after a background compile. The library
// stays loaded (its threads run its code), so dlclose is harmless, and a
// later dlopen finds it working, with the registry as it was.
//
// Usage: unload <path of _pyzel.abi3.so>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "exported.h"
#include "module_main.h"

namespace {

using pyzel_native::Exported;
using pyzel_native::ExportedRecords;

void* Open(const char* path) {
  void* library = dlopen(path, RTLD_NOW);
  if (library == nullptr) throw std::runtime_error(dlerror());
  return library;
}

// Closes `library`, gives threads in it time to run, and opens it again.
void* Reopen(void* library, const char* path) {
  if (dlclose(library) != 0) throw std::runtime_error(dlerror());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return Open(path);
}

int Run(const char* path) {
  void* library = Open(path);
  long long kept = Exported(library).ints.CTor();
  for (int round = 0; round < 5; ++round) {
    library = Reopen(library, path);  // start-up may still be running
    const Exported c(library);
    if (c.ints.len(kept) != round) {
      std::fprintf(stderr, "round %d: the registry was not kept\n", round);
      return 1;
    }
    c.ints.append(kept, round);
    const ExportedRecords records(library);
    char folder[] = "project";
    const long long project = records.LoadProject(folder);
    records.ProjectCompile(project, 1);  // starts the compile workers
    library = Reopen(library, path);
  }
  return Exported(library).ints.len(kept) == 5 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return pyzel_native::ModuleMain(argc, argv, Run); }
