// Construction by key through the caches, the cache bypass and reset, and the
// per-subclass weak caches.
#include "module/state.hpp"

namespace horavik {
namespace {

bool is_base_class(PyTypeObject* cls) { return cls == &HoravikType; }

// The class's weak cache as a new reference: the module's for the base class,
// the "_weak_cache" class attribute for a subclass.
PyRef weak_cache_of(PyTypeObject* cls) {
  if (is_base_class(cls)) return PyRef::borrowed(base_weak_cache);
  return PyRef(PyObject_GetAttrString(reinterpret_cast<PyObject*>(cls),
                                      "_weak_cache"));
}

PyObject* construct_by_key(PyTypeObject* cls, PyObject* key) {
  if (!module_state_ready()) return nullptr;
  const bool base = is_base_class(cls);
  if (base && strong_cache) {
    PyObject* hit = strong_cache_lookup(key);
    if (hit || PyErr_Occurred()) return hit;
  }

  PyRef weak_cache = weak_cache_of(cls);
  if (!weak_cache) return nullptr;
  PyRef result(PyObject_CallMethod(weak_cache.get(), "get", "O", key));
  if (!result) return nullptr;
  if (result.get() == Py_None) {
    PyRef fresh(new_zone_from_key(cls, key));
    if (!fresh) return nullptr;
    // setdefault settles a race: the first zone stored for the key wins.
    result = PyRef(PyObject_CallMethod(weak_cache.get(), "setdefault", "OO",
                                       key, fresh.get()));
    if (!result) return nullptr;
    if (!PyObject_TypeCheck(result.get(), &HoravikType)) {
      PyErr_Format(PyExc_TypeError,
                   "the weak cache returned %.200s for key %R, not a zone",
                   Py_TYPE(result.get())->tp_name, key);
      return nullptr;
    }
    as_zone(result.get())->origin = ORIGIN_CACHED;
  }
  if (base) strong_cache_add(key, result.get());
  return result.release();
}

}  // namespace

PyObject* zone_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"key", nullptr};
  PyObject* key = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Horavik",
                                   const_cast<char**>(keywords), &key)) {
    return nullptr;
  }
  return construct_by_key(cls, key);
}

// Horavik(key) without building an argument tuple: the common call of the
// base class goes straight to the caches. Anything else takes the general
// path, with its argument errors.
PyObject* zone_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf,
                          PyObject* kwnames) {
  const Py_ssize_t positional = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  auto* cls = reinterpret_cast<PyTypeObject*>(type);
  if (positional + keywords == 1 &&
      (keywords == 0 ||
       PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "key") == 0)) {
    return construct_by_key(cls, args[0]);
  }
  PyRef tuple(PyTuple_New(positional));
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < positional; ++i) {
    PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
  }
  PyRef kwargs;
  if (keywords) {
    kwargs = PyRef(PyDict_New());
    if (!kwargs) return nullptr;
    for (Py_ssize_t i = 0; i < keywords; ++i) {
      if (PyDict_SetItem(kwargs.get(), PyTuple_GET_ITEM(kwnames, i),
                         args[positional + i]) < 0) {
        return nullptr;
      }
    }
  }
  return zone_new(cls, tuple.get(), kwargs.get());
}

PyObject* zone_no_cache(PyObject* cls, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"key", nullptr};
  PyObject* key = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:no_cache",
                                   const_cast<char**>(keywords), &key)) {
    return nullptr;
  }
  PyObject* zone = new_zone_from_key(reinterpret_cast<PyTypeObject*>(cls), key);
  if (zone) as_zone(zone)->origin = ORIGIN_UNCACHED;
  return zone;
}

PyObject* zone_clear_cache(PyObject* cls_obj, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"only_keys", nullptr};
  PyObject* only_keys = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$O:clear_cache",
                                   const_cast<char**>(keywords), &only_keys)) {
    return nullptr;
  }
  auto* cls = reinterpret_cast<PyTypeObject*>(cls_obj);
  const bool base = is_base_class(cls);
  if (base && !module_state_ready()) return nullptr;
  PyRef weak_cache = weak_cache_of(cls);
  if (!weak_cache) return nullptr;

  if (!only_keys || only_keys == Py_None) {
    PyRef cleared(PyObject_CallMethod(weak_cache.get(), "clear", nullptr));
    if (base) strong_cache_clear();
    if (!cleared) return nullptr;
    Py_RETURN_NONE;
  }

  PyRef pop_name(PyUnicode_FromString("pop"));
  if (!pop_name) return nullptr;
  PyRef iterator(PyObject_GetIter(only_keys));
  if (!iterator) return nullptr;
  while (PyRef key{PyIter_Next(iterator.get())}) {
    if (base && strong_cache_remove(key.get()) < 0) return nullptr;
    PyRef popped(PyObject_CallMethodObjArgs(weak_cache.get(), pop_name.get(),
                                            key.get(), Py_None, nullptr));
    if (!popped) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;  // the iterator raised
  Py_RETURN_NONE;
}

PyObject* zone_init_subclass(PyObject* cls, PyObject*, PyObject*) {
  PyRef cache(new_weak_value_dictionary());
  if (!cache) return nullptr;
  if (PyObject_SetAttrString(cls, "_weak_cache", cache.get()) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace horavik
