// zone.rule: a read-only record of the TZ string rule as the core parsed
// it, so that nothing outside the core reads TZ strings again.
#include "module/state.hpp"

namespace horavik {
namespace {

// Copies a zone's parsed PosixRule into read-only Python struct sequences. The two field tables
// feed the descriptors, from which make_rule_types creates both types and stores them in
// ModuleState, and this must happen before zone_get_rule is called. The getter fills one rule
// record and calls new_rule_date for each of its two dates. The tables and the code are tied by
// position alone: the index passed to set_item must be that of the entry in the field table.
PyStructSequence_Field rule_fields[] = {
    {"std_abbr", "The abbreviation of standard time."},
    {"std_offset", "The UTC offset of standard time, a timedelta."},
    {"dst_abbr", "The abbreviation of daylight-saving time, or None."},
    {"dst_offset", "The UTC offset of daylight-saving time, or None."},
    {"start", "The RuleDate on which daylight-saving time starts, or None."},
    {"end", "The RuleDate on which daylight-saving time ends, or None."},
    {nullptr, nullptr},
};

// The 6 counts the fields that take part in length and indexing. It equals the named entries of
// rule_fields, so each is reachable both by name and by index.
PyStructSequence_Desc rule_desc = {
    "vantrel.horavik.ZoneRule",
    "The yearly rule of a zone after its last listed transition, from the TZ "
    "string of its data.",
    rule_fields,
    6,
};

PyStructSequence_Field date_fields[] = {
    {"kind",
     "'month_week_weekday' (Mm.w.d), 'julian' (Jn: 1 to 365, February 29 never "
     "counted) or 'zero_based' (n: 0 to 365, February 29 counted)."},
    {"month", "The month, 1 to 12, or None."},
    {"week", "The week of the month, 1 to 5 (5 is the last), or None."},
    {"weekday", "The weekday, 0 (Sunday) to 6, or None."},
    {"day", "The day of the year of the other two kinds, or None."},
    {"time", "The time of day of the change, in seconds of local time; it may "
             "be negative or reach past midnight."},
    {nullptr, nullptr},
};

PyStructSequence_Desc date_desc = {
    "vantrel.horavik.RuleDate",
    "The day and time of day of a yearly change of a zone's rule.",
    date_fields,
    6,
};

// Sets item `index` of a new struct sequence; the item is a new reference
// or null with an error set.
bool set_item(PyObject* record, Py_ssize_t index, PyObject* item) {
  // The error set by the failed maker stays in place, and the caller's chain of || stops here,
  // before another call runs with it pending.
  if (!item) return false;
  // The record takes over the reference, so the caller must not release it.
  PyStructSequence_SetItem(record, index, item);
  return true;
}

PyObject* int_or_none(bool present, long value) {
  return present ? PyLong_FromLong(value) : Py_NewRef(Py_None);
}

PyObject* new_rule_date(PyTypeObject* type, const TransitionRule* rule) {
  PyRef record(PyStructSequence_New(type));
  if (!record) return nullptr;
  // The rule's function pointer doubles as its type tag: it tells which of the two structs lies
  // behind the TransitionRule pointer.
  const bool calendar = rule->year_to_timestamp == calendarrule_year_to_timestamp;
  const char* kind = "month_week_weekday";
  long day = 0;
  // The cast is made for either kind, but its fields are read below only when calendar is true.
  // Month 3, week 2, day 0 gives ('month_week_weekday', 3, 2, 0, None, time); a julian day 60
  // gives ('julian', None, None, None, 60, time).
  const auto* calendar_rule = reinterpret_cast<const CalendarRule*>(rule);
  if (!calendar) {
    const auto* day_rule = reinterpret_cast<const DayRule*>(rule);
    kind = day_rule->julian ? "julian" : "zero_based";
    day = static_cast<long>(day_rule->day);
  }
  const long time = static_cast<long>(date_rule_time(rule));
  PyObject* obj = record.get();
  // Items are made from left to right. On a failure the PyRef drops the partly filled record,
  // whose unset items are still null.
  if (!set_item(obj, 0, PyUnicode_FromString(kind)) ||
      !set_item(obj, 1, int_or_none(calendar, calendar ? calendar_rule->month : 0)) ||
      !set_item(obj, 2, int_or_none(calendar, calendar ? calendar_rule->week : 0)) ||
      !set_item(obj, 3, int_or_none(calendar, calendar ? calendar_rule->day : 0)) ||
      !set_item(obj, 4, int_or_none(!calendar, day)) ||
      !set_item(obj, 5, PyLong_FromLong(time))) {
    return nullptr;
  }
  return record.release();
}

}  // namespace

int make_rule_types(ModuleState& state) {
  if (!(state.zone_rule_type = PyStructSequence_NewType(&rule_desc))) return -1;
  if (!(state.rule_date_type = PyStructSequence_NewType(&date_desc))) return -1;
  return 0;
}

PyObject* zone_get_rule(PyObject* self, void*) {
  const ZoneObject* zone = as_zone(self);
  // rule_after_last is read only past this check.
  if (!zone->has_tz_string) Py_RETURN_NONE;
  const PosixRule& rule = zone->rule_after_last;
  ModuleState* state = state_of(self);
  if (!state) return nullptr;
  PyRef record(PyStructSequence_New(state->zone_rule_type));
  if (!record) return nullptr;
  PyObject* obj = record.get();
  // Without daylight-saving time, the last four items are None and dst_type, dst_start and dst_end
  // are not read: EST5 gives 'EST', minus five hours, then four times None.
  const bool dst = !rule.no_dst;
  if (!set_item(obj, 0, Py_NewRef(rule.std_type.tzname)) ||
      !set_item(obj, 1, Py_NewRef(rule.std_type.utcoffset)) ||
      !set_item(obj, 2, Py_NewRef(dst ? rule.dst_type.tzname : Py_None)) ||
      !set_item(obj, 3, Py_NewRef(dst ? rule.dst_type.utcoffset : Py_None)) ||
      !set_item(obj, 4, dst ? new_rule_date(state->rule_date_type, rule.dst_start) : Py_NewRef(Py_None)) ||
      !set_item(obj, 5, dst ? new_rule_date(state->rule_date_type, rule.dst_end) : Py_NewRef(Py_None))) {
    return nullptr;
  }
  return record.release();
}

}  // namespace horavik
