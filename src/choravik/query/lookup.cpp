// utcoffset, dst and tzname: the time type in effect at a local wall-clock
// reading, by bisection of the fold's wall-clock list up to the last listed
// transition and by the yearly rule after it.
#include "query/query.hpp"

namespace horavik {
namespace {

// The rule's type at local timestamp `ts`. Fold 0 resolves a skipped or
// repeated wall time with the type before the rule's transition, fold 1 with
// the type after it.
const TimeType* rule_time_type(const ZoneObject* zone, int64_t ts, int32_t year,
                               int fold) {
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return &rule.std_type;
  const int64_t shift = rule.dst_shift;
  const bool shift_end = (fold == 1 && shift >= 0) || (fold == 0 && shift < 0);
  const int64_t start_shift = shift_end ? 0 : shift;
  const int64_t end_shift = shift_end ? -shift : 0;
  if (!zone->rule_within_years) {
    const bool in_dst = RulePeriods(rule, year, start_shift, end_shift).in_dst(ts);
    return in_dst ? &rule.dst_type : &rule.std_type;
  }
  const int64_t start =
      rule.dst_start->year_to_timestamp(rule.dst_start, year) + start_shift;
  const int64_t end = rule.dst_end->year_to_timestamp(rule.dst_end, year) + end_shift;
  const bool in_dst = start < end ? (start <= ts && ts < end)
                                  : (ts < end || ts >= start);
  return in_dst ? &rule.dst_type : &rule.std_type;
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

const TimeType* find_time_type(ZoneObject* zone, PyObject* dt) {
  if (dt == Py_None) {
    return zone->is_fixed_offset ? &zone->rule_after_last.std_type
                                 : &empty_time_type;
  }
  int64_t ts = 0;
  if (local_timestamp(dt, &ts) < 0) return nullptr;
  const int fold = datetime_fold(dt);
  if (near_broken_tail(zone, ts)) return resolve_wall_near_last(zone, ts, fold);
  const size_t count = zone->transition_count;
  if (count > 0) {
    const int64_t* wall = zone->transitions_wall[fold];
    if (ts < wall[0]) return zone->type_before_first;
    if (ts <= wall[count - 1]) {
      return zone->transition_types[last_at_or_before(wall, count, ts)];
    }
  }
  const TimeType* by_rule = rule_time_type(zone, ts, datetime_year(dt), fold);
  // The rule governs only instants after the last listed transition: a type
  // that would put this wall time before it is a rule transition the listed
  // data never made, and gives way to the last listed type.
  if (count > 0 &&
      ts - by_rule->utcoffset_seconds < zone->transitions_utc[count - 1]) {
    return zone->transition_types[count - 1];
  }
  return by_rule;
}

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
