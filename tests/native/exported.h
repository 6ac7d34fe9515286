// The module's exported C functions as a native caller sees them: found by
// name in the loaded library, each with its C signature.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace pyzel_native {

template <class Function>
Function Find(void* library, const std::string& name) {
  void* symbol = dlsym(library, name.c_str());
  if (symbol == nullptr) throw std::runtime_error("the module exports no " + name);
  return reinterpret_cast<Function>(symbol);
}

// The six functions of one list family whose elements cross as `C`.
template <class C>
struct ListFunctions {
  ListFunctions(void* library, const std::string& family)
      : CTor(Find<decltype(CTor)>(library, "Slice_" + family + "_CTor")),
        len(Find<decltype(len)>(library, "Slice_" + family + "_len")),
        elem(Find<decltype(elem)>(library, "Slice_" + family + "_elem")),
        subslice(Find<decltype(subslice)>(library, "Slice_" + family + "_subslice")),
        set(Find<decltype(set)>(library, "Slice_" + family + "_set")),
        append(Find<decltype(append)>(library, "Slice_" + family + "_append")) {}

  long long (*CTor)();
  long long (*len)(long long handle);
  C (*elem)(long long handle, long long idx);  // a char* result is the caller's to free
  long long (*subslice)(long long handle, long long st, long long ed);
  void (*set)(long long handle, long long idx, C value);
  void (*append)(long long handle, C value);
};

// The registry's functions and three list families of distinct element types.
struct Exported {
  explicit Exported(void* library)
      : IncRef(Find<decltype(IncRef)>(library, "IncRef")),
        DecRef(Find<decltype(DecRef)>(library, "DecRef")),
        NumHandles(Find<decltype(NumHandles)>(library, "NumHandles")),
        ints(library, "int"),
        strings(library, "string"),
        floats(library, "float32") {}

  void (*IncRef)(long long handle);
  void (*DecRef)(long long handle);
  long long (*NumHandles)();
  ListFunctions<long long> ints;
  ListFunctions<char*> strings;
  ListFunctions<float> floats;
};

}  // namespace pyzel_native
