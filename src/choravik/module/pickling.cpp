// Pickling by key: a zone pickles as a call of its class's _unpickle with the
// key and whether it came through the caches.
#include "module/short_repr.hpp"
#include "module/state.hpp"
#include "zone/zone_search.hpp"

namespace horavik {
namespace {

// Raises `error` with `message`, the text that callers match, and a note
// that says which zone it is and why it cannot be found again by key.
void raise_with_note(PyObject* error, const char* message, PyObject* self) {
  PyRef zone_text(short_repr(self, 120));
  if (!zone_text) return;
  PyRef note(PyUnicode_FromFormat(
      "%U was read from a file object, so it has no key to be found again by "
      "when unpickled (a key given to from_file() is only a label); a zone "
      "made by Horavik(key) or Horavik.no_cache(key) pickles by its key",
      zone_text.get()));
  if (!note) return;
  PyRef text(PyUnicode_FromString(message));
  if (!text) return;
  PyRef exc(PyObject_CallOneArg(error, text.get()));
  if (!exc) return;
  PyRef added(call_method_one_arg(exc.get(), "add_note", note.get()));
  if (!added) return;
  PyErr_SetObject(error, exc.get());
}

}  // namespace

PyObject* zone_reduce(PyObject* self, PyObject*) {
  ZoneObject* zone = as_zone(self);
  if (zone->origin == ORIGIN_TZ_STRING) {
    // By the string, which builds the same zone again.
    PyRef make(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)),
                                      "from_tz_string"));
    if (!make) return nullptr;
    return Py_BuildValue("O(OO)", make.get(), zone->file_description, zone->key);
  }
  if (zone->origin == ORIGIN_VTIMEZONE) {
    // By the block, which builds the same zone again.
    PyRef make(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)),
                                      "from_vtimezone"));
    if (!make) return nullptr;
    return Py_BuildValue("O(O)", make.get(), zone->file_description);
  }
  if (zone->origin == ORIGIN_FILE) {
    PyRef pickle(PyImport_ImportModule("pickle"));
    if (!pickle) return nullptr;
    PyRef error(PyObject_GetAttrString(pickle.get(), "PicklingError"));
    if (!error) return nullptr;
    raise_with_note(error.get(), "Cannot pickle a Horavik file from a file stream.",
                    self);
    return nullptr;
  }
  PyRef unpickle(PyObject_GetAttrString(self, "_unpickle"));
  if (!unpickle) return nullptr;
  const unsigned char cached = zone->origin == ORIGIN_CACHED ? 1 : 0;
  return Py_BuildValue("O(OB)", unpickle.get(), zone->key, cached);
}

PyObject* zone_unpickle(PyObject* cls_obj, PyObject* args) {
  PyObject* key = nullptr;
  PyObject* flag = nullptr;
  if (!PyArg_ParseTuple(args, "OO:_unpickle", &key, &flag)) return nullptr;
  if (check_key_type(key) < 0) return nullptr;
  // The flag's low byte decides, for any integer: the "B" format did so
  // silently until 3.15, which warns about values out of its range.
  const unsigned long bits = PyLong_AsUnsignedLongMask(flag);
  if (bits == static_cast<unsigned long>(-1) && PyErr_Occurred()) return nullptr;
  const unsigned char cached = static_cast<unsigned char>(bits & 0xFF);
  auto* cls = reinterpret_cast<PyTypeObject*>(cls_obj);
  if (cached == 0) {
    ModuleState* state = state_of_type(cls);
    if (!state) return nullptr;
    return new_zone_from_key(state->zone, cls, key);
  }
  PyRef key_args(Py_BuildValue("(O)", key));
  if (!key_args) return nullptr;
  return zone_new(cls, key_args.get(), nullptr);
}

}  // namespace horavik
