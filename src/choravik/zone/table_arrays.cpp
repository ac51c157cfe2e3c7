/*
 * Bounds transition times in place, then derives and checks wall-clock lists whose length is the
 * count the clamp returned.
 */
#include "zone/table_arrays.hpp"

#include <algorithm>

namespace horavik {

size_t clamp_transition_times(int64_t* utc, size_t* indices, size_t count) {
  // Times -2**62, -2**61 and 0 stop this at 1, so -2**61 survives, moved to the bound.
  size_t first = 0;
  while (first + 1 < count && utc[first + 1] <= -max_transition_time) ++first;
  size_t end = first;
  while (end < count && utc[end] < max_transition_time) ++end;
  if (end < count) ++end;
  // Writes never run ahead of reads, so shifting down in place loses nothing.
  for (size_t i = first; i < end; ++i) {
    utc[i - first] = std::clamp(utc[i], -max_transition_time, max_transition_time);
    indices[i - first] = indices[i];
  }
  return end - first;
}

size_t type_before_first_index(const uint8_t* is_dst, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (!is_dst[k]) return k;
  }
  return 0;
}

void build_wall_transitions(const size_t* indices, const int64_t* utc,
                            size_t transition_count, const int64_t* offsets,
                            int64_t offset_before_first, int64_t* wall[2]) {
  for (size_t i = 0; i < transition_count; ++i) {
    const int64_t after = offsets[indices[i]];
    const int64_t before = i ? offsets[indices[i - 1]] : offset_before_first;
    // Offsets 3600 then 7200 at time 1000 give 8200 and 4600; the reverse change gives the same
    // pair.
    wall[0][i] = utc[i] + std::max(before, after);
    wall[1][i] = utc[i] + std::min(before, after);
  }
}

bool wall_lists_ascend(const int64_t* const wall[2], size_t transition_count) {
  for (int fold = 0; fold < 2; ++fold) {
    // Starting at 1 lets empty and single-entry lists pass.
    for (size_t i = 1; i < transition_count; ++i) {
      if (wall[fold][i] < wall[fold][i - 1]) return false;
    }
  }
  return true;
}

}  // namespace horavik
