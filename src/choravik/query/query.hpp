// The core's two resolutions, which every query and every look into a zone
// goes through: what holds at a UTC instant (at_instant.cpp), and what a
// wall-clock reading is (at_wall.cpp). Both read the listed transitions
// here and hand over to the yearly rule (rule_regime.hpp) after the last.
#pragma once

#include <algorithm>

#include "query/listed_index.hpp"
#include "query/rule_regime.hpp"
#include "query/zone_memo.hpp"
#include "rules/calendar.hpp"
#include "zone/zone_record.hpp"

namespace horavik {

// The local timestamp of a datetime subclass or a foreign object, through
// toordinal() and the time attributes (local_timestamp.cpp).
int slow_local_timestamp(PyObject* dt, int64_t* out);

// Seconds since 1970-01-01T00:00 of a plain datetime's naive wall-clock
// reading, microseconds dropped, read from its storage.
inline int64_t exact_local_timestamp(PyObject* dt) {
  return wall_seconds(
      day_number(PyDateTime_GET_YEAR(dt), PyDateTime_GET_MONTH(dt),
                 PyDateTime_GET_DAY(dt)),
      PyDateTime_DATE_GET_HOUR(dt), PyDateTime_DATE_GET_MINUTE(dt),
      PyDateTime_DATE_GET_SECOND(dt));
}

// Seconds from the first of its year to a plain datetime's naive reading,
// microseconds dropped, read from its storage.
inline int64_t plain_seconds_into_year(PyObject* dt, int32_t year) {
  return seconds_into_year(year, PyDateTime_GET_MONTH(dt), PyDateTime_GET_DAY(dt),
                           PyDateTime_DATE_GET_HOUR(dt), PyDateTime_DATE_GET_MINUTE(dt),
                           PyDateTime_DATE_GET_SECOND(dt));
}

// The same of any datetime: 0, or -1 with an error set and `out` unwritten.
// A plain datetime is read with no interpreter call.
inline int local_timestamp(const PyDateTime_CAPI* api, PyObject* dt, int64_t* out) {
  if (!is_exact_datetime(api, dt)) return slow_local_timestamp(dt, out);
  *out = exact_local_timestamp(dt);
  return 0;
}

// A datetime of the naive reading `seconds` and `micro` on `tzinfo` (None:
// naive), with `fold`; null with an error outside the years 1 to 9999.
inline PyObject* new_datetime(const PyDateTime_CAPI* api, int64_t seconds,
                              int32_t micro, PyObject* tzinfo, int fold) {
  const CivilTime civil = civil_time(seconds);
  if (civil.year < 1 || civil.year > 9999) {
    PyErr_Format(PyExc_OverflowError, "year %lld is out of range",
                 static_cast<long long>(civil.year));
    return nullptr;
  }
  return api->DateTime_FromDateAndTimeAndFold(
      static_cast<int>(civil.year), civil.month, civil.day, civil.hour,
      civil.minute, civil.second, micro, tzinfo, fold, api->DateTimeType);
}

inline int datetime_fold(PyObject* dt) { return PyDateTime_DATE_GET_FOLD(dt); }
inline int32_t datetime_year(PyObject* dt) { return PyDateTime_GET_YEAR(dt); }

// Index of the last entry of the ascending `list` (n > 0) at or before `ts`,
// given list[0] <= ts; among equal entries the last wins.
inline size_t last_at_or_before(const int64_t* list, size_t n, int64_t ts) {
  size_t lo = 0;
  size_t hi = n;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (list[mid] <= ts) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return hi - 1;
}

// Where a timestamp falls among a zone's listed transitions on one time
// scale (the UTC list or a wall-clock list): before the first, from entry
// `index` on, or past the last, where the rule governs.
struct ListedPlace {
  enum Kind : uint8_t { before_first, listed, after_last } kind;
  size_t index;
};
template <bool unpredictable = false>
inline ListedPlace place_among(const int64_t* list, size_t count, int64_t ts) {
  if (count == 0) return {ListedPlace::after_last, 0};
  if (ts < list[0]) return {ListedPlace::before_first, 0};
  if (ts > list[count - 1]) return {ListedPlace::after_last, 0};
  return {ListedPlace::listed, unpredictable
                                   ? last_at_or_before_unpredictable(list, count, ts)
                                   : last_at_or_before(list, count, ts)};
}

// The listed type in force at a place, or null past the last transition,
// where the rule governs.
inline const TimeType* listed_type(const ZoneObject* zone, ListedPlace place) {
  switch (place.kind) {
    case ListedPlace::before_first:
      return zone->type_before_first;
    case ListedPlace::listed:
      return transition_type(zone, place.index);
    case ListedPlace::after_last:
      break;
  }
  return nullptr;
}

// The type in force before listed transition `index`.
inline const TimeType* type_before(const ZoneObject* zone, size_t index) {
  return index ? transition_type(zone, index - 1) : zone->type_before_first;
}

// A run of timestamps over which an answer does not change. An array pass
// keeps the run of its last answer, so that sorted input is answered from
// it until it moves on, with no search.
struct Run {
  int64_t begin = 1;
  int64_t end = 0;  // empty until filled
  bool contains(int64_t ts) const { return begin <= ts && ts < end; }
};

// The listed transitions' types with the width of their indices fixed, so
// that a pass over an array reads each type with no test of the width.
template <typename Index>
struct ListedTypes {
  const Index* indices;
  const TimeType* types;
  explicit ListedTypes(const ZoneObject* zone)
      : indices(static_cast<const Index*>(zone->transition_type_indices)),
        types(zone->time_types) {}
  const TimeType* at(size_t i) const { return &types[indices[i]]; }
};

// Calls `body` with the zone's ListedTypes of the width it has.
template <class Body>
auto with_listed_types(const ZoneObject* zone, Body body) {
  switch (zone->type_index_width) {
    case 1:
      return body(ListedTypes<uint8_t>(zone));
    case 2:
      return body(ListedTypes<uint16_t>(zone));
    default:
      return body(ListedTypes<uint32_t>(zone));
  }
}

// The rule's transitions of the years a pass meets, each computed once:
// slots by year, so that any span of up to `slot_count` years, such as
// one century's instants in no order, stays in them.
class RuleYears {
 public:
  static constexpr size_t slot_count = 128;
  // The slot of `year`, which rule_window() fills when it holds another.
  RuleYearMemo* of(int32_t year) {
    return &slots_[static_cast<uint32_t>(year) % slot_count];
  }

