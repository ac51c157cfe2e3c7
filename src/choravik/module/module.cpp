// The module's entry point and the life of its process-wide state.
//
// Every module object of the process (the module can be imported again after
// it was removed from sys.modules) shares one Horavik type and one set of
// globals. Each successfully executed module object holds one reference to
// the timedelta cache and one to the base weak cache; the companion
// references stay while any such module object lives, so freeing one module
// object never breaks another.
#include "module/cache_lock.hpp"
#include "module/state.hpp"
#include "zone/search_roots.hpp"

namespace horavik {

PyObject* new_weak_value_dictionary() {
  PyRef weakref(PyImport_ImportModule("weakref"));
  if (!weakref) return nullptr;
  return PyObject_CallMethod(weakref.get(), "WeakValueDictionary", "");
}

PyDateTime_CAPI* datetime_api = nullptr;
PyObject* tzpath_module = nullptr;
PyObject* tzpath_name = nullptr;
PyObject* read_name = nullptr;
PyObject* fspath_name = nullptr;
PyObject* open_func = nullptr;
PyObject* common_module = nullptr;
PyObject* own_load_data = nullptr;
TimeType empty_time_type = {};
PyObject* delta_cache = nullptr;
PyObject* base_weak_cache = nullptr;
StrongCacheNode* strong_cache = nullptr;
PyObject* ambiguous_time_error = nullptr;
PyObject* nonexistent_time_error = nullptr;

namespace {

// Which counted references a module object took. A module object whose
// execution failed early holds fewer, and its free must drop only those.
struct ModuleHold {
  ModuleHold* next;
  PyObject* module;  // identity only; not a reference
  bool holds_delta_cache;
  bool holds_weak_cache;
};

ModuleHold* module_holds = nullptr;

ModuleHold* hold_for(PyObject* module) {
  for (ModuleHold* hold = module_holds; hold; hold = hold->next) {
    if (hold->module == module) return hold;
  }
  return nullptr;
}

// Replaces a global reference with a new one, releasing the old value.
void replace_global(PyObject*& global, PyObject* value) {
  PyObject* old = global;
  global = value;
  Py_XDECREF(old);
}

int fetch_attribute(const char* module_name, const char* attribute,
                    PyObject*& global) {
  PyRef module(PyImport_ImportModule(module_name));
  if (!module) return -1;
  PyObject* value = PyObject_GetAttrString(module.get(), attribute);
  if (!value) return -1;
  replace_global(global, value);
  return 0;
}

// The records and errors of a look into a zone. They live as long as the
// process, like the zone type, since zones outlive any module object.
int add_record_names(PyObject* module) {
  for (PyTypeObject* type : {&ZoneStateType, &TransitionType, &TransitionIteratorType}) {
    if (PyType_Ready(type) < 0) return -1;
  }
  if (ready_rule_types() < 0) return -1;
  if (!ambiguous_time_error &&
      !(ambiguous_time_error = PyErr_NewExceptionWithDoc(
            "vantrel.horavik.AmbiguousTimeError",
            "A wall time that occurs twice in a zone, where the caller asked "
            "for one instant.",
            PyExc_ValueError, nullptr))) {
    return -1;
  }
  if (!nonexistent_time_error &&
      !(nonexistent_time_error = PyErr_NewExceptionWithDoc(
            "vantrel.horavik.NonExistentTimeError",
            "A wall time that falls in a gap of a zone, where the caller asked "
            "for one instant.",
            PyExc_ValueError, nullptr))) {
    return -1;
  }
  const struct {
    const char* name;
    PyObject* value;
  } names[] = {
      {"ZoneState", reinterpret_cast<PyObject*>(&ZoneStateType)},
      {"Transition", reinterpret_cast<PyObject*>(&TransitionType)},
      {"ZoneRule", reinterpret_cast<PyObject*>(&ZoneRuleType)},
      {"RuleDate", reinterpret_cast<PyObject*>(&RuleDateType)},
      {"AmbiguousTimeError", ambiguous_time_error},
      {"NonExistentTimeError", nonexistent_time_error},
  };
  for (const auto& entry : names) {
    if (PyModule_AddObjectRef(module, entry.name, entry.value) < 0) return -1;
  }
  return 0;
}

int module_exec(PyObject* module) {
  datetime_api = static_cast<PyDateTime_CAPI*>(
      PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
  if (!datetime_api) return -1;
  HoravikType.tp_base = datetime_api->TZInfoType;
  if (PyType_Ready(&HoravikType) < 0) return -1;
  if (cache_lock_init() < 0) return -1;
  if (PyModule_AddObjectRef(module, "Horavik",
                            reinterpret_cast<PyObject*>(&HoravikType)) < 0 ||
      add_record_names(module) < 0) {
    return -1;
  }

  // Record the module before anything counted is taken, so that its free
  // releases exactly what this execution took, even when it fails.
  ModuleHold* hold = static_cast<ModuleHold*>(PyMem_Calloc(1, sizeof(ModuleHold)));
  if (!hold) {
    PyErr_NoMemory();
    return -1;
  }
  hold->module = module;
  hold->next = module_holds;
  module_holds = hold;

  // Names looked up on every load, made once for all module objects.
  const struct {
    PyObject** slot;
    const char* text;
  } names[] = {{&tzpath_name, "TZPATH"}, {&read_name, "read"},
               {&fspath_name, "__fspath__"}};
  for (const auto& name : names) {
    if (!*name.slot && !(*name.slot = PyUnicode_InternFromString(name.text))) {
      return -1;
    }
  }
  PyObject* tzpath = PyImport_ImportModule("vantrel.horavik._tzpath");
  if (!tzpath) return -1;
  replace_global(tzpath_module, tzpath);
  // The search reads TZPATH on every call; a companion without it fails
  // here rather than at the first zone.
  PyRef search_path(PyObject_GetAttr(tzpath, tzpath_name));
  if (!search_path) return -1;
  if (fetch_attribute("io", "open", open_func) < 0 ||
      fetch_attribute("vantrel.horavik._common", "load_data", own_load_data) < 0) {
    return -1;
  }
  PyObject* common = PyImport_ImportModule("vantrel.horavik._common");
  if (!common) return -1;
  replace_global(common_module, common);
  // The companion's load_data reads with the core's reader, handed over
  // here so that the companion never imports the core. The function holds
  // no module object: a companion that outlives the module keeps none alive.
  static PyMethodDef reader_def = {
      "_read_tzif", module_read_tzif, METH_O,
      PyDoc_STR("The six tables of TZif bytes, as _common.load_data returns them.")};
  PyRef reader(PyCFunction_NewEx(&reader_def, nullptr, nullptr));
  if (!reader || PyObject_SetAttrString(common, "_read_tzif", reader.get()) < 0) {
    return -1;
  }

  if (!empty_time_type.utcoffset) {
    empty_time_type = TimeType{
        .utcoffset = Py_NewRef(Py_None),
        .dst = Py_NewRef(Py_None),
        .tzname = Py_NewRef(Py_None),
        .utcoffset_seconds = 0,
    };
  }

  if (delta_cache) {
    Py_INCREF(delta_cache);
  } else if (!(delta_cache = PyDict_New())) {
    return -1;
  }
  hold->holds_delta_cache = true;

  if (base_weak_cache) {
    Py_INCREF(base_weak_cache);
  } else if (!(base_weak_cache = new_weak_value_dictionary())) {
    return -1;
  }
  hold->holds_weak_cache = true;
  return 0;
}

// Drops one module object's reference to a counted cache. When no module
// object holds it any more the global is cleared first, so that nothing
// reaches the dictionary while it dies. The holders are counted, not the
// dictionary's references, since a call in progress may hold one too.
void release_counted(PyObject*& cache, bool (*holds)(const ModuleHold*)) {
  if (!cache) return;
  for (const ModuleHold* hold = module_holds; hold; hold = hold->next) {
    if (holds(hold)) {
      Py_DECREF(cache);
      return;
    }
  }
  PyObject* last = cache;
  cache = nullptr;
  Py_DECREF(last);
}

void module_free(void* module_ptr) {
  PyObject* module = static_cast<PyObject*>(module_ptr);
  ModuleHold* hold = hold_for(module);
  bool held_delta_cache = false;
  bool held_weak_cache = false;
  if (hold) {
    held_delta_cache = hold->holds_delta_cache;
    held_weak_cache = hold->holds_weak_cache;
    ModuleHold** link = &module_holds;
    while (*link != hold) link = &(*link)->next;
    *link = hold->next;
    PyMem_Free(hold);
  }

  // The companions serve every module object; they go with the last one.
  // The empty time type keeps pointing at None, which never dies, so zones
  // that outlive every module object can still answer for dt=None; a later
  // execution finds it filled and takes no new references.
  if (!module_holds) {
    forget_search_roots();
    replace_global(tzpath_module, nullptr);
    replace_global(common_module, nullptr);
    replace_global(open_func, nullptr);
    replace_global(own_load_data, nullptr);
    release_time_type(&empty_time_type);
  }
  if (held_delta_cache) {
    release_counted(delta_cache, [](const ModuleHold* h) { return h->holds_delta_cache; });
  }
  if (held_weak_cache) {
    release_counted(base_weak_cache,
                    [](const ModuleHold* h) { return h->holds_weak_cache; });
  }
  strong_cache_clear();
}

// The type and the state are process-wide, so the module cannot serve a
// second interpreter: importing it in a subinterpreter fails cleanly
// instead of replacing the main interpreter's companions.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyMethodDef module_functions[] = {
    {"_search_without_openat2", module_search_without_openat2, METH_O,
     PyDoc_STR("For the tests: whether searches judge paths by name only.")},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vantrel.horavik._choravik",
    .m_doc = "C implementation of the horavik module",
    .m_size = 0,
    .m_methods = module_functions,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = module_free,
};

}  // namespace
}  // namespace horavik

PyMODINIT_FUNC PyInit__choravik() {
  return PyModuleDef_Init(&horavik::module_definition);
}
