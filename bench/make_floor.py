"""Writes the C of _pyzel_floor: a do-nothing twin of each of _pyzel's 215
functions under its name, and a raising twin (`<name>_refused`) of each
refusal that floor_ratios.py measures. Functions of one shape share one twin.

usage: python make_floor.py OUT.c
"""
import sys

from floor_protocol import FUNCTIONS, REFUSALS, protocol, result

# The C declaration's start, up to the variable's name.
C_TYPES = {"L": "long long ", "i": "int ", "I": "unsigned int ", "K": "unsigned long long ",
           "f": "float ", "d": "double ", "s": "const char *", "O": "PyObject *"}
# Results are built as the method wrappers' protocol builds them: with
# Py_BuildValue (size-type clean), a bool or a uint32 passed through "N".
BUILDERS = {"none": "Py_RETURN_NONE", "count": 'return Py_BuildValue("i", (int){}L)',
            "longlong": 'return Py_BuildValue("L", {}LL)', "long": 'return Py_BuildValue("i", (int){}L)',
            "ulong": 'return Py_BuildValue("N", PyLong_FromUnsignedLong({}UL))',
            "ulonglong": 'return Py_BuildValue("K", {}ULL)',
            "float": 'return Py_BuildValue("d", {!r})', "bool": 'return Py_BuildValue("N", PyBool_FromLong({:d}))',
            "text": 'return Py_BuildValue("s", {})'}
HEAD = """\
/* Written by bench/make_floor.py: the floor of _pyzel's calling protocol. */
#include <Python.h>
#include <stdio.h>

"""


def c_text(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


# The texts that twins build their results from, aligned as the module's
# copies (malloc'd) are: CPython decodes an aligned text a word at a time.
TEXTS = {}


def returning(builder, constant):
    if builder == "text":
        constant = TEXTS.setdefault(constant, "text_%d" % len(TEXTS))
    return BUILDERS[builder].format(constant) + ";"


def text_constants():
    return "".join('static const char %s[] __attribute__((aligned(16))) = %s;\n' % (name, c_text(text))
                   for text, name in TEXTS.items()) + "\n"


def raising(refusal):
    return "\n    ".join([
        "char text[160];",
        "snprintf(text, sizeof text, %s, %s);" % (c_text(refusal.text), ", ".join(refusal.arguments)),
        "PyErr_SetString(PyExc_%s, text);" % refusal.exception,
        "return NULL;"])


def body(params, ending):
    """A twin's C after its signature: parse, truth and range tests, `ending`."""
    if not params:
        return "{\n    (void)self, (void)unused;\n    %s\n}\n" % ending
    format_, keywords, bounds = protocol(params)
    lines = ["static char *keywords[] = {%s, NULL};" % ", ".join(c_text(k) for k in keywords)]
    lines += ["%sa%d;" % (C_TYPES[unit], i) for i, unit in enumerate(format_)]
    lines += ["(void)self;",
              "if (!PyArg_ParseTupleAndKeywords(args, kwargs, %s, keywords, %s)) return NULL;"
              % (c_text(format_), ", ".join("&a%d" % i for i in range(len(format_))))]
    for i, (unit, bound) in enumerate(zip(format_, bounds)):
        if unit == "O":
            lines.append("if (PyObject_IsTrue(a%d) < 0) return NULL;" % i)
        elif bound:
            lines.append('if (a%d >= %d) { PyErr_SetString(PyExc_ValueError, "Out of range"); return NULL; }'
                         % (i, bound))
        else:
            lines.append("(void)a%d;" % i)
    return "{\n    %s\n    %s\n}\n" % ("\n    ".join(lines), ending)


def signature(twin, params):
    if not params:
        return "static PyObject *%s(PyObject *self, PyObject *unused) " % twin
    return "static PyObject *%s(PyObject *self, PyObject *args, PyObject *kwargs) " % twin


def write(out):
    params_of = dict(FUNCTIONS)
    rows = [(name, params, returning(*result(name))) for name, params in FUNCTIONS]
    rows += [(r.twin, params_of[r.function], raising(r)) for r in REFUSALS]
    out.write(text_constants())
    twins, table = {}, []
    for name, params, ending in rows:
        text = body(params, ending)
        key = (bool(params), text)
        if key not in twins:
            twins[key] = "twin_%d" % len(twins)
            out.write(signature(twins[key], params) + text + "\n")
        flags = "METH_VARARGS | METH_KEYWORDS" if params else "METH_NOARGS"
        table.append('    {"%s", (PyCFunction)(void (*)(void))%s, %s, NULL},' % (name, twins[key], flags))
    out.write("static PyMethodDef methods[] = {\n%s\n    {NULL, NULL, 0, NULL}};\n\n" % "\n".join(table))
    out.write('static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_pyzel_floor", NULL, -1,\n'
              "                                    methods, NULL, NULL, NULL, NULL};\n\n"
              "__attribute__((visibility(\"default\"))) PyObject *PyInit__pyzel_floor(void) {\n"
              "    return PyModule_Create(&module);\n}\n")


if __name__ == "__main__":
    with open(sys.argv[1], "w") as out:
        out.write(HEAD)
        write(out)
