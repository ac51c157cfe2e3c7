#include "zone/table_arrays.hpp"

#include <algorithm>

namespace horavik {

size_t type_before_first_index(const uint8_t* is_dst, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (!is_dst[k]) return k;
  }
  return 0;
}

void infer_dst_offsets(const size_t* indices, size_t transition_count,
                       const int64_t* offsets, const uint8_t* is_dst,
                       size_t type_count, int64_t* dst_offsets) {
  if (type_count == 0) return;
  const size_t n = transition_count;
  for (size_t i = 1; i < n; ++i) {
    const size_t k = indices[i];
    if (!is_dst[k] || dst_offsets[k] != 0) continue;
    const size_t p = indices[i - 1];
    if (!is_dst[p] && offsets[k] != offsets[p]) {
      dst_offsets[k] = offsets[k] - offsets[p];
      continue;
    }
    if (k < type_count - 1 && i < n - 1) {
      const size_t q = indices[i + 1];
      if (!is_dst[q] && offsets[k] != offsets[q]) {
        dst_offsets[k] = offsets[k] - offsets[q];
      }
    }
  }
  for (size_t k = 0; k < type_count; ++k) {
    if (is_dst[k] && dst_offsets[k] == 0) dst_offsets[k] = 3600;
  }
}

void build_wall_transitions(const size_t* indices, const int64_t* utc,
                            size_t transition_count, const int64_t* offsets,
                            int64_t offset_before_first, int64_t* wall[2]) {
  for (size_t i = 0; i < transition_count; ++i) {
    const int64_t after = offsets[indices[i]];
    const int64_t before = i ? offsets[indices[i - 1]] : offset_before_first;
    wall[0][i] = utc[i] + std::max(before, after);
    wall[1][i] = utc[i] + std::min(before, after);
  }
}

}  // namespace horavik
