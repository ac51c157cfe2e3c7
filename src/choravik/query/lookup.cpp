// utcoffset, dst and tzname: the time type in effect at a local wall-clock
// reading, from the wall-side resolution.
#include "query/offset_range.hpp"
#include "query/query.hpp"

namespace horavik {
namespace {

// The answers for dt=None of a zone that is not a fixed offset.
const TimeType no_answers = {Py_None, Py_None, Py_None, 0};

// The type at a datetime subclass or a foreign object, or for None; null
// with an error.
const TimeType* find_time_type(const ZoneObject* zone, PyObject* dt,
                               const char* name) {
  if (dt == Py_None) {
    return zone->is_fixed_offset ? &zone->rule_after_last.std_type
                                 : &no_answers;
  }
  if (!is_datetime(zone->datetime_api, dt)) {
    PyErr_Format(PyExc_TypeError,
                 "%s(dt) argument must be a datetime or None, not %.200s", name,
                 Py_TYPE(dt)->tp_name);
    return nullptr;
  }
  int64_t ts = 0;
  if (slow_local_timestamp(dt, &ts) < 0) return nullptr;
  return type_at_wall(zone, ts, datetime_year(dt), datetime_fold(dt));
}

template <PyObject* TimeType::* field>
PyObject* query(PyObject* self, PyObject* dt, const char* name) {
  const ZoneObject* zone = as_zone(self);
  const TimeType* time_type = nullptr;
  if (is_exact_datetime(zone->datetime_api, dt)) {
    // The common case first: a plain datetime, read from its storage.
    time_type = type_at_plain_datetime(zone, dt);
  } else {
    time_type = find_time_type(zone, dt, name);
    if (!time_type) return nullptr;
  }
  // The name answers in every period; the offsets only where datetime can
  // take them (a DST share is part of the offset).
  if constexpr (field != &TimeType::tzname) {
    if (!datetime_holds_offset(time_type)) [[unlikely]] {
      return refuse_offset(self, time_type);
    }
  }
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
