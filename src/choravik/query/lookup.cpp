// utcoffset, dst and tzname: the time type in effect at a local wall-clock
// reading, from the wall-side resolution.
#include "query/query.hpp"

namespace horavik {
namespace {

// The type at a datetime (or subclass), or for None; null with an error.
const TimeType* find_time_type(ZoneObject* zone, PyObject* dt) {
  if (dt == Py_None) {
    return zone->is_fixed_offset ? &zone->rule_after_last.std_type
                                 : &empty_time_type;
  }
  int64_t ts = 0;
  if (local_timestamp(dt, &ts) < 0) return nullptr;
  return type_at_wall(zone, ts, datetime_year(dt), datetime_fold(dt));
}

template <PyObject* TimeType::* field>
PyObject* query(PyObject* self, PyObject* dt, const char* name) {
  if (dt != Py_None && !is_datetime(dt)) {
    PyErr_Format(PyExc_TypeError,
                 "%s(dt) argument must be a datetime or None, not %.200s", name,
                 Py_TYPE(dt)->tp_name);
    return nullptr;
  }
  const TimeType* time_type = find_time_type(as_zone(self), dt);
  if (!time_type) return nullptr;
  return Py_NewRef(time_type->*field);
}

}  // namespace

PyObject* zone_utcoffset(PyObject* self, PyObject* dt) {
  return query<&TimeType::utcoffset>(self, dt, "utcoffset");
}

PyObject* zone_dst(PyObject* self, PyObject* dt) {
  return query<&TimeType::dst>(self, dt, "dst");
}

PyObject* zone_tzname(PyObject* self, PyObject* dt) {
  return query<&TimeType::tzname>(self, dt, "tzname");
}

}  // namespace horavik
