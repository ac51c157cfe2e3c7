// The two kinds of yearly date rule that a POSIX TZ string can express, and
// their evaluation. The records are plain data with the evaluation routine as
// their first member; the extension allocates them and ctypes callers read
// them, so the layout is fixed.
#pragma once

#include <cstdint>

#define HORAVIK_EXPORT extern "C" __attribute__((visibility("default")))

struct TransitionRule;

// Local timestamp (naive wall-clock seconds since 1970-01-01T00:00, no UTC
// offset applied) of the rule's transition in `year`, 1 to 9999.
using YearToTimestamp = int64_t (*)(const TransitionRule* rule, int32_t year);

// Common head of both kinds of date rule.
struct TransitionRule {
  YearToTimestamp year_to_timestamp;
};

// "M" month "." week "." weekday: the week-th weekday of a month.
struct CalendarRule {
  TransitionRule head;  // always calendarrule_year_to_timestamp
  uint8_t month;        // 1 to 12
  uint8_t week;         // 1 to 5; 5 is the last occurrence in the month
  uint8_t day;          // weekday 0 to 6, 0 being Sunday
  int8_t hour;          // time of day; each part carries the sign of the time
  int8_t minute;
  int8_t second;
  int8_t days;          // whole days of the time beyond its hour (see below)
};

// "J" n (1 to 365, February 29 never counted) or plain n (0 to 365, February
// 29 counted in leap years).
struct DayRule {
  TransitionRule head;  // always dayrule_year_to_timestamp
  uint8_t julian;       // 1 for the "J" form, 0 for the zero-based form
  uint32_t day;         // 1 to 365 (julian) or 0 to 365 (zero-based)
  int8_t hour;
  int8_t minute;
  int8_t second;
  int8_t days;
};

// The time of day of a rule is days * 24 + hour hours, minute minutes and
// second seconds. `days` sits where padding was, so that records made by
// callers that know nothing of it (zero-filled) keep their meaning: rule
// times up to 99 hours keep all their hours in `hour` with `days` 0, and
// only the longer times of TZif version 3 and later (up to 167 hours) split
// into whole days and the rest.

HORAVIK_EXPORT int64_t calendarrule_year_to_timestamp(const TransitionRule* rule,
                                                      int32_t year);
HORAVIK_EXPORT int64_t dayrule_year_to_timestamp(const TransitionRule* rule,
                                                 int32_t year);

namespace horavik {

// Range checks of a calendar rule, in the order that decides the message.
enum class CalendarRuleError { none, month, week, day };

constexpr CalendarRuleError check_calendar_rule(uint8_t month, uint8_t week,
                                                uint8_t day) {
  if (month < 1 || month > 12) return CalendarRuleError::month;
  if (week < 1 || week > 5) return CalendarRuleError::week;
  if (day > 6) return CalendarRuleError::day;
  return CalendarRuleError::none;
}

constexpr bool day_rule_in_range(bool julian, uint32_t day) {
  return julian ? (day >= 1 && day <= 365) : day <= 365;
}

// True when the rule's instant lies at least two weeks inside its own
// calendar year, whatever the year: then the transitions of neighbouring
// years never decide a reading in this one.
bool date_rule_within_year(const TransitionRule* rule);

// A rule's time of day in seconds, for either kind.
int64_t date_rule_time(const TransitionRule* rule);

// `hours` from -167 to 167; minute and second carry the same sign.
void fill_calendar_rule(CalendarRule& rule, uint8_t month, uint8_t week,
                        uint8_t day, int32_t hours, int8_t minute, int8_t second);
void fill_day_rule(DayRule& rule, bool julian, uint32_t day, int32_t hours,
                   int8_t minute, int8_t second);

}  // namespace horavik
