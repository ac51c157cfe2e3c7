// Shared pieces of the tzinfo queries.
#pragma once

#include <algorithm>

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

// The rule's daylight-saving period of `year` in UTC: it starts in standard
// time and ends in daylight time.
struct UtcWindow {
  int64_t start;
  int64_t end;
  bool contains(int64_t ts) const {
    // A period over the turn of the year starts after it ends.
    return start < end ? (start <= ts && ts < end) : (ts < end || ts >= start);
  }
};
UtcWindow rule_window_utc(const PosixRule& rule, int32_t year);

// The rule's DST periods of the year before, of `year` and of the year
// after (rule_years.cpp), for rules whose transitions may leave their own
// calendar year. Each start and end is shifted by the given amount.
class RulePeriods {
 public:
  RulePeriods(const PosixRule& rule, int32_t year, int64_t start_shift,
              int64_t end_shift);
  bool in_dst(int64_t ts) const;
  // Whether `ts` lies within `shift` seconds after the clocks went back (the
  // end of a period for a positive shift, its start for a negative one);
  // `begin` receives that instant.
  bool in_repeat(int64_t ts, int64_t shift, int64_t* begin) const;

 private:
  int64_t start_[3];
  int64_t end_[3];
  bool wraps_;
};

// The rule's type at the UTC instant `ts` (fromutc.cpp), or null when its
// year lies outside 1 to 9999.
const TimeType* rule_type_at_utc(const ZoneObject* zone, int64_t ts);

// Data the rule does not continue (tail.cpp). Near the last listed
// transition, within the widest change of offset there, wall times are
// resolved by trying every offset.
inline constexpr int64_t tail_window = 2 * 86400;
inline bool near_broken_tail(const ZoneObject* zone, int64_t t) {
  if (!zone->rule_breaks_last) return false;
  const int64_t last = zone->transitions_utc[zone->transition_count - 1];
  return t > last - tail_window && t < last + tail_window;
}
// The zone's type at a UTC instant, listed data or rule.
const TimeType* type_at_instant(const ZoneObject* zone, int64_t ts);
// The type for a wall time with a fold, by the interpretations that exist.
const TimeType* resolve_wall_near_last(const ZoneObject* zone, int64_t wall,
                                       int fold);
// Whether the wall time of instant `ts` was shown at an earlier instant.
bool shown_earlier(const ZoneObject* zone, int64_t ts, int64_t wall);

inline int datetime_fold(PyObject* dt) { return PyDateTime_DATE_GET_FOLD(dt); }
inline int32_t datetime_year(PyObject* dt) { return PyDateTime_GET_YEAR(dt); }

}  // namespace horavik
