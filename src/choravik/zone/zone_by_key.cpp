// Building a fresh zone for a key through the companion modules, without any
// cache.
#include "module/state.hpp"

namespace horavik {
namespace {

// Closes a file object on a failure path; the failure in flight is kept and
// whatever close gives back is discarded.
void close_quietly(PyObject* file_obj) {
  PendingError pending;
  PyObject* result = PyObject_CallMethod(file_obj, "close", nullptr);
  if (result) {
    Py_DECREF(result);
  } else {
    PyErr_Clear();
  }
}

}  // namespace

PyObject* new_zone_from_key(PyTypeObject* cls, PyObject* key) {
  if (!module_state_ready()) return nullptr;
  // The companions run Python code, during which the last module object may
  // be freed; the build keeps its own references.
  PyRef find_tzfile = PyRef::borrowed(find_tzfile_func);
  PyRef common = PyRef::borrowed(common_module);
  PyRef open = PyRef::borrowed(open_func);
  PyRef path(PyObject_CallOneArg(find_tzfile.get(), key));
  if (!path) return nullptr;
  PyRef file_obj;
  if (path.get() == Py_None) {
    file_obj = PyRef(PyObject_CallMethod(common.get(), "load_tzdata", "O", key));
    if (!file_obj) return nullptr;
  }

  PyRef zone(cls->tp_alloc(cls, 0));
  if (!zone) {
    if (file_obj) close_quietly(file_obj.get());
    return nullptr;
  }
  if (!file_obj) {
    file_obj = PyRef(PyObject_CallFunction(open.get(), "Os", path.get(), "rb"));
    if (!file_obj) return nullptr;
  }
  if (load_zone_data(as_zone(zone.get()), file_obj.get()) < 0) {
    close_quietly(file_obj.get());
    return nullptr;
  }
  PyRef closed(PyObject_CallMethod(file_obj.get(), "close", nullptr));
  if (!closed) return nullptr;
  as_zone(zone.get())->key = Py_NewRef(key);
  return zone.release();
}

}  // namespace horavik
