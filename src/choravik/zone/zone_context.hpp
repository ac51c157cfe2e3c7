// What the zone core needs from the interpreter that builds and queries its
// zones: the datetime interface, the companions that find and read zone
// data, the shared timedeltas and the errors it raises. Each interpreter
// has one, inside the extension's state; every build receives it, and every
// zone keeps a pointer to it, so nothing below module/ reaches for a global.
#pragma once

#include <cstdint>

#include "py_datetime.hpp"

namespace horavik {

struct SearchRoots;

// A timedelta handed out lately, by seconds (zone/time_type.cpp).
struct RecentDelta {
  int64_t seconds;
  PyObject* delta;  // owned; null for an empty slot
};
inline constexpr size_t recent_delta_bits = 5;

struct ZoneContext {
  const PyDateTime_CAPI* datetime_api;  // borrowed: datetime outlives its users

  // The companions, set while a module object of the interpreter is loaded
  // and cleared when the last one goes; all owned.
  PyObject* tzpath_module;  // vantrel.horavik._tzpath
  PyObject* common_module;  // vantrel.horavik._common
  PyObject* own_load_data;  // _common.load_data as the package has it
  PyObject* open_func;      // io.open
  PyObject* delta_cache;    // int seconds -> shared timedelta

  // Made once and kept for the life of the state; all owned.
  PyObject* tzpath_name;  // "TZPATH", interned
  PyObject* read_name;    // "read", interned
  PyObject* fspath_name;  // "__fspath__", interned
  PyObject* ambiguous_time_error;
  PyObject* nonexistent_time_error;

  // The memo of cached_timedelta, valid for the delta cache it came from.
  RecentDelta recent_deltas[size_t{1} << recent_delta_bits];
  PyObject* recent_deltas_owner;  // identity only
  // The resolution of TZPATH that the next search reuses (search_roots.cpp).
  SearchRoots* cached_roots;

  // Whether the companions are there: false once every module object of
  // the interpreter is gone, which a build may find after running code.
  bool loaded() const { return common_module && delta_cache; }
  // The same, with a RuntimeError set when they are not.
  bool ready() const {
    if (loaded()) return true;
    PyErr_SetString(PyExc_RuntimeError,
                    "the vantrel.horavik._choravik module is not loaded");
    return false;
  }
};

// Drops the memo of cached_timedelta (zone/time_type.cpp).
void forget_recent_deltas(ZoneContext& context);
// Drops the cached resolution of TZPATH (zone/search_roots.cpp).
void forget_search_roots(ZoneContext& context);
// Releases the companions and the memos, as the last module object goes.
void unload_zone_context(ZoneContext& context);
// Releases everything, as the state itself goes.
void clear_zone_context(ZoneContext& context);

}  // namespace horavik
