// The native half of the stress test: threads without a Python thread state
// that drive the module's exported functions at once, on lists shared with the
// Python threads of the test. Python starts them, runs its own threads
// meanwhile, then joins them and adds their counts to its own.
//
// The shared objects come as kShared handles in the order of `Shared` (and of
// SHARED in stress.py). Every list among them holds `filled` elements at the
// start. A value is a number below kValues, stored as an int, a float or a
// text of its four digits repeated 8 to 11 times, as the Python threads store
// them too; a text mixed from two stores shows.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exported.h"

namespace {

using pyzel_native::Exported;
using pyzel_native::ExportedRecords;
using pyzel_native::FieldFunctions;
using pyzel_native::ListFunctions;

enum Shared {
  // For ints, strings and floats in turn: a list, and a sub-list sharing its storage.
  kInts, kIntsSub, kStrings, kStringsSub, kFloats, kFloatsSub,
  // Lists of IdStitchingModelInput and of IdEdgeSignal records, likewise.
  kInputs, kInputsSub, kSignals, kSignalsSub,
  // An IdStitchingModel whose lists only grow, two handles of its Inputs
  // field (one list) and one of its IdEdgeSignals.
  kStitcher, kStitcherInputs, kStitcherInputsAgain, kStitcherSignals,
  // An EntityFeaturesModel whose fields are replaced, and its IdStitcher field.
  kFeatures, kFeaturesStitcher,
  // Records whose fields are stored and read, and the compiles' project and context.
  kDeclaration, kSignal, kMaterial, kProject, kContext,
  kShared
};

constexpr int kValues = 1000;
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

// Whether a char* result is the empty text; frees it.
bool Empty(char* value) {
  const bool empty = value != nullptr && *value == '\0';
  std::free(value);
  return empty;
}

struct Tally {
  long long appends[kShared] = {};  // appends made through each shared list
  long long registered = 0;        // handles registered by this thread
  long long problems = 0;          // checks that failed
};

// What the threads of one side publish for each other: the record of each
// family and the project that one of them made last, which it soon releases.
struct Published {
  std::atomic<long long> input{0}, signal{0}, project{0};
};

// A family of records: its list functions, its constructor, the text fields
// set in every record of it, and where its records are published.
struct RecordFamily {
  const ListFunctions<long long>& f;
  long long (*New)();
  std::vector<const FieldFunctions<char*>*> texts;
  std::atomic<long long>& published;
};

struct Plan {
  std::string module;
  long long shared[kShared];
  long long filled;
  int rounds;
  int records_every;
  bool refusals;
};

class Worker {
 public:
  Worker(const Plan& plan, Tally& tally, Published& published)
      : plan_(plan), tally_(tally), published_(published) {}

