// The module inside an interpreter of the test's own, with models of the
// test's own: no model exists in the system, so model calls, the reference
// fields, the model-type registry and a fork that ends a model are proved here.
#include <Python.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "forks.h"
#include "pyzel/background.h"
#include "pyzel/converters.h"
#include "pyzel/startup.h"
#include "zel/features/model.h"
#include "zel/identity/model.h"
#include "zel/zel/project.h"

extern "C" PyObject* PyInit__pyzel();
extern "C" char* base_IZelModel_Compile(long long, long long);
extern "C" char* base_IZelModel_GetSql(long long);
extern "C" long long Slice_int_elem(long long, long long);

namespace pyzel {
namespace {

// A model that answers as the test says, counting the calls it gets.
struct ScriptedModel : base::IZelModel, std::enable_shared_from_this<ScriptedModel> {
  base::Error error;                  ///< what every operation fails with, if set
  zel::List<base::ZelModel> inputs;   ///< what GetInputs gives
  std::string sql = "SELECT 1";       ///< what GetSql gives
  std::function<void()> during;       ///< runs inside every operation
  int calls = 0;

  base::Error Compile(base::ZelContext) override { return Called(); }
  std::pair<zel::List<base::ZelModel>, base::Error> GetInputs() override { return {inputs, Called()}; }
  std::pair<std::string, base::Error> GetSql() override { return {sql, Called()}; }
  std::pair<base::ZelMaterial, base::Error> Run(base::ZelContext, int64_t seqNo) override {
    base::ZelMaterial material{shared_from_this(), "run", nullptr, seqNo};
    return {material, Called()};
  }

 private:
  base::Error Called() {
    ++calls;
    if (during) during();
    return error;
  }
};

struct TestContext : context::Context {};

// The module as Python code sees it, with the test's values as globals.
class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    globals_ = PyDict_New();
    PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
    Exec("import _pyzel as pz");
  }
  void TearDown() override {
    Py_DECREF(globals_);
    EXPECT_FALSE(PyErr_Occurred());
    PyErr_Clear();
  }

  void Let(const char* name, long long value) {
    PyObject* number = PyLong_FromLongLong(value);
    PyDict_SetItemString(globals_, name, number);
    Py_DECREF(number);
  }
  void Exec(const std::string& code) {
    PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals_, globals_);
    if (result == nullptr) PyErr_Print();
    ASSERT_NE(result, nullptr) << code;
    Py_DECREF(result);
  }
  // The value of a Python expression, as its repr.
  std::string Eval(const std::string& expression) {
    PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, globals_, globals_);
    if (result == nullptr) {
      PyErr_Print();
      ADD_FAILURE() << expression;
      return {};
    }
    PyObject* repr = PyObject_Repr(result);
    std::string text = PyUnicode_AsUTF8(repr);
    Py_DECREF(repr);
    Py_DECREF(result);
    return text;
  }
  // The exception a Python expression raises: "TypeName: message".
  std::string Raised(const std::string& expression) {
    PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, globals_, globals_);
    if (result != nullptr) {
      Py_DECREF(result);
      return "nothing";
    }
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* message = PyObject_Str(value);
    std::string text = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " + PyUnicode_AsUTF8(message);
    Py_XDECREF(message);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
  }

  static std::shared_ptr<ScriptedModel> NewModel(Handle* handle) {
    auto model = std::make_shared<ScriptedModel>();
    *handle = handleFromPtr_base_IZelModel(model);
    return model;
  }

  // What a handle names, as the registry holds it.
  template <class T>
  static T* Named(Handle handle) {
    const Hold hold(kReading);
    const handles::Object* object = hold.VarFromHandle(handle, "");
    return object ? static_cast<T*>(object->ref.get()) : nullptr;
  }

  PyObject* globals_ = nullptr;
};

