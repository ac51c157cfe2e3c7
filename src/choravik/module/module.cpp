// The module's entry point and the life of the extension's state.
//
// Each interpreter has one state, held by a small holder module that is
// never imported: the extension's classes are made from it, so that their
// methods find the state through their type, and every module object that
// the import system executes in the interpreter shares it (the module can
// be imported again after it was removed from sys.modules). The
// interpreter's dict keeps a weak reference to the holder, by which a later
// execution finds it. Each executed module object counts itself in the
// state and holds the holder; the companions and caches stay while any
// such module object lives, so freeing one never breaks another.
#include <array>

#include "module/state.hpp"
#include "py_compat.hpp"

namespace horavik {

PyObject* new_weak_value_dictionary() {
  PyRef weakref(PyImport_ImportModule("weakref"));
  if (!weakref) return nullptr;
  return PyObject_CallMethod(weakref.get(), "WeakValueDictionary", "");
}

namespace {

// The holder's key in the interpreter's dict.
constexpr const char holder_key[] = "vantrel.horavik._choravik.state";

ModuleState* holder_state(PyObject* holder) {
  return static_cast<ModuleState*>(PyModule_GetState(holder));
}

// Releases what lives while a module object is loaded: the companions and
// the caches. The state stays usable for a later execution.
void unload_state(ModuleState& state) {
  unload_zone_context(state.zone);
  Py_CLEAR(state.base_weak_cache);
  strong_cache_clear(state);
}

// The classes a state owns and traverses: they lead back to the holder.
std::array<PyTypeObject**, 4> classes_of(ModuleState& state) {
  return {&state.horavik_type, &state.zone_state_type, &state.transition_type,
          &state.transition_iterator_type};
}

// The struct sequence classes, owned but not traversed. A struct sequence
// reads its length from its class's dict when it is freed (3.12), so the
// collector must never clear such a class while an instance lives; held
// out of sight of the collector, it is no garbage while the state holds
// it. Nothing of theirs leads back to the holder.
std::array<PyTypeObject**, 2> record_classes_of(ModuleState& state) {
  return {&state.zone_rule_type, &state.rule_date_type};
}

int holder_traverse(PyObject* holder, visitproc visit, void* arg) {
  ModuleState* state = holder_state(holder);
  if (!state) return 0;
  for (PyTypeObject** type : classes_of(*state)) Py_VISIT(*type);
  Py_VISIT(state->zone.ambiguous_time_error);
  Py_VISIT(state->zone.nonexistent_time_error);
  // The caches lead back here through their zones' types, and a dying
  // interpreter collects them all as one cycle.
  Py_VISIT(state->zone.tzpath_module);
  Py_VISIT(state->zone.common_module);
  Py_VISIT(state->zone.own_load_data);
  Py_VISIT(state->zone.open_func);
  Py_VISIT(state->zone.delta_cache);
  Py_VISIT(state->base_weak_cache);
  for (const StrongCacheNode* node = state->strong_cache; node; node = node->next) {
    Py_VISIT(node->key);
    Py_VISIT(node->zone);
  }
  return 0;
}

int holder_clear(PyObject* holder) {
  ModuleState* state = holder_state(holder);
  if (!state) return 0;
  unload_state(*state);
  free_spare_transitions(*state);
  clear_zone_context(state->zone);
  for (PyTypeObject** type : classes_of(*state)) Py_CLEAR(*type);
  for (PyTypeObject** type : record_classes_of(*state)) Py_CLEAR(*type);
  return 0;
}

void holder_free(void* holder) {
  holder_clear(static_cast<PyObject*>(holder));
  if (ModuleState* state = holder_state(static_cast<PyObject*>(holder))) {
    cache_lock_free(state->cache_lock);
  }
}

PyModuleDef holder_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vantrel.horavik._choravik.state",
    .m_doc = nullptr,
    .m_size = sizeof(ModuleState),
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = holder_traverse,
    .m_clear = holder_clear,
    .m_free = holder_free,
};

// The errors of resolve() and of the array conversions.
int make_errors(ZoneContext& zone) {
  // The attributes every raise sets, None on an error made by hand.
  PyRef unset(Py_BuildValue("{sOsOsO}", "dt", Py_None, "zone", Py_None, "index",
                            Py_None));
  if (!unset) return -1;
  if (!(zone.ambiguous_time_error = PyErr_NewExceptionWithDoc(
            "vantrel.horavik.AmbiguousTimeError",
            "A wall time that occurs twice in a zone, where the caller asked "
            "for one instant. dt is that wall time, zone the zone, and index "
            "its position in an array conversion's input (None otherwise).",
            PyExc_ValueError, unset.get()))) {
    return -1;
  }
  if (!(zone.nonexistent_time_error = PyErr_NewExceptionWithDoc(
            "vantrel.horavik.NonExistentTimeError",
            "A wall time that falls in a gap of a zone, where the caller asked "
            "for one instant. dt is that wall time, zone the zone, and index "
            "its position in an array conversion's input (None otherwise).",
            PyExc_ValueError, unset.get()))) {
    return -1;
  }
  return 0;
}

// What a state keeps from its making on: the datetime interface, the
// classes, the errors, the interned names and the lock.
int make_state(PyObject* holder, ModuleState& state) {
  // The C datetime first: where it cannot load (an interpreter of its own
  // on 3.12), its ImportError says why, where datetime's fallback to the
  // pure-Python module would only leave the capsule missing.
  PyRef c_datetime(PyImport_ImportModule("_datetime"));
  if (!c_datetime) return -1;
  state.zone.datetime_api = static_cast<PyDateTime_CAPI*>(
      PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
  if (!state.zone.datetime_api) return -1;
  const struct {
    PyObject** slot;
    const char* text;
  } names[] = {{&state.zone.tzpath_name, "TZPATH"},
               {&state.zone.read_name, "read"},
               {&state.zone.fspath_name, "__fspath__"}};
  for (const auto& name : names) {
    if (!(*name.slot = PyUnicode_InternFromString(name.text))) return -1;
  }
  if (cache_lock_init(state.cache_lock) < 0 || make_errors(state.zone) < 0 ||
      make_zone_type(holder, state) < 0 || make_record_types(holder, state) < 0 ||
      make_rule_types(state) < 0) {
    return -1;
  }
  return 0;
}

// New reference to the interpreter's holder, made on first use.
PyObject* interpreter_holder() {
  PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (!dict) {
    PyErr_SetString(PyExc_RuntimeError, "the interpreter has no state dict");
    return nullptr;
  }
  PyRef key(PyUnicode_FromString(holder_key));
  if (!key) return nullptr;
  PyObject* weak = PyDict_GetItemWithError(dict, key.get());
  if (weak) {
    PyObject* holder = nullptr;
    if (PyWeakref_GetRef(weak, &holder) < 0) return nullptr;
    if (holder) return holder;
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  PyRef holder(PyModule_Create(&holder_definition));
  if (!holder) return nullptr;
  if (make_state(holder.get(), *holder_state(holder.get())) < 0) return nullptr;
  PyRef fresh_weak(PyWeakref_NewRef(holder.get(), nullptr));
  if (!fresh_weak || PyDict_SetItem(dict, key.get(), fresh_weak.get()) < 0) {
    return nullptr;
  }
  return holder.release();
}

// A module object's own state: the holder it counts itself in.
struct ModuleLink {
  PyObject* holder;  // owned, or null before execution
  bool counted;      // it counts in the holder's loaded_modules
};

ModuleLink* link_of(PyObject* module) {
  return static_cast<ModuleLink*>(PyModule_GetState(module));
}

// Stops counting a module object; the last one unloads the state.
void uncount(ModuleLink* link) {
  if (!link || !link->counted) return;
  link->counted = false;
  ModuleState* state = holder_state(link->holder);
  if (--state->loaded_modules == 0) unload_state(*state);
}

// Replaces an owned reference, releasing the old value last.
void replace(PyObject*& slot, PyObject* value) {
  PyObject* old = slot;
  slot = value;
  Py_XDECREF(old);
}

PyObject* imported_attribute(const char* module_name, const char* attribute) {
  PyRef module(PyImport_ImportModule(module_name));
  if (!module) return nullptr;
  return PyObject_GetAttrString(module.get(), attribute);
}

// The companions and the module's names. Everything fallible runs before
// the state changes, so a failed execution leaves it as it was.
int load_companions(PyObject* module, ModuleState& state) {
  ZoneContext& zone = state.zone;
  PyRef tzpath(PyImport_ImportModule("vantrel.horavik._tzpath"));
  if (!tzpath) return -1;
  // The search reads TZPATH on every call; a companion without it fails
  // here rather than at the first zone.
  PyRef search_path(PyObject_GetAttr(tzpath.get(), zone.tzpath_name));
  if (!search_path) return -1;
  PyRef open(imported_attribute("io", "open"));
  if (!open) return -1;
  PyRef load_data(imported_attribute("vantrel.horavik._common", "load_data"));
  if (!load_data) return -1;
  PyRef common(PyImport_ImportModule("vantrel.horavik._common"));
  if (!common) return -1;
  // The companion's load_data reads with the core's reader, handed over
  // here so that the companion never imports the core. The function holds
  // no module object: a companion that outlives the module keeps none alive.
  static PyMethodDef reader_def = {
      "_read_tzif", module_read_tzif, METH_O,
      PyDoc_STR("The six tables of TZif bytes, as _common.load_data returns them.")};
  PyRef reader(PyCFunction_NewEx(&reader_def, nullptr, nullptr));
  if (!reader || PyObject_SetAttrString(common.get(), "_read_tzif", reader.get()) < 0) {
    return -1;
  }
  PyRef delta_cache = PyRef::borrowed(zone.delta_cache);
  if (!delta_cache && !(delta_cache = PyRef(PyDict_New()))) return -1;
  PyRef weak_cache = PyRef::borrowed(state.base_weak_cache);
  if (!weak_cache && !(weak_cache = PyRef(new_weak_value_dictionary()))) return -1;

  const struct {
    const char* name;
    PyObject* value;
  } names[] = {
      {"Horavik", reinterpret_cast<PyObject*>(state.horavik_type)},
      {"ZoneState", reinterpret_cast<PyObject*>(state.zone_state_type)},
      {"Transition", reinterpret_cast<PyObject*>(state.transition_type)},
      {"ZoneRule", reinterpret_cast<PyObject*>(state.zone_rule_type)},
      {"RuleDate", reinterpret_cast<PyObject*>(state.rule_date_type)},
      {"AmbiguousTimeError", zone.ambiguous_time_error},
      {"NonExistentTimeError", zone.nonexistent_time_error},
  };
  for (const auto& entry : names) {
    if (PyModule_AddObjectRef(module, entry.name, entry.value) < 0) return -1;
  }

  replace(zone.tzpath_module, tzpath.release());
  replace(zone.open_func, open.release());
  replace(zone.own_load_data, load_data.release());
  replace(zone.common_module, common.release());
  replace(zone.delta_cache, delta_cache.release());
  replace(state.base_weak_cache, weak_cache.release());
  return 0;
}

int module_exec(PyObject* module) {
  ModuleLink* link = link_of(module);
  PyObject* holder = interpreter_holder();
  if (!holder) return -1;
  link->holder = holder;
  ModuleState& state = *holder_state(holder);
  if (load_companions(module, state) < 0) return -1;
  link->counted = true;
  ++state.loaded_modules;
  return 0;
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  if (ModuleLink* link = link_of(module)) Py_VISIT(link->holder);
  return 0;
}

int module_clear(PyObject* module) {
  ModuleLink* link = link_of(module);
  if (!link) return 0;
  uncount(link);
  Py_CLEAR(link->holder);
  return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

// Every piece of state belongs to one interpreter, so the module can load
// into any of them, one with its own GIL too. Where the interpreter's own
// datetime cannot (3.12), importing it there fails with datetime's error.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyMethodDef module_functions[] = {
    {"_search_without_openat2", module_search_without_openat2, METH_O,
     PyDoc_STR("For the tests: whether searches judge paths by name only.")},
    {"_local_zone_getter", module_local_zone_getter, METH_O,
     PyDoc_STR("local_zone(), kept in the list [seen TZ, zone, refresh].")},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vantrel.horavik._choravik",
    .m_doc = "C implementation of the horavik module",
    .m_size = sizeof(ModuleLink),
    .m_methods = module_functions,
    .m_slots = module_slots,
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

}  // namespace

ModuleState* state_of_type(PyTypeObject* type) {
  PyObject* holder = PyType_GetModuleByDef(type, &holder_definition);
  return holder ? holder_state(holder) : nullptr;
}

}  // namespace horavik

PyMODINIT_FUNC PyInit__choravik() {
  return PyModuleDef_Init(&horavik::module_definition);
}