  void operator()() {
    void* module = dlopen(plan_.module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return Check(false, "the module is not loaded");
    try {
      Work(Exported(module), ExportedRecords(module));
    } catch (const std::exception& error) {
      Check(false, error.what());
    }
    dlclose(module);
  }

 private:
  void Work(const Exported& c, const ExportedRecords& r) {
    const RecordFamily inputs{r.inputs, r.NewInput, {&r.InputIdSql}, published_.input};
    const RecordFamily signals{r.signals, r.NewSignal, {&r.SignalIdSql1, &r.SignalIdSql2},
                               published_.signal};
    for (int n = 0; n < plan_.rounds; ++n) {
      Round(c, c.ints, kInts, n);
      Round(c, c.strings, kStrings, n);
      Round(c, c.floats, kFloats, n);
      if (plan_.refusals) Refuse(c, n);
      if (n % plan_.records_every == 0) RecordRound(c, r, inputs, signals, n / plan_.records_every);
    }
  }

  // The round of the records, the models and the compiles.
  void RecordRound(const Exported& c, const ExportedRecords& r, const RecordFamily& inputs,
                   const RecordFamily& signals, int n) {
    Fields(r, n);
    Records(c, inputs, {kInputs, kInputsSub, n % 2 ? kStitcherInputsAgain : kStitcherInputs}, n);
    Records(c, signals, {kSignals, kSignalsSub, kStitcherSignals}, n);
    Models(c, r, n);
    if (plan_.refusals) RefuseRecords(r, n);
  }

  // Stores and reads on the family's shared pair of lists, then on lists of
  // this thread's own: a sub-list whose append writes into the parent's
  // storage, and a new list.
  template <class C>
  void Round(const Exported& c, const ListFunctions<C>& f, int pair, int n) {
    for (int k = pair; k < pair + 2; ++k) {
      const long long list = plan_.shared[k];
      f.append(list, Value<C>(n));
      ++tally_.appends[k];
      f.set(list, n % plan_.filled, Value<C>(n));
      Check(Stored(f.elem(list, n % plan_.filled)), "an element read back was never stored");
      Check(f.len(list) >= plan_.filled, "a shared list shrank");
    }
    const long long parent = plan_.shared[pair];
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

  // Text and integer fields of shared records, stored and read back.
  void Fields(const ExportedRecords& r, int n) {
    const long long signal = plan_.shared[kSignal], declaration = plan_.shared[kDeclaration],
                    material = plan_.shared[kMaterial];
    r.SignalIdSql1.Set(signal, Value<char*>(n));
    Check(Stored(r.SignalIdSql1.Get(signal)), "a text field read back was never stored");
    r.SignalIdSql2.Set(signal, Value<char*>(n));
    // The declaration's TableVarDeclaration, embedded first, serves its accessors.
    const FieldFunctions<char*>* parts[] = {&r.TableVar, &r.Description, &r.Filter, &r.Value};
    parts[n % 4]->Set(declaration, Value<char*>(n));
    Check(Stored(parts[(n + 1) % 4]->Get(declaration)), "a text field read back was never stored");
    r.MaterialSeqNo.Set(material, Value<long long>(n));
    Check(Stored(r.MaterialSeqNo.Get(material)), "an integer field read back was never stored");
    r.MaterialName.Set(material, Value<char*>(n));
    Check(Stored(r.MaterialName.Get(material)), "a text field read back was never stored");
  }

  // On each of a family's three shared lists of records: appends of a new
  // record and of an element of the list itself, stores of both, and the
  // element's fields written and read through its handle; then an append to
  // a sub-list, which writes a slot of the list it comes from. With refused
  // calls, the new record is published until it is released.
  void Records(const Exported& c, const RecordFamily& family, std::initializer_list<int> lists, int n) {
    const auto& [f, New, texts, published] = family;
    const long long own = Take(c, New());
    for (const auto* text : texts) text->Set(own, Value<char*>(n));
    if (plan_.refusals) Adopt(c, family, published.exchange(own));
    for (const int k : lists) {
      const long long list = plan_.shared[k];
      f.append(list, own);
      const long long slot = Take(c, f.elem(list, n % plan_.filled));
      for (const auto* text : texts) {
        text->Set(slot, Value<char*>(n));
        Check(Stored(text->Get(slot)), "a field read through an element was never stored");
      }
      f.append(list, slot);
      tally_.appends[k] += 2;
      f.set(list, (n + 1) % plan_.filled, slot);
      f.set(list, n % plan_.filled, own);
      Check(f.len(list) >= plan_.filled, "a shared list shrank");
      c.DecRef(slot);
    }
    const long long inner = Take(c, f.subslice(plan_.shared[lists.begin()[n % lists.size()]], 1, 2));
    f.append(inner, own);  // writes slot 2 of the list it comes from
    Check(f.len(inner) == 2, "an append to a sub-list was lost");
    c.DecRef(inner);
    c.DecRef(own);
  }

  // Appends to a new list of this thread's own a record that another thread
  // published and may be releasing meanwhile: it is copied whole, or the
  // append is refused when it has been released.
  void Adopt(const Exported& c, const RecordFamily& family, long long other) {
    const long long mine = Take(c, family.f.CTor());
    family.f.append(mine, other);
    const long long length = family.f.len(mine);
    Check(length <= 1, "one append made more than one element");
    if (length == 1) {
      const long long slot = Take(c, family.f.elem(mine, 0));
      for (const auto* text : family.texts) {
        Check(Stored(text->Get(slot)), "a record copied while it was released was never stored");
      }
      c.DecRef(slot);
    }
    c.DecRef(mine);
  }

  // The features model's fields replaced by what the other model's Gets give
  // and the other way round, both compiles, a loaded project, and the model
  // calls and compiles whose receiver names nothing.
  void Models(const Exported& c, const ExportedRecords& r, int n) {
    const long long stitcher = plan_.shared[kStitcher], features = plan_.shared[kFeatures],
                    inner = plan_.shared[kFeaturesStitcher], context = plan_.shared[kContext];
    const long long stitched = Take(c, r.StitcherInputs.Get(stitcher));
    r.FeaturesInputs.Set(features, stitched);
    c.DecRef(stitched);
    const long long inputs = Take(c, r.FeaturesInputs.Get(features));
    r.StitcherInputs.Set(inner, inputs);  // the features model's IdStitcher field
    const long long first = Take(c, r.inputs.elem(inputs, 0));  // it is never emptied
    Check(Stored(r.InputIdSql.Get(first)), "a field of a replaced list was never stored");
    r.inputs.append(inputs, first);
    c.DecRef(first);
    c.DecRef(inputs);
    r.FeaturesStitcher.Set(features, stitcher);  // a copy of the whole model
    const long long copied = Take(c, r.FeaturesStitcher.Get(features));
    const long long signals = Take(c, r.StitcherSignals.Get(copied));
    Check(r.signals.len(signals) >= plan_.filled, "a copied list lost elements");
    c.DecRef(signals);
    c.DecRef(copied);
    if (n % 8 == 0) r.StitcherInputs.Set(inner, 0);  // no list: empties the field

    const char goRun = n % 2;
    r.ProjectCompile(plan_.shared[kProject], goRun);
    r.FeaturesCompile(features, context, goRun);
    const long long loaded = Take(c, r.LoadProject(Value<char*>(n)));
    // Another thread's project, which it may be releasing meanwhile.
    r.ProjectCompile(published_.project.exchange(loaded), goRun);
    r.ProjectCompile(loaded, goRun);
    c.DecRef(loaded);
    const long long nothing = std::array{0LL, -1LL, kUnregistered, loaded}[n / 2 % 4];
    Check(Empty(r.ModelCompile(nothing, context)) && r.ModelGetInputs(nothing) == -1 &&
              Empty(r.ModelGetSql(nothing)) && r.ModelRun(nothing, context, n) == -1,
          "a model call on nothing gave more than its silent result");
    r.ProjectCompile(nothing, goRun);
    r.FeaturesCompile(nothing, context, goRun);
  }

  // Retains a handle this thread has just been given.
  long long Take(const Exported& c, long long handle) {
    ++tally_.registered;
    c.IncRef(handle);
    return handle;
  }

  // Refused calls on records: no record of the system is a model, compiles
  // and fields refuse records and values of another kind; none changes anything.
  void RefuseRecords(const ExportedRecords& r, int n) {
    const long long stitcher = plan_.shared[kStitcher], features = plan_.shared[kFeatures],
                    project = plan_.shared[kProject], context = plan_.shared[kContext];
    const char goRun = n % 2;
    std::free(r.ModelCompile(stitcher, context));
    r.ModelGetInputs(features);
    std::free(r.ModelGetSql(project));
    r.ModelRun(plan_.shared[kMaterial], context, n);
    r.ProjectCompile(features, goRun);
    r.FeaturesCompile(stitcher, context, goRun);
    r.FeaturesCompile(project, context, goRun);
    r.SignalIdSql1.Set(stitcher, Value<char*>(n));
    r.FeaturesInputs.Set(features, plan_.shared[kSignals]);
    r.FeaturesStitcher.Set(features, kUnregistered);
    r.inputs.append(plan_.shared[kInputs], plan_.shared[kSignal]);
  }

  // Refused calls: each returns its failure value and changes nothing.
  void Refuse(const Exported& c, int n) {
    const long long ints = plan_.shared[kInts], strings = plan_.shared[kStrings],
                    floats = plan_.shared[kFloats];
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
  Published& published_;
};

struct Run {
  Plan plan;
  std::vector<Tally> tallies;
  std::vector<std::thread> threads;
  Published published;
};

}  // namespace

// Starts `threads` threads that each make `rounds` rounds of the lists, and a
// round of the records every `records_every` of them, on the `count` shared
// objects of the module loaded from `module`, with refused calls mixed in if
// asked; null when `count` is not the number of shared objects.
extern "C" __attribute__((visibility("default"))) void* stress_start(
    const char* module, const long long* shared, int count, long long filled, int threads,
    int rounds, int records_every, int refusals) {
  if (count != kShared || records_every < 1) return nullptr;
  auto* run = new Run{{module, {}, filled, rounds, records_every, refusals != 0}, {}, {}, {}};
  std::copy(shared, shared + kShared, run->plan.shared);
  run->tallies.resize(threads);
  for (Tally& tally : run->tallies) run->threads.emplace_back(Worker(run->plan, tally, run->published));
  return run;
}

// Joins the threads of `started`, adds their appends through each shared
// object to `appends` and their registrations to `registered`; returns their
// failed checks.
extern "C" __attribute__((visibility("default"))) long long stress_join(
    void* started, long long* appends, long long* registered) {
  const std::unique_ptr<Run> run(static_cast<Run*>(started));
  long long problems = 0;
  for (std::thread& thread : run->threads) thread.join();
  for (const Tally& tally : run->tallies) {
    for (int k = 0; k < kShared; ++k) appends[k] += tally.appends[k];
    *registered += tally.registered;
    problems += tally.problems;
  }
  return problems;
}
