// The wall-side resolution: the type at a wall-clock reading with a fold,
// by bisection of the fold's wall-clock list up to the last listed
// transition and by the yearly rule after it.
#include "query/query.hpp"

namespace horavik {

const TimeType* search_type_at_wall(const ZoneObject* zone, int64_t wall,
                                    int32_t year, int fold, RuleYearMemo* memo) {
  if (near_broken_tail(zone, wall)) return resolve_wall_near_last(zone, wall, fold);
  const ListedPlace place =
      place_among(zone->transitions_wall[fold], zone->transition_count, wall);
  if (const TimeType* listed = listed_type(zone, place)) {
    // A pass keeps its own memo; the zone's, shared, is for single readings.
    if (!memo && zone->walls_ascend) {
      remember_listed_slot(zone, place.kind == ListedPlace::before_first, place.index,
                           listed);
    }
    return listed;
  }
  return rule_type_past_listed(zone, wall,
                               rule_type_at_wall(zone, wall, year, fold, memo));
}

namespace {

// The run of wall times around `wall` over which the reading with `fold`
// stays the same, or the one-second run of `wall` alone where that is not
// known cheaply.
Run fold_run(const ZoneObject* zone, int64_t wall, int32_t year, int fold,
             ArrayPass* pass) {
  const Run alone{wall, wall + 1};
  const size_t count = zone->transition_count;
  const int64_t* list = zone->transitions_wall[fold];
  const ListedPlace place = place_among(list, count, wall);
  if (place.kind != ListedPlace::after_last) {
    // A bisection's neighbours bound the run of its answer only where the
    // lists ascend; data where they do not is answered one by one.
    if (!zone->walls_ascend) return alone;
    if (place.kind == ListedPlace::before_first) return {INT64_MIN, list[0]};
    const size_t i = place.index;
    return {list[i], i + 1 < count ? list[i + 1] : list[i] + 1};
  }
  // Past the last listed transition, the rule's type gives way to the last
  // listed one for wall times that would put it before that transition;
  // those lie within a day of it.
  int64_t floor = INT64_MIN;
  if (count > 0) {
    floor = std::max(list[count - 1] + 1,
                     zone->transitions_utc[count - 1] + 2 * seconds_per_day);
    if (wall < floor) return alone;
  }
  const PosixRule& rule = zone->rule_after_last;
  if (rule.no_dst) return {floor, INT64_MAX};
  if (!zone->rule_within_years) return alone;
  const RuleWindow window = rule_window_wall(rule, year, fold, pass->years.of(year));
  Run run = run_between(wall, new_year_seconds(year), new_year_seconds(year + 1),
                        window.start, window.end);
  run.begin = std::max(run.begin, floor);
  return run;
}

}  // namespace

WallReading read_wall(const ZoneObject* zone, int64_t wall, int32_t year, Run* run,
                      ArrayPass* pass) {
  const WallReading reading{type_at_wall(zone, wall, year, 0, pass->years.of(year)),
                            type_at_wall(zone, wall, year, 1, pass->years.of(year))};
  if (near_broken_tail(zone, wall)) {
    *run = {wall, wall + 1};
    return reading;
  }
  const Run first = fold_run(zone, wall, year, 0, pass);
  const Run second = fold_run(zone, wall, year, 1, pass);
  *run = {std::max(first.begin, second.begin), std::min(first.end, second.end)};
  if (!run->contains(wall)) *run = {wall, wall + 1};
  return reading;
}

}  // namespace horavik
