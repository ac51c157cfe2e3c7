// Walking a zone's changes forward and backward. The candidates are the
// listed transitions, the second after the last of them (where the rule
// takes over), and the rule's two transitions of each year; a candidate is
// a change when the answers of the second before it and of itself differ.
#include "query/changes.hpp"

#include <algorithm>

namespace horavik {
namespace {

// 1 with `out` filled when the answers change at `instant`, 0 when not.
int change_between(int64_t instant, const TimeType* before, const TimeType* after,
                   Change* out) {
  const int differ = answers_differ(before, after);
  if (differ > 0) *out = Change{instant, before, after};
  return differ;
}

int change_at(const ZoneObject* zone, int64_t instant, Change* out) {
  return change_between(instant, type_at_instant(zone, instant - 1),
                        type_at_instant(zone, instant), out);
}

// Index of the first listed transition after `ts`: the slot that holds
// `ts`, which the zone often remembers from the reading that named it.
size_t first_after(const ZoneObject* zone, int64_t ts) {
  const int64_t* utc = zone->transitions_utc;
  const size_t count = zone->transition_count;
  const size_t slot = listed_word_slot(load_memo(zone->listed_memo));
  if (slot_holds(utc, count, slot, ts)) return slot;
  return static_cast<size_t>(std::upper_bound(utc, utc + count, ts) - utc);
}

int32_t clamped_year(int64_t ts) {
  return static_cast<int32_t>(std::clamp<int64_t>(year_of_timestamp(ts), 1, 9999));
}

// Whether the rule can change the answers at all; a rule whose two types
// answer alike would otherwise be walked for ten thousand years.
int rule_changes(const PosixRule& rule) {
  if (rule.no_dst) return 0;
  return answers_differ(&rule.std_type, &rule.dst_type);
}

// A transition of the rule in one year: the start or the end of DST.
struct RuleCandidate {
  int64_t instant;
  bool starts_dst;
};

// The rule's two transitions of `year`, ascending; `memo` takes them from
// the zone's when it remembers that year.
void rule_candidates(const ZoneObject* zone, int32_t year, RuleYearMemo* memo,
                     RuleCandidate (&out)[2]) {
  year = std::clamp(year, 1, 9999);
  if (memo && memo->year != year) recall_rule_year(zone, year, memo);
  const RuleWindow window = rule_window_utc(zone->rule_after_last, year, memo);
  const RuleCandidate start{window.start, true};
  const RuleCandidate end{window.end, false};
  out[0] = window.start <= window.end ? start : end;
  out[1] = window.start <= window.end ? end : start;
}

// The change at a transition of the rule after the hand-over. Where every
// transition stays well inside its year, its two sides are the rule's two
// types; elsewhere periods of neighbouring years can meet, and the two
// sides are looked up.
int rule_change_at(const ZoneObject* zone, const RuleCandidate& candidate,
                   Change* out) {
  if (!zone->rule_within_years) return change_at(zone, candidate.instant, out);
  const PosixRule& rule = zone->rule_after_last;
  return candidate.starts_dst
             ? change_between(candidate.instant, &rule.std_type, &rule.dst_type, out)
             : change_between(candidate.instant, &rule.dst_type, &rule.std_type, out);
}

// The first year whose transitions can lie after (or, walking back, before)
// an instant of `year`: a year's transitions may fall early in the next
// year, unless each stays well inside its own.
int32_t first_year_to_walk(const ZoneObject* zone, int32_t year, int32_t step) {
  return zone->rule_within_years ? year : year - step;
}

}  // namespace

bool dst_in_force(const TimeType* type) {
  PyObject* dst = type->dst;
  return PyDateTime_DELTA_GET_DAYS(dst) != 0 ||
         PyDateTime_DELTA_GET_SECONDS(dst) != 0 ||
         PyDateTime_DELTA_GET_MICROSECONDS(dst) != 0;
}

int answers_differ(const TimeType* a, const TimeType* b) {
  if (a == b) return 0;
  if (a->utcoffset_seconds != b->utcoffset_seconds ||
      dst_in_force(a) != dst_in_force(b)) {
    return 1;
  }
  if (a->tzname == b->tzname) return 0;
  const int equal = PyObject_RichCompareBool(a->tzname, b->tzname, Py_EQ);
  return equal < 0 ? -1 : !equal;
}

int next_change(const ZoneObject* zone, int64_t after, int64_t limit, Change* out,
                RuleYearMemo* memo) {
  const size_t count = zone->transition_count;
  const int64_t* utc = zone->transitions_utc;
  const bool listed_ahead = count > 0 && after < utc[count - 1];
  for (size_t i = listed_ahead ? first_after(zone, after) : count; i < count; ++i) {
    if (utc[i] >= limit) return 0;
    const int found =
        change_between(utc[i], type_before(zone, i), transition_type(zone, i), out);
    if (found) return found;
  }
  // Candidates of the rule lie after `floor`.
  int64_t floor = after;
  if (count > 0) {
    const int64_t handover = utc[count - 1] + 1;
    if (handover > after) {
      if (handover >= limit) return 0;
      const int found = change_at(zone, handover, out);
      if (found) return found;
    }
    floor = std::max(after, handover);
  }
  const int changes = rule_changes(zone->rule_after_last);
  if (changes <= 0) return changes;
  RuleCandidate candidates[2];
  for (int32_t year = first_year_to_walk(zone, clamped_year(floor), 1); year <= 9999;
       ++year) {
    rule_candidates(zone, year, memo, candidates);
    if (candidates[0].instant >= limit) return 0;
    for (const RuleCandidate& candidate : candidates) {
      if (candidate.instant <= floor || candidate.instant >= limit) continue;
      const int found = rule_change_at(zone, candidate, out);
      if (found) return found;
    }
  }
  return 0;
}

int previous_change(const ZoneObject* zone, int64_t before, int64_t limit,
                    Change* out, RuleYearMemo* memo) {
  const size_t count = zone->transition_count;
  const int64_t* utc = zone->transitions_utc;
  const int64_t handover = count > 0 ? utc[count - 1] + 1 : INT64_MIN;
  // Candidates of the rule lie after `floor`.
  const int64_t floor = std::max(limit, handover);
  if (before - 1 > floor) {
    const int changes = rule_changes(zone->rule_after_last);
    if (changes < 0) return -1;
    RuleCandidate candidates[2];
    for (int32_t year = first_year_to_walk(zone, clamped_year(before - 1), -1);
         changes && year >= 1; --year) {
      rule_candidates(zone, year, memo, candidates);
      if (candidates[1].instant <= floor) break;
      for (const RuleCandidate& candidate : {candidates[1], candidates[0]}) {
        if (candidate.instant >= before || candidate.instant <= floor) continue;
        const int found = rule_change_at(zone, candidate, out);
        if (found) return found;
      }
    }
  }
  if (count == 0) return 0;
  if (handover < before && handover > limit) {
    const int found = change_at(zone, handover, out);
    if (found) return found;
  }
  for (size_t i = first_after(zone, before - 1); i-- > 0;) {
    if (utc[i] <= limit) return 0;
    const int found =
        change_between(utc[i], type_before(zone, i), transition_type(zone, i), out);
    if (found) return found;
  }
  return 0;
}

}  // namespace horavik