 private:
  RuleYearMemo slots_[slot_count];
};

// What a pass over many timestamps of one zone keeps between them.
struct ArrayPass {
  RuleYears years;
};

// The run within [begin, end) around `ts` that the cut points `a` and `b`
// leave.
// Without branches, as arrays in no order make them unpredictable.
[[gnu::always_inline]] inline Run run_between(int64_t ts, int64_t begin, int64_t end,
                                              int64_t a, int64_t b) {
  const int64_t low = std::min(a, b);
  const int64_t high = std::max(a, b);
  const bool below = ts < low;
  const bool above = ts >= high;
  return {below ? begin : above ? high : low, below ? low : above ? end : high};
}

// UTC side (at_instant.cpp).

// The zone's type at UTC instant `ts`.
const TimeType* type_at_instant(const ZoneObject* zone, int64_t ts);
// The type and fold of UTC instant `ts`, whose calendar year is `year`.
InstantReading read_instant(const ZoneObject* zone, int64_t ts, int32_t year);
// The reading of a plain datetime's UTC instant in a year the rule alone
// governs, as the rule's memo knows it; a null type when it does not.
// Compared as seconds into the year, so that it needs no timestamp.
[[gnu::always_inline]] inline InstantReading recalled_rule_only_instant(
    const ZoneObject* zone, PyObject* utc_dt, int32_t year) {
  if (year < zone->rule_only_from_year) return {nullptr, false};
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return {&rule.std_type, false};
  const uint64_t word = load_memo(zone->rule_year_memo);
  if (!rule_word_of_year(word, year)) return {nullptr, false};
  int64_t repeat_begin = 0;
  return reading_in_window(rule, kept_window_utc(rule, rule_year_times(word, 0)),
                           plain_seconds_into_year(utc_dt, year), &repeat_begin);
}
// The first instant in (`behind`, `ahead`] whose clock is past `wall`,
// given that the clock at `behind` is behind it and at `ahead` past it: the
// end of a gap that `wall` falls in.
int64_t first_instant_past(const ZoneObject* zone, int64_t wall, int64_t behind,
                           int64_t ahead);

// type_at_instant, with the run of instants around `ts` that share it.
const TimeType* type_at_instant(const ZoneObject* zone, int64_t ts, Run* run,
                                ArrayPass* pass);

// Data the rule does not continue (tail.cpp). The rule's type takes over
// one second after the last listed transition; near it, within the widest
// change of offset there (tail_window), wall times are resolved by trying
// every offset.
inline bool near_broken_tail(const ZoneObject* zone, int64_t t) {
  if (!zone->rule_breaks_last) return false;
  const int64_t last = zone->transitions_utc[zone->transition_count - 1];
  return t > last - tail_window && t < last + tail_window;
}
// The type for a wall time with a fold, by the interpretations that exist.
const TimeType* resolve_wall_near_last(const ZoneObject* zone, int64_t wall,
                                       int fold);
// Whether the wall time of instant `ts` was shown at an earlier instant.
bool shown_earlier(const ZoneObject* zone, int64_t ts, int64_t wall);

// Wall side (at_wall.cpp).

// The rule's type at a wall time past the listed transitions, unless it
// would put that wall time before the last of them: that is a rule
// transition the listed data never made, and gives way to the last listed
// type.
[[gnu::always_inline]] inline const TimeType* rule_type_past_listed(
    const ZoneObject* zone, int64_t wall, const TimeType* by_rule) {
  const size_t count = zone->transition_count;
  if (count > 0 &&
      wall - by_rule->utcoffset_seconds < zone->transitions_utc[count - 1]) {
    return transition_type(zone, count - 1);
  }
  return by_rule;
}

// The type at a wall time away from a broken tail as the zone's memos know
// it, or null when they do not.
[[gnu::always_inline]] inline const TimeType* recalled_type_at_wall(
    const ZoneObject* zone, int64_t wall, int32_t year, int fold) {
  const size_t count = zone->transition_count;
  const int64_t* list = zone->transitions_wall[fold];
  // A remembered slot holds only readings of the listed side, so it is
  // tried first; it is trusted only on ascending entries.
  if (zone->walls_ascend) {
    if (const TimeType* listed = recalled_listed_type(zone, list, wall)) return listed;
  }
  // The partition of place_among: before the first entry or up to the last
  // is the listed side, whatever the order of the entries.
  if (count > 0 && (wall <= list[count - 1] || wall < list[0])) return nullptr;
  const PosixRule& rule = zone->rule_after_last;
  const TimeType* by_rule = &rule.std_type;
  if (!rule.no_dst) {
    RuleYearMemo kept;
    if (!zone->rule_within_years || !recall_rule_year(zone, year, &kept)) {
      return nullptr;
    }
    const Shifts shifts = wall_shifts(rule, fold);
    if (kept_window(kept, shifts.start, shifts.end).contains(wall)) {
      by_rule = &rule.dst_type;
    }
  }
  return rule_type_past_listed(zone, wall, by_rule);
}

// The type at a plain datetime's reading in a year the rule alone governs,
// as the rule's memo knows it, or null. Compared as seconds into the year,
// so that such a reading needs no timestamp.
[[gnu::always_inline]] inline const TimeType* recalled_rule_only_type(
    const ZoneObject* zone, PyObject* dt, int32_t year) {
  if (year < zone->rule_only_from_year) return nullptr;
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return &rule.std_type;
  const uint64_t word = load_memo(zone->rule_year_memo);
  if (!rule_word_of_year(word, year)) return nullptr;
  const int64_t into_year = plain_seconds_into_year(dt, year);
  const Shifts shifts = wall_shifts(rule, datetime_fold(dt));
  const RuleWindow window =
      kept_window(rule_year_times(word, 0), shifts.start, shifts.end);
  return window.contains(into_year) ? &rule.dst_type : &rule.std_type;
}

// The zone's type at wall-clock reading `wall` of `year`, by search: with
// a pass's memo, or else teaching the zone's memos the answer.
const TimeType* search_type_at_wall(const ZoneObject* zone, int64_t wall,
                                    int32_t year, int fold, RuleYearMemo* memo);

// The zone's type at wall-clock reading `wall` of `year`, with a fold: 0
// reads a skipped or repeated wall time with the type before the change, 1
// with the type after it. A single reading (no pass's memo) tries the
// zone's memos first, inline, so that a query they answer makes no call.
[[gnu::always_inline]] inline const TimeType* type_at_wall(
    const ZoneObject* zone, int64_t wall, int32_t year, int fold,
    RuleYearMemo* memo = nullptr) {
  if (!memo && !near_broken_tail(zone, wall)) {
    if (const TimeType* recalled = recalled_type_at_wall(zone, wall, year, fold)) {
      return recalled;
    }
  }
  return search_type_at_wall(zone, wall, year, fold, memo);
}

// type_at_wall at a plain datetime's own reading, read from its storage.
[[gnu::always_inline]] inline const TimeType* type_at_plain_datetime(
    const ZoneObject* zone, PyObject* dt) {
  const int32_t year = datetime_year(dt);
  if (const TimeType* recalled = recalled_rule_only_type(zone, dt, year)) {
    return recalled;
  }
  return type_at_wall(zone, exact_local_timestamp(dt), year, datetime_fold(dt));
}

// A wall time read both ways. It is repeated where the earlier reading has
// the larger offset, skipped where it has the smaller one.
struct WallReading {
  const TimeType* earlier;  // fold 0
  const TimeType* later;    // fold 1
  bool repeated() const {
    return earlier->utcoffset_seconds > later->utcoffset_seconds;
  }
  bool skipped() const {
    return earlier->utcoffset_seconds < later->utcoffset_seconds;
  }
};
inline WallReading read_wall(const ZoneObject* zone, int64_t wall, int32_t year) {
  return {type_at_wall(zone, wall, year, 0), type_at_wall(zone, wall, year, 1)};
}
// read_wall, with the run of wall times around `wall` that read alike.
WallReading read_wall(const ZoneObject* zone, int64_t wall, int32_t year, Run* run,
                      ArrayPass* pass);

}  // namespace horavik
