// Wall times near the last listed transition of data that the rule does not
// continue. The rule's type takes over one second after that transition, an
// extra change of offset that neither the wall-clock lists nor the rule know
// of, so wall times there are resolved from first principles: every offset
// the zone can have there is tried, and an interpretation counts where the
// zone really has that offset at the instant it gives.
#include <algorithm>
#include <array>

#include "query/query.hpp"

namespace horavik {
namespace {

// The offsets in force around the last listed transition.
size_t tail_offsets(const ZoneObject* zone, std::array<int64_t, 4>& out) {
  const size_t count = zone->transition_count;
  const PosixRule& rule = zone->rule_after_last;
  const TimeType* before =
      count >= 2 ? zone->transition_types[count - 2] : zone->type_before_first;
  size_t n = 0;
  auto add = [&](int64_t offset) {
    if (std::find(out.begin(), out.begin() + n, offset) == out.begin() + n) {
      out[n++] = offset;
    }
  };
  add(before->utcoffset_seconds);
  add(zone->transition_types[count - 1]->utcoffset_seconds);
  add(rule.std_type.utcoffset_seconds);
  if (!rule.no_dst) add(rule.dst_type.utcoffset_seconds);
  return n;
}

}  // namespace

const TimeType* type_at_instant(const ZoneObject* zone, int64_t ts) {
  const size_t count = zone->transition_count;
  const int64_t* utc = zone->transitions_utc;
  if (count > 0 && ts < utc[0]) return zone->type_before_first;
  if (count > 0 && ts <= utc[count - 1]) {
    return zone->transition_types[last_at_or_before(utc, count, ts)];
  }
  const TimeType* by_rule = rule_type_at_utc(zone, ts);
  return by_rule ? by_rule : &zone->rule_after_last.std_type;
}

const TimeType* resolve_wall_near_last(const ZoneObject* zone, int64_t wall,
                                       int fold) {
  std::array<int64_t, 4> offsets;
  const size_t n = tail_offsets(zone, offsets);
  const TimeType* earliest = nullptr;
  const TimeType* latest = nullptr;
  int64_t earliest_at = INT64_MAX;
  int64_t latest_at = INT64_MIN;
  for (size_t i = 0; i < n; ++i) {
    const int64_t instant = wall - offsets[i];
    const TimeType* type = type_at_instant(zone, instant);
    if (type->utcoffset_seconds != offsets[i]) continue;
    if (instant < earliest_at) {
      earliest_at = instant;
      earliest = type;
    }
    if (instant > latest_at) {
      latest_at = instant;
      latest = type;
    }
  }
  if (earliest) return fold ? latest : earliest;
  // A gap: fold 0 reads it with the offset before the jump, which lands past
  // the gap, and fold 1 with the offset after it, which lands before.
  const auto [low, high] = std::minmax_element(offsets.begin(), offsets.begin() + n);
  return type_at_instant(zone, wall - (fold ? *low : *high));
}

bool shown_earlier(const ZoneObject* zone, int64_t ts, int64_t wall) {
  std::array<int64_t, 4> offsets;
  const size_t n = tail_offsets(zone, offsets);
  for (size_t i = 0; i < n; ++i) {
    const int64_t instant = wall - offsets[i];
    if (instant < ts &&
        type_at_instant(zone, instant)->utcoffset_seconds == offsets[i]) {
      return true;
    }
  }
  return false;
}

}  // namespace horavik
