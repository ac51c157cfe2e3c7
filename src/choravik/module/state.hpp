// The extension's state: one for each interpreter, shared by every module
// object of that interpreter, and reached from the extension's types.
//
// It lives in the state of a small holder module (module.cpp) that the types
// point to, so it lasts as long as any class, zone or record of the
// interpreter does, while each module object that the import system makes
// can come and go. The companions and caches are there while at least one
// module object of the interpreter is loaded.
#pragma once

#include "module/cache_lock.hpp"
#include "zone/zone_record.hpp"

// A node of the strong cache: the base class's most recently used zones.
struct StrongCacheNode {
  StrongCacheNode* next;  // toward the least recently used end; null at tail
  StrongCacheNode* prev;  // toward the head; null at the head
  PyObject* key;          // owned: the key as passed to the constructor
  PyObject* zone;         // owned: the zone returned for that key
};

HORAVIK_EXPORT void strong_cache_node_free(StrongCacheNode* node);
HORAVIK_EXPORT void strong_cache_free(StrongCacheNode* node);

namespace horavik {

// Freed transitions kept for reuse, as the interpreter keeps floats: walks
// over a zone's changes make and drop one after another.
inline constexpr int spare_transition_capacity = 16;

struct ModuleState {
  ZoneContext zone;  // what the core reads; see zone/zone_context.hpp

  // The interpreter's classes, made once with the state; all owned.
  PyTypeObject* horavik_type;
  PyTypeObject* zone_state_type;
  PyTypeObject* transition_type;
  PyTypeObject* transition_iterator_type;
  PyTypeObject* zone_rule_type;
  PyTypeObject* rule_date_type;

  // The caches of the base class, while a module object is loaded.
  PyObject* base_weak_cache;     // owned WeakValueDictionary, or null
  StrongCacheNode* strong_cache; // head, most recently used first
  CacheLock cache_lock;

  PyObject* spare_transitions[spare_transition_capacity];  // owned memory
  int spare_count;

  Py_ssize_t loaded_modules;  // module objects whose execution succeeded

  // False once every module object of the interpreter is gone: a class
  // object kept alive past its modules cannot build zones any more.
  bool loaded() const { return zone.loaded() && base_weak_cache; }
  bool ready() const {
    if (loaded()) return true;
    PyErr_SetString(PyExc_RuntimeError,
                    "the vantrel.horavik._choravik module is not loaded");
    return false;
  }
};

// The state behind one of the extension's types or a subclass of one.
ModuleState* state_of_type(PyTypeObject* type);
inline ModuleState* state_of(PyObject* obj) { return state_of_type(Py_TYPE(obj)); }

// A new, empty weakref.WeakValueDictionary (a weak cache).
PyObject* new_weak_value_dictionary();

// Makes the state's classes (zone_type.cpp, transition_objects.cpp,
// zone_rule.cpp); 0, or -1 with an error set.
int make_zone_type(PyObject* holder, ModuleState& state);
int make_record_types(PyObject* holder, ModuleState& state);
int make_rule_types(ModuleState& state);
// Frees the spare transitions, as the state goes.
void free_spare_transitions(ModuleState& state);

// Strong cache (strong_cache.cpp).
inline constexpr int strong_cache_capacity = 8;
// New reference to the zone for `key`, whose node moves to the front; null
// with no error on a miss, null with an error when a key comparison raised.
PyObject* strong_cache_lookup(ModuleState& state, PyObject* key);
void strong_cache_add(ModuleState& state, PyObject* key, PyObject* zone);
// Removes every node whose key equals `key`; -1 when a comparison raised.
int strong_cache_remove(ModuleState& state, PyObject* key);
void strong_cache_clear(ModuleState& state);

// _choravik._read_tzif(data): what _common.load_data returns for TZif bytes.
PyObject* module_read_tzif(PyObject* module, PyObject* data);
// _choravik._search_without_openat2(flag), for the tests of the search's
// other route: sets whether it is forced, returns whether it was.
PyObject* module_search_without_openat2(PyObject* module, PyObject* disabled);
// local_zone() over a holder list (module/local_zone_getter.cpp).
PyObject* module_local_zone_getter(PyObject* module, PyObject* holder);

// Methods defined across module/ and query/, gathered in the type's table.
PyObject* zone_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf,
                          PyObject* kwnames);
PyObject* zone_no_cache(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_clear_cache(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_init_subclass(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_from_file(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_from_tz_string(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_from_vtimezone(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_from_vtimezone_data(PyObject* cls, PyObject* args);
PyObject* zone_to_vtimezone(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* zone_reduce(PyObject* self, PyObject* unused);
PyObject* zone_unpickle(PyObject* cls, PyObject* args);
PyObject* zone_utcoffset(PyObject* self, PyObject* dt);
PyObject* zone_dst(PyObject* self, PyObject* dt);
PyObject* zone_tzname(PyObject* self, PyObject* dt);
PyObject* zone_fromutc(PyObject* self, PyObject* dt);
PyObject* zone_transitions(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* zone_next_transition(PyObject* self, PyObject* dt);
PyObject* zone_previous_transition(PyObject* self, PyObject* dt);
PyObject* zone_is_ambiguous(PyObject* self, PyObject* dt);
PyObject* zone_is_nonexistent(PyObject* self, PyObject* dt);
PyObject* zone_resolve(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* zone_get_rule(PyObject* self, void* closure);
PyObject* zone_utcoffsets(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* zone_to_local(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* zone_to_utc(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace horavik
