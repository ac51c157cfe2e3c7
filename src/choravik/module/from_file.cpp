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
  auto* cls = reinterpret_cast<PyTypeObject*>(cls_obj);
  PyRef zone(cls->tp_alloc(cls, 0));
  if (!zone) return nullptr;
  PyRef description(PyUnicode_FromFormat("%R", file_obj));
  if (!description) return nullptr;
  if (load_zone_data(as_zone(zone.get()), file_obj) != 0) return nullptr;

  ZoneObject* record = as_zone(zone.get());
  record->origin = ORIGIN_FILE;
  record->file_description = description.release();
  record->key = Py_NewRef(key);
  return zone.release();
}

}  // namespace horavik
