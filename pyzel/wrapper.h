// Method wrappers: the Python side of every function.
//
// A wrapper parses its arguments with the function's format and keywords,
// applies the truth and range tests, serves the call as its exported C
// function does and builds the result; a refused call is the function's
// failure, with its Python exception pending. Formats, keyword lists and
// docstrings are derived from the operation's signature at compile time.
#pragma once

#include <cstdlib>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "pyzel/exported.h"
#include "pyzel/families.h"
#include "pyzel/python.h"
#include "pyzel/signature.h"
#include "pyzel/text.h"

namespace pyzel {

// The C value that a parse unit yields.
template <char Unit>
using Parsed = std::tuple_element_t<
    std::string_view("LiIKfdsO").find(Unit),
    std::tuple<long long, int, unsigned int, unsigned long long, float, double, const char*,
               PyObject*>>;

// Python value to C argument; false with a Python exception set on refusal.
// A truth test that raises fails the call before its operation runs.
template <class Kind>
bool ToC(Parsed<Kind::kUnit> parsed, typename Kind::C& value) {
  if constexpr (Kind::kUnit == 'O') {
    const int truth = PyObject_IsTrue(parsed);
    if (truth < 0) return false;
    value = static_cast<char>(truth);
  } else if constexpr (Kind::kUnit == 's') {
    value = const_cast<char*>(parsed);
  } else {
    if constexpr (requires { Kind::kBound; }) {
      if (Kind::kBound != 0 && parsed >= Kind::kBound) {
        PyErr_SetString(PyExc_ValueError, "Out of range");
        return false;
      }
    }
    value = static_cast<typename Kind::C>(parsed);
  }
  return true;
}

// C result to Python value. A string result is freed once built.
template <class Result>
struct Build;
template <>
struct Build<CountResult> {
  static PyObject* From(long long count) { return PyLong_FromLong(static_cast<int>(count)); }
};
template <>
struct Build<HandleResult> {
  static PyObject* From(long long handle) { return PyLong_FromLongLong(handle); }
};
template <>
struct Build<TextResult> {
  static PyObject* From(char* text) {
    PyObject* str = PyUnicode_FromString(text);
    std::free(text);
    return str;
  }
};

template <class Family>
struct Build<ElementResult<Family>> {
  static PyObject* From(typename Family::C value) {
    using Element = typename Family::Element;
    if constexpr (std::is_same_v<Element, std::string>) {
      return Build<TextResult>::From(value);
    } else {
      const auto element = static_cast<Underlying<Element>>(Family::In(value));
      using E = std::remove_const_t<decltype(element)>;
      if constexpr (std::is_same_v<E, bool>) return PyBool_FromLong(element);
      else if constexpr (std::is_floating_point_v<E>) return PyFloat_FromDouble(element);
      else if constexpr (sizeof(E) <= 4 && std::is_signed_v<E>) return PyLong_FromLong(element);
      else if constexpr (sizeof(E) <= 4) return PyLong_FromUnsignedLong(element);
      else if constexpr (std::is_signed_v<E>) return PyLong_FromLongLong(element);
      else return PyLong_FromUnsignedLongLong(element);
    }
  }
};

// The Python result of a served call, or failure for a refused one, whose
// exception is raised here: the wrapper holds the interpreter's lock.
template <class Result, class C>
[[gnu::always_inline]] inline PyObject* Finish(Outcome<C>& outcome) {
  if (!outcome) [[unlikely]] {
    Raise(outcome.refusal());
    if constexpr (std::is_same_v<C, char*>) std::free(outcome.value());
    return nullptr;
  }
  if constexpr (std::is_void_v<C>) Py_RETURN_NONE;
  else return Build<Result>::From(outcome.value());
}

template <class Op, class Params = typename Op::Params>
struct Wrapper;

template <class Op, class... P>
struct Wrapper<Op, ParamList<P...>> {
  static constexpr char kFormat[] = {P::kUnit..., '\0'};
  static constexpr const char* kKeywords[] = {P::kName.c_str()..., nullptr};

  static PyObject* Call(PyObject* args, PyObject* kwargs) noexcept {
    return Call(args, kwargs, std::index_sequence_for<P...>());
  }

  static PyObject* CallWithoutArguments() noexcept {
    auto outcome = Serve<Op>();
    return Finish<typename Op::Result>(outcome);
  }

 private:
  template <size_t... I>
  static PyObject* Call(PyObject* args, PyObject* kwargs, std::index_sequence<I...>) noexcept {
    std::tuple<Parsed<P::kUnit>...> parsed;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, kFormat, const_cast<char**>(kKeywords),
                                     &std::get<I>(parsed)...)) {
      return nullptr;
    }
    std::tuple<typename P::C...> values;
    if (!(ToC<P>(std::get<I>(parsed), std::get<I>(values)) && ...)) return nullptr;
    auto outcome = Serve<Op>(std::get<I>(values)...);
    return Finish<typename Op::Result>(outcome);
  }
};

// "name(p1, p2)\n\ntype: p1: t1\ntype: p2: t2"; "name()\n\n" without parameters.
template <Text Name, class Params>
struct Docstring;

template <Text Name, class... P>
struct Docstring<Name, ParamList<P...>> {
  template <class Put>
  static constexpr void Write(Put&& put) {
    put(Name.view());
    put("(");
    int i = 0;
    ((put(i++ ? ", " : ""), put(P::kName.view())), ...);
    put(")\n\n");
    i = 0;
    ((put(i++ ? "\ntype: " : "type: "), put(P::kName.view()), put(": "), put(P::kWord.view())), ...);
  }
  static constexpr size_t kSize = [] {
    size_t size = 0;
    Write([&](std::string_view part) { size += part.size(); });
    return size;
  }();
  static constexpr Text<kSize + 1> kText = [] {
    Text<kSize + 1> text;
    size_t at = 0;
    Write([&](std::string_view part) {
      for (char c : part) text.chars[at++] = c;
    });
    return text;
  }();
};

}  // namespace pyzel
