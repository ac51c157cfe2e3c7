// The yearly rule in force after the last listed transition: its daylight-
// saving periods, the type it gives at a UTC instant and at a wall-clock
// reading, and the instants of its transitions. The two resolutions
// (query.hpp) hand over to these routines past the listed data.
#pragma once

#include <algorithm>

#include "zone/memo_words.hpp"
#include "zone/rule_periods.hpp"
#include "zone/zone_record.hpp"

namespace horavik {

// What holds at a UTC instant: the type, and whether the wall time it shows
// was already shown at an earlier instant (the fold of that reading).
struct InstantReading {
  const TimeType* type;
  bool fold;
};

// The rule's daylight-saving period of one year on one time scale: DST is
// in force from `start` up to `end`.
struct RuleWindow {
  int64_t start;
  int64_t end;
  bool contains(int64_t ts) const {
    // A period over the turn of the year starts after it ends.
    return start < end ? in_span(start, end, ts) : !in_span(end, start, ts);
  }
};

// The rule's reading of UTC instant `ts` in the year whose UTC period is
// `window`; `repeat_begin` gets where the wall times that repeat begin:
// just after the DST end for a positive shift, just after the DST start for
// a negative one.
[[gnu::always_inline]] inline InstantReading reading_in_window(
    const PosixRule& rule, const RuleWindow& window, int64_t ts,
    int64_t* repeat_begin) {
  const int64_t shift = rule.dst_shift;
  const int64_t repeat_length = shift > 0 ? shift : -shift;
  *repeat_begin = shift > 0 ? window.end : window.start;
  const bool fold = in_span(*repeat_begin, *repeat_begin + repeat_length, ts);
  return {window.contains(ts) ? &rule.dst_type : &rule.std_type, fold};
}

// The period of the year a memo keeps, its start and end moved by the
// given shifts.
inline RuleWindow kept_window(const RuleYearMemo& memo, int64_t start_shift,
                              int64_t end_shift) {
  return {memo.start + start_shift, memo.end + end_shift};
}

// How wall times read with `fold` move the rule's transitions: a
// transition's wall time is read on the clock of the type before it for
// fold 0 and of the type after it for fold 1, and the rule's times are on
// the clock of the type before.
struct Shifts {
  int64_t start;
  int64_t end;
};
[[gnu::always_inline]] inline Shifts wall_shifts(const PosixRule& rule, int fold) {
  // Fold 0 moves the transition that sets the clock forward, fold 1 the
  // other one back, each by the size of the change; without branches, as
  // queries run this on every reading past the listed data.
  const int64_t shift = rule.dst_shift;
  const int64_t ahead = std::max<int64_t>(shift, 0);
  const int64_t behind = std::max<int64_t>(-shift, 0);
  const int64_t back = fold ? ahead + behind : 0;
  return {ahead - back, behind - back};
}

// The period of `year`, its start and end read on the wall clock and moved
// by the given shifts.
RuleWindow rule_window(const PosixRule& rule, int32_t year, int64_t start_shift,
                       int64_t end_shift, RuleYearMemo* memo = nullptr);
// The period of `year` in UTC: it starts in standard time and ends in DST.
inline RuleWindow rule_window_utc(const PosixRule& rule, int32_t year,
                                  RuleYearMemo* memo = nullptr) {
  return rule_window(rule, year, -rule.std_type.utcoffset_seconds,
                     -rule.dst_type.utcoffset_seconds, memo);
}
// The same of the period a memo keeps.
inline RuleWindow kept_window_utc(const PosixRule& rule, const RuleYearMemo& memo) {
  return kept_window(memo, -rule.std_type.utcoffset_seconds,
                     -rule.dst_type.utcoffset_seconds);
}

// The period of `year` as wall times read with `fold` see it: a
// transition's wall time is read on the clock of the type before it for
// fold 0 and of the type after it for fold 1.
RuleWindow rule_window_wall(const PosixRule& rule, int32_t year, int fold,
                            RuleYearMemo* memo = nullptr);


// The rule's type at wall-clock reading `wall` of `year`. Fold 0 resolves a
// skipped or repeated wall time with the type before the rule's transition,
// fold 1 with the type after it.
const TimeType* rule_type_at_wall(const ZoneObject* zone, int64_t wall,
                                  int32_t year, int fold,
                                  RuleYearMemo* memo = nullptr);
// The rule's reading of UTC instant `ts` of `year`.
InstantReading rule_at_instant(const ZoneObject* zone, int64_t ts, int32_t year);
// The rule's type at UTC instant `ts`, or null when its year lies outside 1
// to 9999.
const TimeType* rule_type_at_utc(const ZoneObject* zone, int64_t ts);

}  // namespace horavik
