// The C API calls of the newest interpreters, for 3.12 where they are
// missing. Code uses the current names; this header supplies them on older
// versions only.
#pragma once

#include "py_ref.hpp"

#if PY_VERSION_HEX < 0x030D0000

// 1 with *result a new reference to the stored value (the existing one, or
// `default_value` now stored), or -1 with an error set and *result null.
inline int PyDict_SetDefaultRef(PyObject* dict, PyObject* key, PyObject* default_value,
                                PyObject** result) {
  PyObject* stored = PyDict_SetDefault(dict, key, default_value);
  if (!stored || PyErr_Occurred()) {
    if (result) *result = nullptr;
    return -1;
  }
  if (result) *result = Py_NewRef(stored);
  return stored == default_value ? 0 : 1;
}

// 1 with *result a new reference to the item of the str key `key`, 0 with
// *result null when the dict has none, -1 with an error set when the lookup
// failed (where PyDict_GetItemString would hide the error).
inline int PyDict_GetItemStringRef(PyObject* dict, const char* key, PyObject** result) {
  *result = nullptr;
  PyObject* key_obj = PyUnicode_FromString(key);
  if (!key_obj) return -1;
  PyObject* item = PyDict_GetItemWithError(dict, key_obj);
  Py_DECREF(key_obj);
  if (!item) return PyErr_Occurred() ? -1 : 0;
  *result = Py_NewRef(item);
  return 1;
}

// 1 with *result a new reference to the attribute, 0 with *result null when
// the object has no such attribute, -1 with an error set for any other
// failure of the lookup. 3.12 has the call under its older private name;
// it skips making the AttributeError of a missing attribute.
inline int PyObject_GetOptionalAttr(PyObject* obj, PyObject* name, PyObject** result) {
  return _PyObject_LookupAttr(obj, name, result);
}

// 1 with *result a new reference to the referent, 0 with *result null when
// it is gone, -1 with an error set when `ref` is no weak reference.
inline int PyWeakref_GetRef(PyObject* ref, PyObject** result) {
  PyObject* referent = PyWeakref_GetObject(ref);
  if (!referent) {
    *result = nullptr;
    return -1;
  }
  if (referent == Py_None) {
    *result = nullptr;
    return 0;
  }
  *result = Py_NewRef(referent);
  return 1;
}

#endif
