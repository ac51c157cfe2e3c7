// Process-wide state shared by every module object of the extension.
#pragma once

#include "py_datetime.hpp"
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

extern PyDateTime_CAPI* datetime_api;  // borrowed; never released
extern PyObject* tzpath_module;        // vantrel.horavik._tzpath
extern PyObject* tzpath_name;          // "TZPATH", interned; made once
extern PyObject* read_name;            // "read", interned; made once
extern PyObject* fspath_name;          // "__fspath__", interned; made once
extern PyObject* open_func;            // io.open
extern PyObject* common_module;        // vantrel.horavik._common
extern PyObject* own_load_data;        // _common.load_data as the package has it

// _choravik._read_tzif(data): what _common.load_data returns for TZif bytes.
PyObject* module_read_tzif(PyObject* module, PyObject* data);
// _choravik._search_without_openat2(flag), for the tests of the search's
// other route: sets whether it is forced, returns whether it was.
PyObject* module_search_without_openat2(PyObject* module, PyObject* disabled);
extern TimeType empty_time_type;       // three Nones: answers for dt=None
extern PyObject* delta_cache;          // int seconds -> shared timedelta
extern PyObject* base_weak_cache;      // WeakValueDictionary of the base class
extern StrongCacheNode* strong_cache;  // head, most recently used first

extern PyTypeObject HoravikType;

// The records of a look into a zone (transition_objects.cpp, zone_rule.cpp)
// and the errors of resolve(); like the zone type, made once per process.
extern PyTypeObject ZoneStateType;
extern PyTypeObject TransitionType;
extern PyTypeObject TransitionIteratorType;
extern PyTypeObject ZoneRuleType;
extern PyTypeObject RuleDateType;
extern PyObject* ambiguous_time_error;
extern PyObject* nonexistent_time_error;
int ready_rule_types();

// False, with a RuntimeError set, once every module object is gone: a class
// object kept alive past its module cannot build zones any more.
inline bool module_state_alive() {
  return common_module && delta_cache && base_weak_cache;
}
inline bool module_state_ready() {
  if (module_state_alive()) return true;
  PyErr_SetString(PyExc_RuntimeError,
                  "the vantrel.horavik._choravik module is not loaded");
  return false;
}

inline bool is_exact_datetime(PyObject* obj) {
  return Py_IS_TYPE(obj, datetime_api->DateTimeType);
}
inline bool is_datetime(PyObject* obj) {
  return is_exact_datetime(obj) ||
         PyType_IsSubtype(Py_TYPE(obj), datetime_api->DateTimeType);
}

// A new, empty weakref.WeakValueDictionary (a weak cache).
PyObject* new_weak_value_dictionary();

// Strong cache (strong_cache.cpp).
inline constexpr int strong_cache_capacity = 8;
// New reference to the zone for `key`, whose node moves to the front; null
// with no error on a miss, null with an error when a key comparison raised.
PyObject* strong_cache_lookup(PyObject* key);
void strong_cache_add(PyObject* key, PyObject* zone);
// Removes every node whose key equals `key`; -1 when a comparison raised.
int strong_cache_remove(PyObject* key);
void strong_cache_clear();

// Methods defined across module/ and query/, gathered in the type's table.
PyObject* zone_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf,
                          PyObject* kwnames);
PyObject* zone_no_cache(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_clear_cache(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_init_subclass(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* zone_from_file(PyObject* cls, PyObject* args, PyObject* kwargs);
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
