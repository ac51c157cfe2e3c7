// The wall-side resolution: the type at a wall-clock reading with a fold,
// by bisection of the fold's wall-clock list up to the last listed
// transition and by the yearly rule after it.
#include "query/query.hpp"

namespace horavik {

const TimeType* type_at_wall(const ZoneObject* zone, int64_t wall, int32_t year,
                             int fold) {
  if (near_broken_tail(zone, wall)) return resolve_wall_near_last(zone, wall, fold);
  const size_t count = zone->transition_count;
  const TimeType* listed =
      listed_type(zone, place_among(zone->transitions_wall[fold], count, wall));
  if (listed) return listed;
  const TimeType* by_rule = rule_type_at_wall(zone, wall, year, fold);
  // The rule governs only instants after the last listed transition: a type
  // that would put this wall time before it is a rule transition the listed
  // data never made, and gives way to the last listed type.
  if (count > 0 &&
      wall - by_rule->utcoffset_seconds < zone->transitions_utc[count - 1]) {
    return zone->transition_types[count - 1];
  }
  return by_rule;
}

}  // namespace horavik
