// The yearly rule after the last listed transition as the zone's tables
// are built with it: its DST periods about a year (which the queries read
// too), its type at an instant, and the first year it alone governs.
#pragma once

#include "zone/zone_record.hpp"

namespace horavik {

inline bool in_span(int64_t start, int64_t end, int64_t ts) {
  return start <= ts && ts < end;
}

// When the rule's DST starts and ends in `year`, as its date rules give
// them: local timestamps on the clock in force before each.
inline int64_t rule_start(const PosixRule& rule, int32_t year) {
  return rule.dst_start->year_to_timestamp(rule.dst_start, year);
}
inline int64_t rule_end(const PosixRule& rule, int32_t year) {
  return rule.dst_end->year_to_timestamp(rule.dst_end, year);
}

// The rule's DST periods of the year before, of `year` and of the year
// after, for rules whose transitions may leave their own calendar year
// (rule_periods.cpp). Each start and end is shifted by the given amount.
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

// The rule's type at UTC instant `ts`, from its periods, or null when its
// year lies outside 1 to 9999.
const TimeType* rule_type_by_periods(const PosixRule& rule, int64_t ts);

// The widest change of offset about the last listed transition where the
// rule does not continue the data: wall times within it of the last
// transition are resolved by trying every offset.
inline constexpr int64_t tail_window = 2 * 86400;

// The zone's rule_only_from_year, once its other tables are filled: the
// first year all of whose wall times lie more than the tail window past the
// last transition, where recalled_type_at_wall answers by the rule alone.
int16_t first_rule_only_year(const ZoneObject* zone);

}  // namespace horavik
