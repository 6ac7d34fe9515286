// The CPython stable ABI, as of 3.9; the build sets Py_LIMITED_API and
// PY_SSIZE_T_CLEAN.
#pragma once

#include <Python.h>
