// Horavik.from_file: a zone from a caller's binary file object, outside every
// cache.
#include "module/short_repr.hpp"
#include "module/state.hpp"
#include "py_compat.hpp"

namespace horavik {
namespace {

// 1 when `obj` has the attribute, 0 when not, -1 when looking it up raised
// anything but AttributeError (a MemoryError, a failing __getattr__).
int has_attribute(PyObject* obj, PyObject* name) {
  PyObject* value = nullptr;
  const int found = PyObject_GetOptionalAttr(obj, name, &value);
  Py_XDECREF(value);
  return found;
}

// The file's bytes or its path where a file object belongs are the likeliest
// mistakes: say what the method takes instead of failing later at read().
int check_file_object(const ZoneContext& context, PyObject* file_obj) {
  if (PyBytes_Check(file_obj) || PyByteArray_Check(file_obj) ||
      PyMemoryView_Check(file_obj)) {
    PyErr_Format(PyExc_TypeError,
                 "from_file() takes a binary file object, not %.200s: wrap the "
                 "bytes in io.BytesIO, as in Horavik.from_file(io.BytesIO(data))",
                 Py_TYPE(file_obj)->tp_name);
    return -1;
  }
  int is_path = PyUnicode_Check(file_obj);
  if (!is_path && (is_path = has_attribute(file_obj, context.fspath_name)) < 0) {
    return -1;
  }
  if (is_path) {
    PyRef shown(short_repr(file_obj));
    if (!shown) return -1;
    PyErr_Format(PyExc_TypeError,
                 "from_file() takes a binary file object, not a path: %U; "
                 "open it first, as in Horavik.from_file(open(path, \"rb\"))",
                 shown.get());
    return -1;
  }
  const int readable = has_attribute(file_obj, context.read_name);
  if (readable < 0) return -1;
  if (!readable) {
    PyErr_Format(PyExc_TypeError,
                 "from_file() takes a binary file object with a read() method, "
                 "not %.200s",
                 Py_TYPE(file_obj)->tp_name);
    return -1;
  }
  // A text file (it has an encoding) would decode the data, or fail to.
  PyRef encoding_name(PyUnicode_InternFromString("encoding"));
  if (!encoding_name) return -1;
  const int text = has_attribute(file_obj, encoding_name.get());
  if (text < 0) return -1;
  if (text) {
    PyErr_Format(PyExc_TypeError,
                 "from_file() takes a binary file object, not a text one (%.200s): "
                 "open the file in binary mode, as in open(path, \"rb\")",
                 Py_TYPE(file_obj)->tp_name);
    return -1;
  }
  return 0;
}

// A refused file's ValueError keeps its message, which says what is wrong,
// and gains a note that says which zone: the file object, and the key the
// caller gave.
void note_refused_file(PyObject* description, PyObject* key) {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return;
  PyRef error(PyErr_GetRaisedException());
  PyRef note(key == Py_None
                 ? PyUnicode_FromFormat("while reading a zone from %U", description)
                 : PyUnicode_FromFormat("while reading the zone %R from %U", key,
                                        description));
  PyRef added(note ? call_method_one_arg(error.get(), "add_note", note.get())
                   : nullptr);
  // Without its note the error still says what is wrong.
  if (!added) PyErr_Clear();
  PyErr_SetRaisedException(error.release());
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
  auto* cls = reinterpret_cast<PyTypeObject*>(cls_obj);
  ModuleState* state = state_of_type(cls);
  if (!state) return nullptr;
  if (check_file_object(state->zone, file_obj) < 0) return nullptr;
  // The file object's repr and read() run first: the zone exists only once
  // its tables are complete.
  PyRef description(PyUnicode_FromFormat("%R", file_obj));
  if (!description) return nullptr;
  StagedZone staging(state->zone);
  if (load_zone_data(staging.get(), file_obj) != 0) {
    note_refused_file(description.get(), key);
    return nullptr;
  }
  PyObject* zone = new_zone_from_tables(cls, staging.get(), key);
  if (!zone) return nullptr;
  as_zone(zone)->origin = ORIGIN_FILE;
  as_zone(zone)->file_description = description.release();
  return zone;
}

}  // namespace horavik
