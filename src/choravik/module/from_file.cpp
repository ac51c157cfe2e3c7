// Horavik.from_file: a zone from a caller's binary file object, outside every
// cache.
#include "module/state.hpp"

namespace horavik {

PyObject* zone_from_file(PyObject* cls_obj, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"", "key", nullptr};
  PyObject* file_obj = nullptr;
  PyObject* key = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:from_file",
                                   const_cast<char**>(keywords), &file_obj,
                                   &key)) {
    return nullptr;
  }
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
