// The changes of a zone's answers: the instants where utcoffset, tzname or
// whether DST is in force differ on the two sides, found among the listed
// transitions, at the hand-over to the rule and among the rule's
// transitions, one at a time so that a walk over ten thousand years costs
// nothing up front.
#pragma once

#include "query/query.hpp"

namespace horavik {

// The instants a datetime can name in UTC: 0001-01-01T00:00 up to, not
// including, 10000-01-01T00:00.
inline constexpr int64_t first_instant = -62135596800;
inline constexpr int64_t end_of_instants = 253402300800;

struct Change {
  int64_t instant;  // UTC seconds: the first second of the new answers
  const TimeType* before;
  const TimeType* after;
};

// Whether DST is in force in a type: its daylight-saving share is not zero.
bool dst_in_force(const TimeType* type);
// 1 when the two types answer differently, 0 when alike, -1 with an error
// (an abbreviation's comparison raised).
int answers_differ(const TimeType* a, const TimeType* b);

// The first change whose instant lies in (`after`, `limit`): 1 with `out`
// filled, 0 when there is none, -1 with an error set.
int next_change(const ZoneObject* zone, int64_t after, int64_t limit, Change* out);
// The last change whose instant lies in (`limit`, `before`).
int previous_change(const ZoneObject* zone, int64_t before, int64_t limit,
                    Change* out);

}  // namespace horavik
