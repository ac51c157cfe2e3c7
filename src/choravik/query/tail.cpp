// Wall times near the last listed transition of data that the rule does not
// continue. The rule's type takes over one second after that transition, an
// extra change of offset that neither the wall-clock lists nor the rule know
// of, so wall times there are resolved from first principles: every offset
// the zone can have there is tried, and an interpretation counts where the
// zone really has that offset at the instant it gives.
#include <algorithm>

#include "query/query.hpp"

namespace horavik {
namespace {

// A wall time of the window is shown only by instants less than a day away
// from it, since a utcoffset stays within a day (datetime refuses others):
// listed types in force from this long before the last transition on can
// show one.
inline constexpr int64_t tail_reach = tail_window + seconds_per_day;

// Calls `visit` with every offset the zone can have at an instant that shows
// a wall time of the window: the listed types in force from `tail_reach`
// before the last transition on, and the rule's. An offset may come more
// than once.
template <class Visit>
void for_each_tail_offset(const ZoneObject* zone, Visit visit) {
  const size_t count = zone->transition_count;
  const int64_t* utc = zone->transitions_utc;
  const int64_t from = utc[count - 1] - tail_reach;
  size_t first = 0;
  if (utc[0] <= from) {
    first = last_at_or_before(utc, count, from);
  } else {
    visit(zone->type_before_first->utcoffset_seconds);
  }
  int64_t previous = 0;
  for (size_t i = first; i < count; ++i) {
    const int64_t offset = transition_type(zone, i)->utcoffset_seconds;
    if (i == first || offset != previous) visit(offset);
    previous = offset;
  }
  const PosixRule& rule = zone->rule_after_last;
  visit(rule.std_type.utcoffset_seconds);
  if (!rule.no_dst) visit(rule.dst_type.utcoffset_seconds);
}

}  // namespace

const TimeType* resolve_wall_near_last(const ZoneObject* zone, int64_t wall,
                                       int fold) {
  const TimeType* earliest = nullptr;
  const TimeType* latest = nullptr;
  int64_t earliest_at = INT64_MAX;
  int64_t latest_at = INT64_MIN;
  int64_t low = INT64_MAX;
  int64_t high = INT64_MIN;
  for_each_tail_offset(zone, [&](int64_t offset) {
    low = std::min(low, offset);
    high = std::max(high, offset);
    const int64_t instant = wall - offset;
    const TimeType* type = type_at_instant(zone, instant);
    if (type->utcoffset_seconds != offset) return;
    if (instant < earliest_at) {
      earliest_at = instant;
      earliest = type;
    }
    if (instant > latest_at) {
      latest_at = instant;
      latest = type;
    }
  });
  if (earliest) return fold ? latest : earliest;
  // A gap: fold 0 reads it with the offset before the jump, which lands past
  // the gap, and fold 1 with the offset after it, which lands before. The
  // types on either side of the jump need not be those of the highest and
  // lowest offsets (the last listed type may hold for one second between
  // them), so the jump is found on the instants themselves: at the instant
  // the highest offset gives, the clock is behind this wall time, at the one
  // the lowest gives, ahead of it.
  const int64_t ahead = first_instant_past(zone, wall, wall - high, wall - low);
  return type_at_instant(zone, fold ? ahead : ahead - 1);
}

bool shown_earlier(const ZoneObject* zone, int64_t ts, int64_t wall) {
  bool shown = false;
  for_each_tail_offset(zone, [&](int64_t offset) {
    const int64_t instant = wall - offset;
    if (!shown && instant < ts &&
        type_at_instant(zone, instant)->utcoffset_seconds == offset) {
      shown = true;
    }
  });
  return shown;
}

}  // namespace horavik
