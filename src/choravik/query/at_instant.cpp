// The UTC-side resolution: what holds at an instant, listed data or rule,
// and whether its wall time repeats one shown before.
#include "query/query.hpp"

namespace horavik {
namespace {

// Where `ts` falls among the listed transitions: in the slot the zone
// remembers (which the UTC list's entries check, as a wall reading's would
// its list's), or else by search, remembered for the next reading.
ListedPlace recalled_place(const ZoneObject* zone, int64_t ts) {
  const size_t count = zone->transition_count;
  const int64_t* utc = zone->transitions_utc;
  const size_t slot = listed_word_slot(load_memo(zone->listed_memo));
  if (slot_holds(utc, count, slot, ts)) {
    return slot ? ListedPlace{ListedPlace::listed, slot - 1}
                : ListedPlace{ListedPlace::before_first, 0};
  }
  const ListedPlace place = place_among(utc, count, ts);
  if (const TimeType* listed = listed_type(zone, place)) {
    remember_listed_slot(zone, place.kind == ListedPlace::before_first, place.index,
                         listed);
  }
  return place;
}

}  // namespace

// Listed data wins; the rule is asked only when listed_type gives null, and the standard type
// stands in when the rule gives null too, so the result is never null.
const TimeType* type_at_instant(const ZoneObject* zone, int64_t ts) {
  const TimeType* listed = listed_type(
      zone, place_among(zone->transitions_utc, zone->transition_count, ts));
  if (listed) return listed;
  const TimeType* by_rule = rule_type_at_utc(zone, ts);
  return by_rule ? by_rule : &zone->rule_after_last.std_type;
}

// Also fills `run` with a half-open span around `ts` that shares the answer, so that a pass can
// reuse it for nearby instants.
const TimeType* type_at_instant(const ZoneObject* zone, int64_t ts, Run* run,
                                ArrayPass* pass) {
  const size_t count = zone->transition_count;
  const int64_t* utc = zone->transitions_utc;
  const ListedPlace place = place_among<true>(utc, count, ts);
  if (const TimeType* listed = listed_type(zone, place)) {
    const size_t i = place.index;
    if (place.kind == ListedPlace::before_first) {
      *run = {INT64_MIN, utc[0]};
    } else {
      // The rule takes over one second after the last listed transition.
      *run = {utc[i], i + 1 < count ? utc[i + 1] : utc[i] + 1};
    }
    return listed;
  }
  // With no listed transitions the rule's regime has no lower bound.
  const int64_t handover = count ? utc[count - 1] + 1 : INT64_MIN;
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) {
    *run = {handover, INT64_MAX};
    return &rule.std_type;
  }
  const int64_t civil_year = year_of_timestamp(ts);
  // The one-second run claims nothing about neighbouring instants. The year check also keeps the
  // narrowing to int32_t below in range.
  if (!zone->rule_within_years || civil_year < 1 || civil_year > 9999) {
    *run = {ts, ts + 1};
    return type_at_instant(zone, ts);
  }
  // Within its year the rule changes only at the two ends of DST.
  const auto year = static_cast<int32_t>(civil_year);
  const RuleWindow window = rule_window_utc(rule, year, pass->years.of(year));
  *run = run_between(ts, new_year_seconds(year), new_year_seconds(year + 1),
                     window.start, window.end);
  // The year may begin before the hand-over, where listed data answers instead, so the run is cut
  // there.
  run->begin = std::max(run->begin, handover);
  return window.contains(ts) ? &rule.dst_type : &rule.std_type;
}

InstantReading read_instant(const ZoneObject* zone, int64_t ts, int32_t year) {
  const size_t count = zone->transition_count;
  const int64_t* utc = zone->transitions_utc;
  const ListedPlace place = recalled_place(zone, ts);
  InstantReading reading{zone->type_before_first, false};
  if (place.kind == ListedPlace::listed) {
    const TimeType* type = transition_type(zone, place.index);
    const int64_t fell_back =
        type_before(zone, place.index)->utcoffset_seconds - type->utcoffset_seconds;
    reading = {type, ts - utc[place.index] < fell_back};
  } else if (place.kind == ListedPlace::after_last) {
    reading = rule_at_instant(zone, ts, year);
    if (count > 0) {
      // A fall-back at the last listed transition repeats wall times into
      // the rule's regime.
      const int64_t fell_back = type_before(zone, count - 1)->utcoffset_seconds -
                                reading.type->utcoffset_seconds;
      if (fell_back > 0 && ts < utc[count - 1] + fell_back) reading.fold = true;
    }
  }
  if (near_broken_tail(zone, ts)) {
    reading.fold = shown_earlier(zone, ts, ts + reading.type->utcoffset_seconds);
  }
  return reading;
}

// Bisects between `behind`, which must read before `wall`, and `ahead`, which must read at or past
// it. Neither end is checked, and each step keeps both conditions. Where the clock goes back
// between them, `wall` may be crossed more than once, and the result is one such crossing.
int64_t first_instant_past(const ZoneObject* zone, int64_t wall, int64_t behind,
                           int64_t ahead) {
  while (ahead - behind > 1) {
    const int64_t mid = behind + (ahead - behind) / 2;
    if (mid + type_at_instant(zone, mid)->utcoffset_seconds < wall) {
      behind = mid;
    } else {
      ahead = mid;
    }
  }
  return ahead;
}

}  // namespace horavik
