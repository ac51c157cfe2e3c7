// A move-only owner of one strong reference, so that every exit path of a
// function releases exactly what it holds.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace horavik {

class PyRef {
 public:
  PyRef() = default;
  // Takes over a new reference (which may be null, as after a failed call).
  explicit PyRef(PyObject* owned) noexcept : obj_(owned) {}
  static PyRef borrowed(PyObject* obj) noexcept {
    return PyRef(Py_XNewRef(obj));
  }

  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      PyObject* old = std::exchange(obj_, std::exchange(other.obj_, nullptr));
      Py_XDECREF(old);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const noexcept { return obj_; }
  // Hands the reference to the caller.
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

 private:
  PyObject* obj_ = nullptr;
};

// Keeps a pending exception aside while cleanup code calls into the
// interpreter, and restores it when the scope ends.
class PendingError {
 public:
  PendingError() noexcept : exc_(PyErr_GetRaisedException()) {}
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
  ~PendingError() { PyErr_SetRaisedException(exc_); }

 private:
  PyObject* exc_;
};

// obj.name(arg) with `arg` as the one argument whatever its type: a lone "O"
// format of PyObject_CallMethod would spread a tuple into the arguments.
inline PyObject* call_method_one_arg(PyObject* obj, const char* name, PyObject* arg) {
  PyRef method(PyUnicode_FromString(name));
  if (!method) return nullptr;
  return PyObject_CallMethodOneArg(obj, method.get(), arg);
}

}  // namespace horavik
