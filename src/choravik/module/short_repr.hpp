// An argument's repr for a message, cut short: a caller's mistake (the
// whole of a file's bytes, a runaway string) must not fill the terminal.
#pragma once

#include "py_ref.hpp"

namespace horavik {

constexpr Py_ssize_t short_repr_limit = 60;

// A new str: the repr of `obj`, or its first characters and "..." when it is
// longer than `limit`; null with an error set when the repr fails.
inline PyObject* short_repr(PyObject* obj, Py_ssize_t limit = short_repr_limit) {
  PyRef text(PyObject_Repr(obj));
  if (!text || PyUnicode_GET_LENGTH(text.get()) <= limit) return text.release();
  PyRef head(PyUnicode_Substring(text.get(), 0, limit));
  if (!head) return nullptr;
  return PyUnicode_FromFormat("%U...", head.get());
}

}  // namespace horavik
