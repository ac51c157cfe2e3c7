// The time type of each listed transition as an index into the zone's
// types, held in the fewest bytes that every index fits: one for real data,
// two or four where the daylight-saving inference split a file's types
// past 256 or 65536. Free of the interpreter, so that the table fuzzer
// reads and writes it too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace horavik {

// Bytes per index for `type_count` types, or 0 when four bytes cannot
// number them.
constexpr uint8_t type_index_width(size_t type_count) {
  if (type_count <= uint64_t{1} << 8) return 1;
  if (type_count <= uint64_t{1} << 16) return 2;
  if (type_count <= uint64_t{1} << 32) return 4;
  return 0;
}

// Writes `count` indices, each below the type count that `width` was chosen
// for, into `out`, which holds `count * width` bytes.
inline void store_type_indices(const size_t* indices, size_t count, uint8_t width,
                               void* out) {
  for (size_t i = 0; i < count; ++i) {
    switch (width) {
      case 1:
        static_cast<uint8_t*>(out)[i] = static_cast<uint8_t>(indices[i]);
        break;
      case 2:
        static_cast<uint16_t*>(out)[i] = static_cast<uint16_t>(indices[i]);
        break;
      default:
        static_cast<uint32_t*>(out)[i] = static_cast<uint32_t>(indices[i]);
        break;
    }
  }
}

// Index `i` of indices stored with `width`.
inline size_t type_index_at(const void* indices, uint8_t width, size_t i) {
  switch (width) {
    case 1:
      return static_cast<const uint8_t*>(indices)[i];
    case 2:
      return static_cast<const uint16_t*>(indices)[i];
    default:
      return static_cast<const uint32_t*>(indices)[i];
  }
}

}  // namespace horavik
