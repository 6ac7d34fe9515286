/* _callgrind_marks: two calls that bracket the stretch of a Python program
   whose instructions valgrind's callgrind counts; each stretch is dumped on
   its own. Run with --instr-atstart=no: the program's set-up runs without
   instrumentation, which starts at the first mark and then stays on, since
   each switch throws away all the code valgrind has translated. */
#include <valgrind/callgrind.h>

#include "pyzel/python.h"

static PyObject* count_from_here(PyObject* self, PyObject* unused) {
  (void)self, (void)unused;
  CALLGRIND_ZERO_STATS;
  CALLGRIND_START_INSTRUMENTATION;
  Py_RETURN_NONE;
}

static PyObject* count_up_to_here(PyObject* self, PyObject* unused) {
  (void)self, (void)unused;
  CALLGRIND_DUMP_STATS;
  Py_RETURN_NONE;
}

static PyMethodDef functions[] = {
    {"count_from_here", count_from_here, METH_NOARGS, NULL},
    {"count_up_to_here", count_up_to_here, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_callgrind_marks", NULL, -1, functions,
                                    NULL, NULL, NULL, NULL};

__attribute__((visibility("default"))) PyObject* PyInit__callgrind_marks(void) {
  return PyModule_Create(&module);
}
