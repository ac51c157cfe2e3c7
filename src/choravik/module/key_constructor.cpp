// Construction by key through the caches, the cache bypass and reset, and the
// per-subclass weak caches.
#include "module/cache_lock.hpp"
#include "module/state.hpp"
#include "zone/zone_search.hpp"

namespace horavik {
namespace {

// The class's weak cache as a new reference: the module's for the base class,
// the "_weak_cache" class attribute for a subclass.
PyRef weak_cache_of(ModuleState& state, PyTypeObject* cls) {
  if (cls == state.horavik_type) {
    // Code run by a key comparison may have freed the last module object.
    if (!state.ready()) return PyRef();
    return PyRef::borrowed(state.base_weak_cache);
  }
  return PyRef(PyObject_GetAttrString(reinterpret_cast<PyObject*>(cls),
                                      "_weak_cache"));
}

// Lists a base-class zone in the strong cache, unless the module went away
// during the call: no module object would release the node then.
void remember(ModuleState& state, bool base, PyObject* key, PyObject* zone) {
  if (base && state.loaded()) strong_cache_add(state, key, zone);
}

PyObject* construct_by_key(PyTypeObject* cls, PyObject* key) {
  // Before any cache sees it: a cache would answer for an equal non-str.
  if (check_key_type(key) < 0) return nullptr;
  ModuleState* state = state_of_type(cls);
  if (!state || !state->ready()) return nullptr;
  const bool base = cls == state->horavik_type;
  if (base && state->strong_cache) {
    PyObject* hit = strong_cache_lookup(*state, key);
    if (hit || PyErr_Occurred()) return hit;
  }

  PyRef weak_cache = weak_cache_of(*state, cls);
  if (!weak_cache) return nullptr;
  {
    CacheLockHold hold(state->cache_lock);
    PyRef cached(call_method_one_arg(weak_cache.get(), "get", key));
    if (!cached) return nullptr;
    if (cached.get() != Py_None) {
      remember(*state, base, key, cached.get());
      return cached.release();
    }
  }

  // Built without the lock: two threads may build one key at once, but
  // only the first zone stored is ever handed out.
  PyRef fresh(new_zone_from_key(state->zone, cls, key));
  if (!fresh) return nullptr;
  as_zone(fresh.get())->origin = ORIGIN_CACHED;
  CacheLockHold hold(state->cache_lock);
  PyRef result(PyObject_CallMethod(weak_cache.get(), "setdefault", "OO", key,
                                   fresh.get()));
  if (!result) return nullptr;
  if (!PyObject_TypeCheck(result.get(), state->horavik_type)) {
    PyErr_Format(PyExc_TypeError,
                 "the weak cache returned %.200s for key %R, not a zone",
                 Py_TYPE(result.get())->tp_name, key);
    return nullptr;
  }
  remember(*state, base, key, result.get());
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
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  ModuleState* state = state_of_type(type);
  if (!state) return nullptr;
  PyObject* zone = new_zone_from_key(state->zone, type, key);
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
  ModuleState* state = state_of_type(cls);
  if (!state) return nullptr;
  const bool base = cls == state->horavik_type;
  if (base && !state->ready()) return nullptr;
  PyRef weak_cache = weak_cache_of(*state, cls);
  if (!weak_cache) return nullptr;

  if (!only_keys || only_keys == Py_None) {
    CacheLockHold hold(state->cache_lock);
    PyRef cleared(PyObject_CallMethod(weak_cache.get(), "clear", nullptr));
    if (base) strong_cache_clear(*state);
    if (!cleared) return nullptr;
    Py_RETURN_NONE;
  }

  // A str iterates over its characters, which would clear nothing quietly.
  if (PyUnicode_Check(only_keys) || PyBytes_Check(only_keys)) {
    PyErr_Format(PyExc_TypeError,
                 "clear_cache() takes an iterable of keys as only_keys, not a "
                 "single key: %R",
                 only_keys);
    return nullptr;
  }
  PyRef pop_name(PyUnicode_FromString("pop"));
  if (!pop_name) return nullptr;
  PyRef iterator(PyObject_GetIter(only_keys));
  if (!iterator) return nullptr;
  while (PyRef key{PyIter_Next(iterator.get())}) {
    CacheLockHold hold(state->cache_lock);
    if (base && strong_cache_remove(*state, key.get()) < 0) return nullptr;
    PyRef popped(PyObject_CallMethodObjArgs(weak_cache.get(), pop_name.get(),
                                            key.get(), Py_None, nullptr));
    if (!popped) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;  // the iterator raised
  Py_RETURN_NONE;
}

namespace {

// 1 when the hook after Horavik's in the class's MRO is object's, which does
// nothing and takes no keywords; 0 when a base defines its own; -1 on error.
int next_hook_is_objects(PyTypeObject* base_class, PyTypeObject* cls) {
  PyRef name(PyUnicode_FromString("__init_subclass__"));
  if (!name) return -1;
  PyObject* mro = cls->tp_mro;
  const Py_ssize_t size = mro ? PyTuple_GET_SIZE(mro) : 0;
  Py_ssize_t i = 0;
  while (i < size && PyTuple_GET_ITEM(mro, i) != reinterpret_cast<PyObject*>(base_class)) {
    ++i;
  }
  for (++i; i < size; ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    if (!PyType_Check(base)) continue;
    auto* base_type = reinterpret_cast<PyTypeObject*>(base);
    PyRef dict(PyType_GetDict(base_type));
    if (!dict) return -1;
    const int defines = PyDict_Contains(dict.get(), name.get());
    if (defines < 0) return -1;
    if (defines) return base_type == &PyBaseObject_Type;
  }
  return 1;
}

}  // namespace

// Gives every subclass its own weak cache, then calls the next hook in the
// MRO with the class keywords, so that mixins' hooks run too. Keywords that
// no hook takes are accepted and ignored, as before.
PyObject* zone_init_subclass(PyObject* cls, PyObject* args, PyObject* kwargs) {
  ModuleState* state = state_of_type(reinterpret_cast<PyTypeObject*>(cls));
  if (!state) return nullptr;
  PyRef cache(new_weak_value_dictionary());
  if (!cache) return nullptr;
  if (PyObject_SetAttrString(cls, "_weak_cache", cache.get()) < 0) {
    return nullptr;
  }
  const int objects =
      next_hook_is_objects(state->horavik_type, reinterpret_cast<PyTypeObject*>(cls));
  if (objects < 0) return nullptr;
  if (objects) Py_RETURN_NONE;
  PyRef next(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                          reinterpret_cast<PyObject*>(state->horavik_type),
                                          cls, nullptr));
  if (!next) return nullptr;
  PyRef hook(PyObject_GetAttrString(next.get(), "__init_subclass__"));
  if (!hook) return nullptr;
  return PyObject_Call(hook.get(), args, kwargs);
}

}  // namespace horavik
