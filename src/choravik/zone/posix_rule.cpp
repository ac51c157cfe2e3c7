// The rule after the last transition: filling a PosixRule from its parts, and
// from a TZ string through the interpreter-free parser.
#include "zone/zone_record.hpp"
#include "rules/tz_string.hpp"
#include "zone/dst_shares.hpp"

// Returns 0 with `out` filled, or -1 with a ValueError set and `out` untouched. Only month, week
// and day are checked here; the time of day goes into the record as given.
HORAVIK_EXPORT int calendarrule_new(uint8_t month, uint8_t week, uint8_t day,
                                    int8_t hour, int8_t minute, int8_t second,
                                    CalendarRule* out) {
  switch (horavik::check_calendar_rule(month, week, day)) {
    case horavik::CalendarRuleError::month:
      PyErr_SetString(PyExc_ValueError, "Month must be in (0, 12]");
      return -1;
    case horavik::CalendarRuleError::week:
      PyErr_SetString(PyExc_ValueError, "Week must be in (0, 5]");
      return -1;
    case horavik::CalendarRuleError::day:
      PyErr_SetString(PyExc_ValueError, "Day must be in [0, 6]");
      return -1;
    case horavik::CalendarRuleError::none:
      break;
  }
  horavik::fill_calendar_rule(*out, month, week, day, hour, minute, second);
  return 0;
}

