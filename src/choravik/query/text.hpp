// Offsets and wall-clock readings as the messages and reprs write them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rules/calendar.hpp"

namespace horavik {

// Room for any 64-bit value, so that no format can be cut short.
using OffsetText = char[32];
using WallText = char[96];

// "+05:30", "-04:56:02".
inline void format_offset(int64_t seconds, OffsetText& out) {
  const char sign = seconds < 0 ? '-' : '+';
  const uint64_t size = seconds < 0 ? 0 - static_cast<uint64_t>(seconds)
                                    : static_cast<uint64_t>(seconds);
  const auto hours = static_cast<unsigned long long>(size / 3600);
  const auto minutes = static_cast<unsigned>(size / 60 % 60);
  const auto rest = static_cast<unsigned>(size % 60);
  if (rest) {
    std::snprintf(out, sizeof out, "%c%02llu:%02u:%02u", sign, hours, minutes, rest);
  } else {
    std::snprintf(out, sizeof out, "%c%02llu:%02u", sign, hours, minutes);
  }
}

// "2024-03-10 02:30:00", with ".000005" when `micro` is not zero.
inline void format_wall(int64_t wall, int32_t micro, WallText& out) {
  const CivilTime civil = civil_time(wall);
  const int written =
      std::snprintf(out, sizeof out, "%04lld-%02d-%02d %02d:%02d:%02d",
                    static_cast<long long>(civil.year), civil.month, civil.day,
                    civil.hour, civil.minute, civil.second);
  if (micro && written > 0 && static_cast<size_t>(written) < sizeof out) {
    std::snprintf(out + written, sizeof out - static_cast<size_t>(written), ".%06d",
                  micro);
  }
}

}  // namespace horavik