TEST_F(Module, StartUpRegistersTheModelFactories) {
  WaitForStartup();
  ASSERT_NE(base::modelFactories, nullptr);
  EXPECT_EQ(base::modelFactories->at("FeatureTableModel"), features::createFeatureTableModel);
  EXPECT_EQ(base::modelFactories->at("IdStitchingModel"), identity::createIdStitchingModel);
  for (const auto& [key, factory] : *base::modelFactories) {
    const auto [model, error] = factory("any", base::IZelBuildSpec());
    EXPECT_EQ(model, nullptr) << key;
    EXPECT_FALSE(error) << key;
  }
  base::RegisterModelType("FeatureTableModel", identity::createIdStitchingModel);
  EXPECT_EQ(base::modelFactories->at("FeatureTableModel"), identity::createIdStitchingModel);
  base::RegisterModelType("FeatureTableModel", features::createFeatureTableModel);
}

TEST_F(Module, ModelCallsThatSucceed) {
  Handle h;
  auto model = NewModel(&h);
  model->inputs.Append(base::ZelModel{});
  model->inputs.Append(base::ZelModel{});
  model->inputs.Append(base::ZelModel{});
  Let("h", h);
  Exec("c = pz.base_ZelContext_CTor()");
  EXPECT_EQ(Eval("pz.base_IZelModel_Compile(h, c)"), "''");
  EXPECT_EQ(Eval("pz.base_IZelModel_GetSql(_handle=h)"), "'SELECT 1'");
  Exec("inputs = pz.base_IZelModel_GetInputs(h)");
  EXPECT_EQ(Eval("pz.Slice_base_ZelModel_len(inputs)"), "3");
  const auto* list = Named<zel::List<base::ZelModel>>(std::stoll(Eval("inputs")));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->storage, model->inputs.storage);  // shared, not copied
  EXPECT_EQ(list->capacity, model->inputs.capacity);
  EXPECT_EQ(Eval("pz.base_IZelModel_GetInputs(h) != inputs"), "True");  // a new handle each call
  EXPECT_EQ(model->calls, 4);
}

TEST_F(Module, RunRegistersACopyOfTheMaterial) {
  Handle h;
  auto model = NewModel(&h);
  Let("h", h);
  Exec("c = pz.base_ZelContext_CTor()");
  for (const char* seq_no : {"-1", "9223372036854775807", "0"}) {
    EXPECT_EQ(Eval(std::string("pz.base_ZelMaterial_SeqNo_Get(pz.base_IZelModel_Run(h, c, ") + seq_no + "))"),
              seq_no);
  }
  Exec("m = pz.base_IZelModel_Run(h, c, 7); pz.base_ZelMaterial_Name_Set(m, 'mine')");
  EXPECT_EQ(Eval("pz.base_ZelMaterial_Name_Get(m)"), "'mine'");
  EXPECT_EQ(Eval("pz.base_ZelMaterial_Name_Get(pz.base_IZelModel_Run(h, c, 7))"), "'run'");
  // The material's Model field holds the model itself, handed out as such.
  Exec("held = pz.base_ZelMaterial_Model_Get(m)");
  EXPECT_EQ(Named<base::IZelModel>(std::stoll(Eval("held"))), model.get());
  EXPECT_EQ(Eval("pz.base_IZelModel_GetSql(held)"), "'SELECT 1'");
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;  ///< what Python shows: cut at a NUL byte
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ModelErrors : public Module, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ModelErrors, BecomeRuntimeErrorsWithExactlyTheirText) {
  Handle h;
  auto model = NewModel(&h);
  model->error = GetParam().text;
  Let("h", h);
  Exec("c = pz.base_ZelContext_CTor()");
  const std::string before = Eval("pz.NumHandles()");
  for (const char* call : {"pz.base_IZelModel_Compile(h, c)", "pz.base_IZelModel_GetInputs(h)",
                           "pz.base_IZelModel_GetSql(h)", "pz.base_IZelModel_Run(h, c, 1)"}) {
    EXPECT_EQ(Raised(call), "RuntimeError: " + GetParam().message) << call;
  }
  EXPECT_EQ(Eval("pz.NumHandles()"), before);  // nothing registered on failure
  EXPECT_EQ(model->calls, 4);
}

