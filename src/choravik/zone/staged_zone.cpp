// Moving finished tables into a new zone object, and releasing tables.
#include "zone/zone_record.hpp"

namespace horavik {

void release_zone_tables(ZoneObject* zone) {
  PyMem_Free(zone->transitions_utc);
  PyMem_Free(zone->transitions_wall[0]);
  PyMem_Free(zone->transitions_wall[1]);
  if (zone->time_types) {
    // The array is zero-filled, so types that were never made hold nulls.
    for (size_t i = 0; i < zone->time_type_count; ++i) {
      release_time_type(&zone->time_types[i]);
    }
    PyMem_Free(zone->time_types);
  }
  PyMem_Free(zone->transition_type_indices);
  release_posix_rule(&zone->rule_after_last);
  zone->transition_count = 0;
  zone->time_type_count = 0;
  zone->transitions_utc = nullptr;
  zone->transitions_wall[0] = zone->transitions_wall[1] = nullptr;
  zone->transition_type_indices = nullptr;
  zone->type_index_width = 0;
  zone->type_before_first = nullptr;
  zone->rule_after_last = PosixRule{};
  zone->time_types = nullptr;
  zone->is_fixed_offset = 0;
  zone->rule_breaks_last = 0;
  zone->rule_within_years = 0;
  zone->has_tz_string = 0;
  zone->walls_ascend = 0;
  zone->rule_only_from_year = no_rule_only_year;
}

PyObject* new_zone_from_tables(PyTypeObject* cls, ZoneObject* staging,
                               PyObject* key) {
  // Allocation runs no Python code; from here to the return nothing does,
  // so the object is complete before anything can reach it.
  PyObject* obj = cls->tp_alloc(cls, 0);
  if (!obj) return nullptr;
  ZoneObject* zone = as_zone(obj);
  zone->transition_count = staging->transition_count;
  zone->time_type_count = staging->time_type_count;
  zone->transitions_utc = staging->transitions_utc;
  zone->transitions_wall[0] = staging->transitions_wall[0];
  zone->transitions_wall[1] = staging->transitions_wall[1];
  zone->transition_type_indices = staging->transition_type_indices;
  zone->type_index_width = staging->type_index_width;
  zone->type_before_first = staging->type_before_first;
  zone->rule_after_last = staging->rule_after_last;
  zone->time_types = staging->time_types;
  zone->is_fixed_offset = staging->is_fixed_offset;
  zone->rule_breaks_last = staging->rule_breaks_last;
  zone->rule_within_years = staging->rule_within_years;
  zone->has_tz_string = staging->has_tz_string;
  zone->walls_ascend = staging->walls_ascend;
  zone->rule_only_from_year = staging->rule_only_from_year;
  zone->context = staging->context;
  zone->datetime_api = staging->context->datetime_api;
  ZoneContext* context = staging->context;
  *staging = ZoneObject{};
  staging->context = context;
  zone->key = Py_NewRef(key);
  return obj;
}

}  // namespace horavik
