/*
 * Turns yearly date rules into naive wall-clock timestamps and builds the records that hold them.
 * The fill functions store an evaluation routine in the record's head, and that pointer serves
 * both as the call target and as the mark of the record's kind. The other functions cast the head
 * back to its full record on that basis, so the head must be set before a rule is evaluated or
 * queried.
 */
#include "rules/date_rules.hpp"

#include "rules/calendar.hpp"

using horavik::day_number;
using horavik::seconds_per_day;
using horavik::day_number_of_new_year;
using horavik::days_in_month;
using horavik::is_leap_year;
using horavik::wall_seconds;

int64_t calendarrule_year_to_timestamp(const TransitionRule* head,
                                       int32_t year) {
  const auto* rule = reinterpret_cast<const CalendarRule*>(head);
  const int32_t first_of_month = day_number(year, rule->month, 1);
  // Day 1 (0001-01-01) was a Monday, so day_number % 7 is 0 for Sunday.
  const auto first_weekday = static_cast<int32_t>(static_cast<uint32_t>(first_of_month) % 7);
  // Days from the 1st to the first wanted weekday. For the second Sunday of March 2024 the 1st is
  // a Friday: 0 - 5 = -5, wrapped to 2, so day = 1 + 2 + 7 = 10.
  int32_t delta = rule->day - first_weekday;  // -6 to 6
  if (delta < 0) delta += 7;
  int32_t day = 1 + delta + 7 * (rule->week - 1);
  int32_t month_length = days_in_month[rule->month];
  if (rule->month == 2 && is_leap_year(year)) {
    ++month_length;
  }
  // One step back is enough: day is at most 1 + 6 + 28 = 35, and 28 exists in every month. The
  // last Thursday of February 2023 comes out as 30 and becomes 23.
  if (day > month_length) {
    day -= 7;  // only week 5 can overshoot: it means the last occurrence
  }
  return wall_seconds(first_of_month + day - 1, rule->days * 24 + rule->hour,
                      rule->minute, rule->second);
}

int64_t dayrule_year_to_timestamp(const TransitionRule* head, int32_t year) {
  const auto* rule = reinterpret_cast<const DayRule*>(head);
  int32_t days_after_new_year = static_cast<int32_t>(rule->day);
  if (rule->julian) {
    days_after_new_year -= 1;
    if (rule->day >= 60 && is_leap_year(year)) {
      ++days_after_new_year;  // "J" days never count February 29
    }
  }
  // Zero-based day 365 of a common year lands on January 1 of the next year.
  return wall_seconds(day_number_of_new_year(year) + days_after_new_year,
                      rule->days * 24 + rule->hour, rule->minute, rule->second);
}

namespace horavik {
namespace {

template <typename Rule>
int64_t time_of(const Rule& rule) {
  return (rule.days * int64_t{24} + rule.hour) * 3600 + rule.minute * 60 + rule.second;
}

// Hours that `hour` holds as they are, and the split of longer ones.
constexpr int32_t max_plain_hours = 99;
struct SplitHours {
  int8_t days;
  int8_t hour;
};
// 167 hours would overflow int8_t, so they become 6 days and 23 hours, and -167 becomes -6 and
// -23.
constexpr SplitHours split_hours(int32_t hours) {
  if (hours >= -max_plain_hours && hours <= max_plain_hours) {
    return {0, static_cast<int8_t>(hours)};
  }
  // Truncating division: both parts keep the sign of the time.
  return {static_cast<int8_t>(hours / 24), static_cast<int8_t>(hours % 24)};
}

}  // namespace

// Any head other than the calendar routine is read as a DayRule.
int64_t date_rule_time(const TransitionRule* head) {
  if (head->year_to_timestamp == calendarrule_year_to_timestamp) {
    return time_of(*reinterpret_cast<const CalendarRule*>(head));
  }
  return time_of(*reinterpret_cast<const DayRule*>(head));
}

bool date_rule_within_year(const TransitionRule* head) {
  constexpr int64_t margin = 14 * seconds_per_day;
  if (head->year_to_timestamp == calendarrule_year_to_timestamp) {
    // February 1 to November 30, moved by at most 167:59:59 either way.
    const auto* rule = reinterpret_cast<const CalendarRule*>(head);
    return rule->month >= 2 && rule->month <= 11;
  }
  const auto* rule = reinterpret_cast<const DayRule*>(head);
  // Both forms become days after January 1, so J60 counts as 59.
  const int64_t day = rule->julian ? int64_t{rule->day} - 1 : int64_t{rule->day};
  const int64_t after_new_year = day * seconds_per_day + time_of(*rule);
  // A leap day may push it one day later.
  return after_new_year >= margin &&
         after_new_year + seconds_per_day <= 365 * seconds_per_day - margin;
}

// Checks no ranges: month later indexes the month tables, so it must already be 1 to 12.
void fill_calendar_rule(CalendarRule& rule, uint8_t month, uint8_t week,
                        uint8_t day, int32_t hours, int8_t minute,
                        int8_t second) {
  const SplitHours split = split_hours(hours);
  rule = CalendarRule{
      .head = {.year_to_timestamp = calendarrule_year_to_timestamp},
      .month = month,
      .week = week,
      .day = day,
      .hour = split.hour,
      .minute = minute,
      .second = second,
      .days = split.days,
  };
}

void fill_day_rule(DayRule& rule, bool julian, uint32_t day, int32_t hours,
                   int8_t minute, int8_t second) {
  const SplitHours split = split_hours(hours);
  rule = DayRule{
      .head = {.year_to_timestamp = dayrule_year_to_timestamp},
      .julian = static_cast<uint8_t>(julian ? 1 : 0),
      .day = day,
      .hour = split.hour,
      .minute = minute,
      .second = second,
      .days = split.days,
  };
}

}  // namespace horavik
