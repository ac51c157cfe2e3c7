// The yearly rule after the last listed transition, on both sides: what it
// gives at a UTC instant and at a wall-clock reading.
#include "query/rule_regime.hpp"

#include "query/zone_memo.hpp"
#include "rules/calendar.hpp"

namespace horavik {
RuleWindow rule_window(const PosixRule& rule, int32_t year, int64_t start_shift,
                       int64_t end_shift, RuleYearMemo* memo) {
  if (!memo) {
    return {rule_start(rule, year) + start_shift, rule_end(rule, year) + end_shift};
  }
  if (memo->year != year) {
    *memo = {year, rule_start(rule, year), rule_end(rule, year)};
  }
  return kept_window(*memo, start_shift, end_shift);
}

RuleWindow rule_window_wall(const PosixRule& rule, int32_t year, int fold,
                            RuleYearMemo* memo) {
  const Shifts shifts = wall_shifts(rule, fold);
  return rule_window(rule, year, shifts.start, shifts.end, memo);
}

namespace {

// rule_window through the caller's memo, or through the zone's own when the
// caller keeps none.
RuleWindow shared_rule_window(const ZoneObject* zone, int32_t year,
                              int64_t start_shift, int64_t end_shift,
                              RuleYearMemo* memo) {
  const PosixRule& rule = zone->rule_after_last;
  if (memo) return rule_window(rule, year, start_shift, end_shift, memo);
  RuleYearMemo kept;
  const bool known = recall_rule_year(zone, year, &kept);
  const RuleWindow window = rule_window(rule, year, start_shift, end_shift, &kept);
  if (!known) remember_rule_year(zone, kept);
  return window;
}

}  // namespace

const TimeType* rule_type_at_wall(const ZoneObject* zone, int64_t wall,
                                  int32_t year, int fold, RuleYearMemo* memo) {
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return &rule.std_type;
  const Shifts shifts = wall_shifts(rule, fold);
  const bool in_dst =
      zone->rule_within_years
          ? shared_rule_window(zone, year, shifts.start, shifts.end, memo)
                .contains(wall)
          : RulePeriods(rule, year, shifts.start, shifts.end).in_dst(wall);
  return in_dst ? &rule.dst_type : &rule.std_type;
}

InstantReading rule_at_instant(const ZoneObject* zone, int64_t ts, int32_t year) {
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return {&rule.std_type, false};
  InstantReading reading{};
  int64_t repeat_begin = 0;
  if (zone->rule_within_years) {
    const RuleWindow window =
        shared_rule_window(zone, year, -rule.std_type.utcoffset_seconds,
                           -rule.dst_type.utcoffset_seconds, nullptr);
    reading = reading_in_window(rule, window, ts, &repeat_begin);
  } else {
    const RulePeriods periods(rule, year, -rule.std_type.utcoffset_seconds,
                              -rule.dst_type.utcoffset_seconds);
    reading = {periods.in_dst(ts) ? &rule.dst_type : &rule.std_type,
               periods.in_repeat(ts, rule.dst_shift, &repeat_begin)};
  }
  // A repeat that begins at or before the last listed transition belongs to
  // a rule transition the listed data never made; the listed boundary
  // decides the fold there.
  const size_t count = zone->transition_count;
  if (count > 0 && repeat_begin <= zone->transitions_utc[count - 1]) {
    reading.fold = false;
  }
  return reading;
}

const TimeType* rule_type_at_utc(const ZoneObject* zone, int64_t ts) {
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return &rule.std_type;
  const int64_t year = year_of_timestamp(ts);
  if (year < 1 || year > 9999) return nullptr;
  return rule_at_instant(zone, ts, static_cast<int32_t>(year)).type;
}

}  // namespace horavik
