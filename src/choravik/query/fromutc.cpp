// fromutc: the local time of a UTC instant, with fold 1 on the second
// occurrence of a repeated wall time.
#include "query/query.hpp"

namespace horavik {
namespace {

struct UtcChoice {
  const TimeType* type;
  bool fold;
};

// The previous type before listed transition `index`.
const TimeType* type_before(const ZoneObject* zone, size_t index) {
  return index ? zone->transition_types[index - 1] : zone->type_before_first;
}

UtcChoice choose_by_rule(const ZoneObject* zone, int64_t ts, int32_t year) {
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return {&rule.std_type, false};
  // The wall times that repeat: just after the DST end for a positive shift,
  // just after the DST start for a negative one.
  const int64_t shift = rule.dst_shift;
  const int64_t repeat_length = shift > 0 ? shift : -shift;
  bool in_dst = false;
  int64_t repeat_begin = 0;
  bool fold = false;
  if (zone->rule_within_years) {
    const UtcWindow window = rule_window_utc(rule, year);
    in_dst = window.contains(ts);
    repeat_begin = shift > 0 ? window.end : window.start;
    fold = repeat_begin <= ts && ts < repeat_begin + repeat_length;
  } else {
    const RulePeriods periods(rule, year, -rule.std_type.utcoffset_seconds,
                              -rule.dst_type.utcoffset_seconds);
    in_dst = periods.in_dst(ts);
    fold = periods.in_repeat(ts, shift, &repeat_begin);
  }
  // A repeat that begins at or before the last listed transition belongs to
  // a rule transition the listed data never made; the listed boundary
  // decides the fold there.
  const size_t count = zone->transition_count;
  if (count > 0 && repeat_begin <= zone->transitions_utc[count - 1]) {
    fold = false;
  }
  return {in_dst ? &rule.dst_type : &rule.std_type, fold};
}

UtcChoice choose_time_type(const ZoneObject* zone, int64_t ts, int32_t year) {
  const size_t count = zone->transition_count;
  const int64_t* utc = zone->transitions_utc;
  if (count > 0 && ts < utc[0]) return {zone->type_before_first, false};
  if (count > 0 && ts <= utc[count - 1]) {
    const size_t index = last_at_or_before(utc, count, ts);
    const TimeType* type = zone->transition_types[index];
    const int64_t fell_back =
        type_before(zone, index)->utcoffset_seconds - type->utcoffset_seconds;
    return {type, ts - utc[index] < fell_back};
  }
  UtcChoice choice = choose_by_rule(zone, ts, year);
  if (count > 0) {
    // A fall-back at the last listed transition repeats wall times into the
    // rule's regime.
    const int64_t fell_back = type_before(zone, count - 1)->utcoffset_seconds -
                              choice.type->utcoffset_seconds;
    if (fell_back > 0 && ts < utc[count - 1] + fell_back) choice.fold = true;
  }
  return choice;
}

// A datetime subclass's sum gets its fold through its own replace().
PyObject* replace_fold(PyRef sum) {
  PyRef replace(PyObject_GetAttrString(sum.get(), "replace"));
  if (!replace) return nullptr;
  sum = PyRef();
  PyRef no_args(PyTuple_New(0));
  PyRef kwargs(PyDict_New());
  PyRef one(PyLong_FromLong(1));
  if (!no_args || !kwargs || !one) return nullptr;
  if (PyDict_SetItemString(kwargs.get(), "fold", one.get()) < 0) return nullptr;
  return PyObject_Call(replace.get(), no_args.get(), kwargs.get());
}

}  // namespace

UtcWindow rule_window_utc(const PosixRule& rule, int32_t year) {
  return {rule.dst_start->year_to_timestamp(rule.dst_start, year) -
              rule.std_type.utcoffset_seconds,
          rule.dst_end->year_to_timestamp(rule.dst_end, year) -
              rule.dst_type.utcoffset_seconds};
}

const TimeType* rule_type_at_utc(const ZoneObject* zone, int64_t ts) {
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return &rule.std_type;
  const int64_t year = year_of_timestamp(ts);
  if (year < 1 || year > 9999) return nullptr;
  return choose_by_rule(zone, ts, static_cast<int32_t>(year)).type;
}

PyObject* zone_fromutc(PyObject* self, PyObject* dt) {
  if (!is_datetime(dt)) {
    PyErr_SetString(PyExc_TypeError, "fromutc: argument must be a datetime");
    return nullptr;
  }
  const PyObject* tzinfo =
      PyDateTime_DATE_GET_TZINFO(dt);  // None when it has no tzinfo
  if (tzinfo != self) {
    PyErr_SetString(PyExc_ValueError, "fromutc: dt.tzinfo is not self");
    return nullptr;
  }
  int64_t ts = 0;
  if (local_timestamp(dt, &ts) < 0) return nullptr;
  ZoneObject* zone = as_zone(self);
  UtcChoice choice = choose_time_type(zone, ts, datetime_year(dt));
  if (near_broken_tail(zone, ts)) {
    choice.fold = shown_earlier(zone, ts, ts + choice.type->utcoffset_seconds);
  }

  PyRef sum(PyNumber_Add(dt, choice.type->utcoffset));
  if (!sum || !choice.fold) return sum.release();
  if (is_exact_datetime(sum.get()) && Py_REFCNT(sum.get()) == 1) {
    // The addition has just made this object; nobody else has seen it. (A
    // subclass's __add__ could return a shared datetime: that one goes
    // through replace() instead.)
    reinterpret_cast<PyDateTime_DateTime*>(sum.get())->fold = 1;
    return sum.release();
  }
  return replace_fold(std::move(sum));
}

}  // namespace horavik