namespace horavik {

// Returns 0, or -1 with `rule_out` unwritten. On success the record owns both date rules; on
// failure they still belong to the caller, who must free them. A null `dst_abbr` means a rule
// without DST, and `dst_offset` is then ignored.
int make_posix_rule(ZoneContext& context, PyObject* std_abbr, PyObject* dst_abbr, int64_t std_offset,
                    int64_t dst_offset, TransitionRule* dst_start,
                    TransitionRule* dst_end, PosixRule* rule_out) {
  PyRef std_delta(cached_timedelta(context, std_offset));
  if (!std_delta) return -1;
  PyRef zero_delta(cached_timedelta(context, 0));
  if (!zero_delta) return -1;

  // Stays all null for a rule without DST, which no_dst marks so that release_posix_rule leaves it
  // alone.
  TimeType dst_type = {nullptr, nullptr, nullptr, 0};
  int32_t shift = 0;
  if (dst_abbr) {
    PyRef dst_delta(cached_timedelta(context, dst_offset));
    if (!dst_delta) return -1;
    // Signed: -18000 for standard time and -14400 for DST give 3600, and a DST clock behind
    // standard time gives a negative shift.
    shift = static_cast<int32_t>(dst_offset - std_offset);
    // dst_shift keeps the real distance for the wall-clock arithmetic.
    PyRef shift_delta(
        cached_timedelta(context, reportable_share(dst_offset - std_offset)));
    if (!shift_delta) return -1;
    // The references are handed over only once every step that can fail is past, so an early
    // return above lets the PyRefs drop them.
    dst_type = TimeType{dst_delta.release(), shift_delta.release(),
                        Py_NewRef(dst_abbr), dst_offset};
  }
  *rule_out = PosixRule{
      .std_type = {std_delta.release(), zero_delta.release(),
                   Py_NewRef(std_abbr), std_offset},
      .dst_type = dst_type,
      .dst_shift = shift,
      .dst_start = dst_start,
      .dst_end = dst_end,
      .no_dst = static_cast<uint8_t>(dst_abbr ? 0 : 1),
  };
  return 0;
}

// Undoes make_posix_rule. The date rules are null in a rule without DST, which PyMem_Free accepts.
void release_posix_rule(PosixRule* rule) {
  release_time_type(&rule->std_type);
  if (!rule->no_dst) release_time_type(&rule->dst_type);
  PyMem_Free(rule->dst_start);
  PyMem_Free(rule->dst_end);
}

namespace {

// Each format takes exactly one object through %R, because parse_tz_string passes just one
// argument.
const char* tz_error_format(TzStringError error) {
  switch (error) {
    case TzStringError::std_format:
      return "Invalid STD format in %R";
    case TzStringError::std_offset:
      return "Invalid STD offset in %R";
    case TzStringError::dst_format:
      return "Invalid DST format in %R";
    case TzStringError::dst_offset:
      return "Invalid DST offset in %R";
    case TzStringError::missing_rules:
      return "Missing transition rules in TZ string: %R (a rule with DST needs"
             " the dates DST starts and ends, as in ',M3.2.0,M11.1.0')";
    case TzStringError::malformed_rule:
    case TzStringError::none:
      break;
    case TzStringError::extraneous:
      return "Extraneous characters at end of TZ string: %R";
  }
  return "Malformed transition rule in TZ string: %R";
}

// A date rule record of the parsed kind, owned by the caller (PyMem).
TransitionRule* new_date_rule(const ParsedDateRule& parsed) {
  // A rule such as M3.2.0 becomes a CalendarRule with month 3, week 2 and weekday 0; the other
  // kinds share DayRule, told apart by its julian flag. Null means out of memory, with no
  // exception set yet.
  if (parsed.kind == ParsedDateRule::Kind::calendar) {
    auto* rule = static_cast<CalendarRule*>(PyMem_Calloc(1, sizeof(CalendarRule)));
    if (!rule) return nullptr;
    fill_calendar_rule(*rule, parsed.month, parsed.week, parsed.weekday,
                       parsed.hour, parsed.minute, parsed.second);
    // The caller later frees the record through this pointer, so `head` must stay the first member
    // of both record types.
    return &rule->head;
  }
  auto* rule = static_cast<DayRule*>(PyMem_Calloc(1, sizeof(DayRule)));
  if (!rule) return nullptr;
  fill_day_rule(*rule, parsed.kind == ParsedDateRule::Kind::julian, parsed.day,
                parsed.hour, parsed.minute, parsed.second);
  return &rule->head;
}

// Owns a date rule record until the rule record takes it over.
struct DateRuleHolder {
  TransitionRule* rule = nullptr;
  ~DateRuleHolder() { PyMem_Free(rule); }
  // Leaves null behind, so the destructor then frees nothing.
  TransitionRule* release() { return std::exchange(rule, nullptr); }
};

}  // namespace

// Returns 0, or -1 with an exception set. `shown`, when given, stands in for the bytes in the
// error message only.
int parse_tz_string(ZoneContext& context, PyObject* tz_bytes, PosixRule* rule_out,
                    PyObject* shown) {
  const char* text = PyBytes_AsString(tz_bytes);
  if (!text) return -1;
  ParsedTzString parsed;
  // The length is passed along, so a NUL inside the bytes does not cut the text short.
  const TzStringError error =
      parse_tz_text(std::string_view(text, PyBytes_GET_SIZE(tz_bytes)), parsed);
  if (error != TzStringError::none) {
    PyErr_Format(PyExc_ValueError, tz_error_format(error), shown ? shown : tz_bytes);
    return -1;
  }

  // This decodes UTF-8, so an abbreviation with invalid bytes fails here even though the text
  // parsed.
  PyRef std_abbr(PyUnicode_FromStringAndSize(
      parsed.std_abbr.data(), static_cast<Py_ssize_t>(parsed.std_abbr.size())));
  if (!std_abbr) return -1;
  if (!parsed.has_dst) {
    return make_posix_rule(context, std_abbr.get(), nullptr, parsed.std_offset, 0,
                           nullptr, nullptr, rule_out);
  }
  PyRef dst_abbr(PyUnicode_FromStringAndSize(
      parsed.dst_abbr.data(), static_cast<Py_ssize_t>(parsed.dst_abbr.size())));
  if (!dst_abbr) return -1;
  DateRuleHolder start{new_date_rule(parsed.start)};
  // Both records are made before either is tested; if just one failed, its partner is freed by the
  // holder.
  DateRuleHolder end{new_date_rule(parsed.end)};
  if (!start.rule || !end.rule) {
    // The text parsed; only the records' memory is missing.
    PyErr_NoMemory();
    return -1;
  }
  if (make_posix_rule(context, std_abbr.get(), dst_abbr.get(), parsed.std_offset,
                      parsed.dst_offset, start.rule, end.rule, rule_out) < 0) {
    return -1;
  }
  // The rule record owns both date rules from here on. Without these releases the holders would
  // free them on return and leave `rule_out` with dangling pointers.
  start.release();
  end.release();
  return 0;
}

}  // namespace horavik
