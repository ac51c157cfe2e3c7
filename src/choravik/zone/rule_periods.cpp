// The rule's DST periods about a year, and what the table builder reads off
// the rule.
#include "zone/rule_periods.hpp"

#include <algorithm>

#include "rules/calendar.hpp"

namespace horavik {

// Near the turn of a year a period of the year before or after can be the
// one in force (a DST period that ends on New Year's Day, all-year DST
// written as 0/0,J365/25, rule times that cross midnight of December 31).
// DST is in force inside any year's period, so periods that touch or
// overlap make one.
RulePeriods::RulePeriods(const PosixRule& rule, int32_t year, int64_t start_shift,
                         int64_t end_shift) {
  for (int i = 0; i < 3; ++i) {
    // Years outside a datetime's range are never read; clamping keeps the
    // arithmetic in range and only repeats a neighbour's period.
    const int32_t y = std::clamp(year - 1 + i, 1, 9999);
    start_[i] = rule_start(rule, y) + start_shift;
    end_[i] = rule_end(rule, y) + end_shift;
  }
  // A period over the turn of the year runs from one year's start to the
  // next year's end.
  wraps_ = start_[1] >= end_[1];
}

bool RulePeriods::in_dst(int64_t ts) const {
  for (int i = 0; i < 3; ++i) {
    if (!wraps_ && in_span(start_[i], end_[i], ts)) return true;
    if (wraps_ && i < 2 && in_span(start_[i], end_[i + 1], ts)) return true;
  }
  return false;
}

bool RulePeriods::in_repeat(int64_t ts, int64_t shift, int64_t* begin) const {
  for (int i = 0; i < 3; ++i) {
    if (shift > 0) {
      // Clocks go back where a period really ends.
      const int64_t end = end_[i];
      if (in_span(end, end + shift, ts) && !in_dst(end)) {
        *begin = end;
        return true;
      }
    } else if (shift < 0) {
      // With negative DST, where a period really begins.
      const int64_t start = start_[i];
      if (in_span(start, start - shift, ts) && in_dst(start) && !in_dst(start - 1)) {
        *begin = start;
        return true;
      }
    }
  }
  return false;
}

const TimeType* rule_type_by_periods(const PosixRule& rule, int64_t ts) {
  if (rule.no_dst) return &rule.std_type;
  const int64_t year = year_of_timestamp(ts);
  if (year < 1 || year > 9999) return nullptr;
  const RulePeriods periods(rule, static_cast<int32_t>(year),
                            -rule.std_type.utcoffset_seconds,
                            -rule.dst_type.utcoffset_seconds);
  return periods.in_dst(ts) ? &rule.dst_type : &rule.std_type;
}

int16_t first_rule_only_year(const ZoneObject* zone) {
  const PosixRule& rule = zone->rule_after_last;
  // The rule's memo keeps one year's transitions, so a rule that needs its
  // neighbours' never answers from it alone.
  if (!rule.no_dst && !zone->rule_within_years) return no_rule_only_year;
  const size_t n = zone->transition_count;
  if (n == 0) return 1;
  // Offsets stay within a day, so that past the tail window every wall time
  // also lies past both lists and past the last transition on every clock.
  int64_t bound = 0;
  if (__builtin_add_overflow(zone->transitions_utc[n - 1], tail_window, &bound) ||
      bound >= new_year_seconds(9999)) {
    return no_rule_only_year;
  }
  if (bound < new_year_seconds(1)) return 1;
  return static_cast<int16_t>(year_of_timestamp(bound) + 1);
}

}  // namespace horavik