INSTANTIATE_TEST_SUITE_P(Texts, ModelErrors,
                         ::testing::Values(ErrorCase{"Plain", "table users not found", "table users not found"},
                                           ErrorCase{"Empty", "", ""},
                                           ErrorCase{"NulByte", std::string("before\0after", 12), "before"},
                                           ErrorCase{"Utf8", "caf\xc3\xa9 \xe2\x98\x83", "caf\xc3\xa9 \xe2\x98\x83"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Module, ExportedModelCallsHandOutStringsToFree) {
  Handle h;
  auto model = NewModel(&h);
  Let("h", h);
  Exec("c = pz.base_ZelContext_CTor()");
  const long long context = std::stoll(Eval("c"));
  char* sql = base_IZelModel_GetSql(h);
  EXPECT_STREQ(sql, "SELECT 1");
  std::free(sql);
  model->error = "no compile";
  char* copy = base_IZelModel_Compile(h, context);  // the error's copy, for the caller to free
  EXPECT_STREQ(copy, "no compile");
  std::free(copy);
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
  PyErr_Clear();
  char* empty = base_IZelModel_GetSql(h);
  EXPECT_STREQ(empty, "");
  std::free(empty);
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
  PyErr_Clear();
}

TEST_F(Module, SqlThatIsNotUtf8FailsInTheWrapper) {
  Handle h;
  auto model = NewModel(&h);
  model->sql = "SELECT '\xff'";
  Let("h", h);
  EXPECT_EQ(Raised("pz.base_IZelModel_GetSql(h)").rfind("UnicodeDecodeError: ", 0), 0u);
}

TEST_F(Module, RefusedModelCallsDoNotCallTheModel) {
  Handle h;
  auto model = NewModel(&h);
  Let("h", h);
  Exec("material = pz.base_ZelMaterial_CTor(); project = pz.zel_ZelProject_CTor()");
  EXPECT_EQ(Raised("pz.base_IZelModel_Run(h, 0, 1)").rfind("ValueError: ", 0), 0u);
  EXPECT_EQ(Raised("pz.base_IZelModel_Compile(h, -1)").rfind("ValueError: ", 0), 0u);
  EXPECT_EQ(Raised("pz.base_IZelModel_Run(h, material, 1)").rfind("TypeError: ", 0), 0u);
  EXPECT_EQ(Raised("pz.base_IZelModel_Compile(h, material)").rfind("TypeError: ", 0), 0u);
  EXPECT_EQ(Raised("pz.base_IZelModel_GetSql(project)").rfind("TypeError: ", 0), 0u);
  EXPECT_EQ(model->calls, 0);
  EXPECT_EQ(Eval("pz.base_IZelModel_Compile(h, pz.base_ZelContext_CTor())"), "''");
  EXPECT_EQ(model->calls, 1);
}

// A model is code the registry does not control: it may use the registry
// while it runs, and must not find it locked.
TEST_F(Module, AModelMayUseTheRegistryWhileItRuns) {
  Handle h;
  auto model = NewModel(&h);
  Handle made = 0;
  model->during = [&] {
    made = Converter<base::ZelContext>::handleFromPtr(std::make_shared<base::ZelContext>());
    handles::IncRef(made);
    EXPECT_TRUE(handles::DecRef(made));
    const Hold hold(kWriting);
    EXPECT_NE(hold.VarFromHandle(h, ""), nullptr);
  };
  Let("h", h);
  Exec("c = pz.base_ZelContext_CTor()");
  EXPECT_EQ(Eval("pz.base_IZelModel_GetSql(h)"), "'SELECT 1'");
  EXPECT_EQ(Eval("pz.base_ZelMaterial_SeqNo_Get(pz.base_IZelModel_Run(h, c, 3))"), "3");
  EXPECT_NE(made, 0);
}

// A call keeps its model alive: another thread may release the model's last
// handle while the model runs.
TEST_F(Module, AModelOutlivesItsLastHandleWhileItRuns) {
  static bool destroyed = false;
  struct Mortal : ScriptedModel {
    ~Mortal() override { destroyed = true; }
  };
  auto model = std::make_shared<Mortal>();
  const Handle h = handleFromPtr_base_IZelModel(model);
  handles::IncRef(h);
  model->during = [h] {
    std::thread([h] { EXPECT_TRUE(handles::DecRef(h)); }).join();
    EXPECT_FALSE(destroyed);
  };
  model->sql = "SELECT 'still here'";
  model.reset();  // the registry's entry held the model's last reference
  Let("h", h);
  EXPECT_EQ(Eval("pz.base_IZelModel_GetSql(h)"), "\"SELECT 'still here'\"");
  EXPECT_TRUE(destroyed);  // with the call's own reference
  EXPECT_EQ(Eval("pz.base_IZelModel_GetSql(h)"), "''");  // h names nothing now
}

// A thread that is not a Python thread has no one to tell of its refusal:
// its call gives the failure value without waiting for the interpreter's
// lock, which this thread holds meanwhile.
TEST_F(Module, ARefusalOnANativeThreadDoesNotWaitForTheInterpretersLock) {
  Exec("h = pz.Slice_int_CTor()");
  const long long h = std::stoll(Eval("h"));
  auto refused = std::async(std::launch::async, [h] { return Slice_int_elem(h, 5); });
  const bool returned = refused.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) {  // let it have the lock, so that it ends
    PyThreadState* state = PyEval_SaveThread();
    refused.wait();
    PyEval_RestoreThread(state);
  }
  ASSERT_TRUE(returned) << "the refused call waited for the interpreter's lock";
  EXPECT_EQ(refused.get(), 0);
  EXPECT_FALSE(PyErr_Occurred());
}

// An error text of 2**30 bytes or more is not handed out. (Its bytes are
// written once: a gigabyte of new memory takes seconds on a small machine.)
TEST_F(Module, AnErrorTextOf2To30BytesIsRefused) {
  struct LongWinded : ScriptedModel {
    std::pair<std::string, base::Error> GetSql() override {
      return {"", std::string(size_t{1} << 30, 'e')};
    }
  };
  Let("h", handleFromPtr_base_IZelModel(std::make_shared<LongWinded>()));
  EXPECT_EQ(Raised("pz.base_IZelModel_GetSql(h)"),
            "OverflowError: a string of 1073741824 bytes is too long to hand out (at most 2**30 - 1)");
}

// The reference fields hold what they are given and hand out that very
// object, which copies of their record share.
TEST_F(Module, ReferenceFieldsShareWhatTheyHold) {
  Handle h;
  auto model = NewModel(&h);
  Let("h", h);
  Let("ctx", handleFromPtr_context_Context(std::make_shared<TestContext>()));
  Let("opts", handleFromPtr_Ptr_pongo2_Options(std::make_shared<base::Options>()));
  Exec("input = pz.identity_IdStitchingModelInput_CTor(); pz.identity_IdStitchingModelInput_Model_Set(input, h)\n"
       "inputs = pz.Slice_identity_IdStitchingModelInput_CTor()\n"
       "pz.Slice_identity_IdStitchingModelInput_append(inputs, input)\n"
       "material = pz.base_ZelMaterial_CTor(); pz.base_ZelMaterial_Model_Set(material, h)\n"
       "pz.base_ZelMaterial_IZelContext_Set(material, ctx)\n"
       "template = pz.base_SqlTemplate_CTor(); pz.base_SqlTemplate_Options_Set(template, opts)\n");
  for (const char* get : {"pz.identity_IdStitchingModelInput_Model_Get(input)",
                          "pz.identity_IdStitchingModelInput_Model_Get(pz.Slice_identity_IdStitchingModelInput_elem(inputs, 0))",
                          "pz.base_ZelMaterial_Model_Get(material)"}) {
    EXPECT_EQ(Named<base::IZelModel>(std::stoll(Eval(get))), model.get()) << get;
  }
  EXPECT_EQ(Named<context::Context>(std::stoll(Eval("pz.base_ZelMaterial_IZelContext_Get(material)"))),
            Named<context::Context>(std::stoll(Eval("ctx"))));
  EXPECT_EQ(Named<base::Options>(std::stoll(Eval("pz.base_SqlTemplate_Options_Get(template)"))),
            Named<base::Options>(std::stoll(Eval("opts"))));
  // Each field refuses what is not its own kind, and empties on nothing.
  EXPECT_EQ(Raised("pz.base_ZelMaterial_IZelContext_Set(material, h)").rfind("TypeError: ", 0), 0u);
  EXPECT_EQ(Raised("pz.base_SqlTemplate_Options_Set(template, ctx)").rfind("TypeError: ", 0), 0u);
  EXPECT_EQ(Raised("pz.base_ZelMaterial_Model_Set(material, opts)").rfind("TypeError: ", 0), 0u);
  Exec("pz.base_ZelMaterial_Model_Set(material, -1)");
  EXPECT_EQ(Eval("pz.base_ZelMaterial_Model_Get(material)"), "-1");
  // The model lives on in the list's copy after its own handle is released.
  Exec("pz.IncRef(h); pz.DecRef(h)");
  model.reset();
  EXPECT_EQ(Eval("pz.base_IZelModel_GetSql(pz.identity_IdStitchingModelInput_Model_Get("
                 "pz.Slice_identity_IdStitchingModelInput_elem(inputs, 0)))"),
            "'SELECT 1'");
}

// A goRun compile may hold a model's last reference while it waits in the
// queue. A fork drops it in the child, and so ends the model there: its
// destructor, which may call the library, must find the child's locks free.
struct EndingUse {
  const char* name;
  void (*use)();  ///< what the model's destructor does with the library
  int compiles;   ///< the goRun compiles it starts
};

void PrintTo(const EndingUse& c, std::ostream* os) { *os << c.name; }

std::atomic<int> models_ended{0};      // in the process where they ended
std::atomic<int> compiles_started{0};  // by a model as it ended

struct EndsUsingTheLibrary : ScriptedModel {
  void (*use)() = nullptr;
  ~EndsUsingTheLibrary() override {
    use();
    ++models_ended;
  }
};

class ForkDroppingAModelsLastCompile : public Module, public ::testing::WithParamInterface<EndingUse> {};

// The child's verdict, as its exit status.
enum ChildStatus { kSound = 0, kModelKept = 1, kCompileLost = 2 };

TEST_P(ForkDroppingAModelsLastCompile, EndsTheModelInTheChild) {
  auto tally = std::make_shared<Tally>();
  ASSERT_TRUE(OccupyTheWorkers(tally));
  const int ended = models_ended + 1, compiles = compiles_started + GetParam().compiles;
  {
    auto model = std::make_shared<EndsUsingTheLibrary>();
    model->use = GetParam().use;
    auto project = std::make_shared<zel::ZelProject>();
    project->models = std::make_shared<std::map<std::string, std::shared_ptr<base::IZelModel>>>();
    project->models->emplace("ending", std::move(model));
    Let("p", Converter<zel::ZelProject>::handleFromPtr(std::move(project)));
  }
  Exec("pz.zel_ZelProject_Compile(p, True); pz.IncRef(p); pz.DecRef(p)");  // queued, and now its own
  ASSERT_EQ(models_ended, ended - 1);

  const pid_t child = fork();
  if (child == 0) {
    if (models_ended != ended) _exit(kModelKept);
    _exit(Eventually([&] { return compiles_started == compiles; }) ? kSound : kCompileLost);
  }
  ASSERT_NE(child, -1);
  EXPECT_EQ(Reap(child), kSound) << "-1: the child hung; " << kModelKept << ": it kept the model; "
                                 << kCompileLost << ": the compile its model started never ran";

  Open(*tally);
  EXPECT_TRUE(Eventually([&] { return models_ended == ended && compiles_started == compiles; }));
}

INSTANTIATE_TEST_SUITE_P(
    Destructors, ForkDroppingAModelsLastCompile,
    ::testing::Values(
        EndingUse{"ReadsTheRegistry", [] { (void)handles::NumHandles(); }, 0},
        EndingUse{"ChangesTheRegistry",
                  [] {
                    const Handle made = Converter<base::ZelContext>::handleFromPtr(std::make_shared<base::ZelContext>());
                    handles::IncRef(made);
                    (void)handles::DecRef(made);
                  },
                  0},
        EndingUse{"StartsACompile", [] { RunInBackground([] { ++compiles_started; }); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pyzel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Objects in malloc's memory, where a leak check can follow them.
  setenv("PYTHONMALLOC", "malloc", 1);
  PyImport_AppendInittab("_pyzel", PyInit__pyzel);
  Py_InitializeEx(0);
  // The interpreter is left running: its objects stay reachable, not leaked.
  return RUN_ALL_TESTS();
}
