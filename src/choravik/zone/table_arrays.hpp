// The arithmetic of a zone's tables on plain arrays, free of the
// interpreter, so that it can be tested and fuzzed alone: the checks of the
// loader's numbers and the wall-clock transition lists.
#pragma once

#include <cstddef>
#include <cstdint>

namespace horavik {

// Bounds on the tables' numbers, so that sums and differences of times and
// offsets cannot overflow. 2**60 s is 36 billion years, far beyond the years
// 1 to 9999 that every query is confined to, with room for the offsets added
// to it. A TZif file may give any 64-bit time (some mark the start of time
// with -2**63): the times beyond are clamped.
inline constexpr int64_t max_transition_time = int64_t{1} << 60;
inline constexpr int64_t max_utc_offset = int64_t{1} << 40;

constexpr bool transition_time_in_range(int64_t when) {
  return when >= -max_transition_time && when <= max_transition_time;
}
constexpr bool utc_offset_in_range(int64_t offset) {
  return offset > -max_utc_offset && offset < max_utc_offset;
}

// Brings the `count` strictly ascending times of `utc` within the bounds,
// with their type indices, and returns how many remain. Of the times at or
// before the lower bound only the last is kept, moved to the bound: it is
// the change in force there. Of those at or after the upper bound only the
// first is kept, at the bound: it ends the period before it, which holds
// through every year a query can name. What follows still ascends strictly.
size_t clamp_transition_times(int64_t* utc, size_t* indices, size_t count);

// The index of the type before the first transition: the first standard
// type, else type 0. `count` must be at least 1.
size_t type_before_first_index(const uint8_t* is_dst, size_t count);

// Local timestamps of each transition into `wall[0]` and `wall[1]`, each of
// `transition_count` entries. Where clocks go forward, fold 0 holds the end
// of the gap and fold 1 its start; where they go back, fold 0 holds the end
// of the repeated interval and fold 1 its start. Times and offsets must be
// within the bounds above.
void build_wall_transitions(const size_t* indices, const int64_t* utc,
                            size_t transition_count, const int64_t* offsets,
                            int64_t offset_before_first, int64_t* wall[2]);

// Whether both wall-clock lists of `transition_count` entries ascend, ties
// allowed. Where offsets change faster than transitions follow each other
// they need not.
bool wall_lists_ascend(const int64_t* const wall[2], size_t transition_count);

}  // namespace horavik
