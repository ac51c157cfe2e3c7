// Horavik.from_file: a zone from a caller's binary file object, outside every
// cache.
#include "module/state.hpp"

namespace horavik {
namespace {

// A path where a file object belongs is the likeliest mistake: say what the
// method takes instead of failing later at read().
int check_file_object(PyObject* file_obj) {
  const int is_path = PyUnicode_Check(file_obj) || PyBytes_Check(file_obj) ||
                      PyObject_HasAttr(file_obj, fspath_name);
  if (is_path) {
    PyErr_Format(PyExc_TypeError,
                 "from_file() takes a binary file object, not a path: %R; "
                 "open it first, as in Horavik.from_file(open(path, \"rb\"))",
                 file_obj);
    return -1;
  }
  if (!PyObject_HasAttr(file_obj, read_name)) {
    PyErr_Format(PyExc_TypeError,
                 "from_file() takes a binary file object with a read() method, "
                 "not %.200s",
                 Py_TYPE(file_obj)->tp_name);
    return -1;
  }
  return 0;
}

}  // namespace

PyObject* zone_from_file(PyObject* cls_obj, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"", "key", nullptr};
  PyObject* file_obj = nullptr;
  PyObject* key = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:from_file",
                                   const_cast<char**>(keywords), &file_obj,
                                   &key)) {
    return nullptr;
  }
  if (check_file_object(file_obj) < 0) return nullptr;
  // The file object's repr and read() run first: the zone exists only once
  // its tables are complete.
  PyRef description(PyUnicode_FromFormat("%R", file_obj));
  if (!description) return nullptr;
  StagedZone staging;
  if (load_zone_data(staging.get(), file_obj) != 0) return nullptr;
  PyObject* zone = new_zone_from_tables(reinterpret_cast<PyTypeObject*>(cls_obj),
                                        staging.get(), key);
  if (!zone) return nullptr;
  as_zone(zone)->origin = ORIGIN_FILE;
  as_zone(zone)->file_description = description.release();
  return zone;
}

}  // namespace horavik
