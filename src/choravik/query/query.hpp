// Shared pieces of the tzinfo queries.
#pragma once

#include "module/state.hpp"
#include "rules/calendar.hpp"

namespace horavik {

// The local timestamp of a datetime subclass or a foreign object, through
// toordinal() and the time attributes (local_timestamp.cpp).
int slow_local_timestamp(PyObject* dt, int64_t* out);

// Seconds since 1970-01-01T00:00 of the datetime's naive wall-clock reading,
// microseconds dropped. 0, or -1 with an error set and `out` unwritten. A
// plain datetime is read from its storage, with no interpreter call.
inline int local_timestamp(PyObject* dt, int64_t* out) {
  if (!is_exact_datetime(dt)) return slow_local_timestamp(dt, out);
  *out = wall_seconds(
      day_number(PyDateTime_GET_YEAR(dt), PyDateTime_GET_MONTH(dt),
                 PyDateTime_GET_DAY(dt)),
      PyDateTime_DATE_GET_HOUR(dt), PyDateTime_DATE_GET_MINUTE(dt),
      PyDateTime_DATE_GET_SECOND(dt));
  return 0;
}

// The time type in effect at a local datetime, fold included (borrowed), or
// null with an error set. `dt` is None or a datetime (or subclass).
const TimeType* find_time_type(ZoneObject* zone, PyObject* dt);

// Index of the last entry of the ascending `list` (n > 0) at or before `ts`,
// given list[0] <= ts; among equal entries the last wins.
inline size_t last_at_or_before(const int64_t* list, size_t n, int64_t ts) {
  size_t lo = 0;
  size_t hi = n;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (list[mid] <= ts) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return hi - 1;
}

inline int datetime_fold(PyObject* dt) { return PyDateTime_DATE_GET_FOLD(dt); }
inline int32_t datetime_year(PyObject* dt) { return PyDateTime_GET_YEAR(dt); }

}  // namespace horavik
