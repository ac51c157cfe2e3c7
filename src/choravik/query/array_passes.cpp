// The passes of the array conversions. Each element is read through the
// resolutions, but an answer comes with the run of timestamps that share
// it, so that sorted input moves from run to run with no search, and the
// rule's transitions are read once per year.
#include "query/array_passes.hpp"

#include <algorithm>

namespace horavik {
namespace {

// Timestamps of a unit split into whole seconds and the rest, both exact.
template <int64_t per_second>
struct Split {
  int64_t seconds;
  int64_t rest;  // 0 to per_second - 1
  explicit Split(int64_t value)
      : seconds(value / per_second), rest(value % per_second) {
    if (rest < 0) {
      rest += per_second;
      --seconds;
    }
  }
};

inline bool in_datetime_range(int64_t seconds) {
  return seconds >= first_instant && seconds < end_of_instants;
}

// Sorted input stays in one run for long stretches: it is converted by
// blocks, each first checked to lie wholly in the run, in loops without
// branches that the compiler vectorizes.
constexpr size_t block_length = 64;

// The values of a unit whose seconds lie in a run [begin, end) and whose
// result, the value plus `shift`, neither overflows nor is the missing
// value: [low, high).
struct UnitBounds {
  int64_t low = 1;
  int64_t high = 0;  // empty
};

template <int64_t per_second>
int64_t scaled_saturating(int64_t seconds) {
  int64_t out = 0;
  if (__builtin_mul_overflow(seconds, per_second, &out)) {
    return seconds < 0 ? INT64_MIN : INT64_MAX;
  }
  return out;
}

template <int64_t per_second>
UnitBounds unit_bounds(int64_t begin, int64_t end, int64_t shift) {
  UnitBounds bounds{
      scaled_saturating<per_second>(std::max(begin, first_instant)),
      scaled_saturating<per_second>(std::min(end, end_of_instants))};
  bounds.low = std::max(bounds.low, INT64_MIN + 1);  // never the missing value
  if (shift > 0) bounds.high = std::min(bounds.high, INT64_MAX - shift + 1);
  if (shift < 0) bounds.low = std::max(bounds.low, INT64_MIN + 1 - shift);
  return bounds;
}

inline bool block_inside(const int64_t* values, const UnitBounds& bounds) {
  bool inside = true;
  for (size_t j = 0; j < block_length; ++j) {
    inside &= (values[j] >= bounds.low) & (values[j] < bounds.high);
  }
  return inside;
}

// The UTC offsets of instants.
struct OffsetWriter {
  int32_t* out;
  bool one(size_t i, int64_t, const TimeType* type) {
    out[i] = type ? static_cast<int32_t>(type->utcoffset_seconds) : missing_offset;
    return true;
  }
  void block(size_t i, const int64_t*, int64_t, int32_t offset) {
    for (size_t j = 0; j < block_length; ++j) out[i + j] = offset;
  }
};

// Instants moved by their offset, in the unit.
template <int64_t per_second>
struct ShiftWriter {
  int64_t* out;
  bool one(size_t i, int64_t value, const TimeType* type) {
    if (!type) {
      out[i] = value;
      return true;
    }
    return !__builtin_add_overflow(value, type->utcoffset_seconds * per_second,
                                   &out[i]) &&
           out[i] != missing_timestamp;
  }
  void block(size_t i, const int64_t* values, int64_t shift, int32_t) {
    for (size_t j = 0; j < block_length; ++j) out[i + j] = values[j] + shift;
  }
};

template <int64_t per_second, class Writer, typename Index>
PassStop instant_pass(const ZoneObject* zone, ListedTypes<Index> listed,
                      const int64_t* instants, size_t count, Writer writer) {
  ArrayPass pass;
  // Worth its building only for arrays long enough to be in no order.
  if (count >= 4 * TransitionBuckets::bucket_count) pass.buckets.build(zone);
  // The run's bounds live in locals, which the writes cannot alias, so
  // that they stay in registers.
  int64_t begin = 1;
  int64_t end = 0;
  const TimeType* type = nullptr;
  UnitBounds bounds;
  bool bounds_ready = false;
  // A block that failed its check holds the end of the run: its elements
  // go one by one, with no block tried again before it is passed.
  size_t blocks_from = 0;
  size_t i = 0;
  while (i < count) {
    const int64_t value = instants[i];
    if (value == missing_timestamp) {
      writer.one(i++, value, nullptr);
      continue;
    }
    const Split<per_second> split(value);
    if (!in_datetime_range(split.seconds)) return {PassStop::out_of_range, i};
    const bool in_run = split.seconds >= begin && split.seconds < end;
    if (!in_run) {
      Run run;
      if (!pass.buckets.find(zone, listed, split.seconds, &type, &run)) {
        type = type_at_instant(zone, split.seconds, &run, &pass);
      }
      begin = run.begin;
      end = run.end;
      bounds_ready = false;
    }
    if (!writer.one(i, value, type)) return {PassStop::out_of_range, i};
    ++i;
    if (!in_run || i < blocks_from) continue;
    // Two in a row in one run: the input is likely sorted.
    const int64_t shift = type->utcoffset_seconds * per_second;
    if (!bounds_ready) {
      bounds = unit_bounds<per_second>(begin, end, shift);
      bounds_ready = true;
    }
    const auto offset = static_cast<int32_t>(type->utcoffset_seconds);
    while (i + block_length <= count && block_inside(instants + i, bounds)) {
      writer.block(i, instants + i, shift, offset);
      i += block_length;
    }
    blocks_from = i + block_length;
  }
  return {};
}

template <int64_t per_second>
PassStop wall_pass(const ZoneObject* zone, const int64_t* walls, int64_t* out,
                   size_t count, Choice ambiguous, Choice nonexistent) {
  ArrayPass pass;
  int64_t begin = 1;
  int64_t end = 0;
  WallReading reading{};
  UnitBounds bounds;  // empty unless the run's wall times each read once
  size_t blocks_from = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t value = walls[i];
    if (value == missing_timestamp) {
      out[i] = value;
      continue;
    }
    const Split<per_second> split(value);
    const int64_t wall = split.seconds;
    if (!in_datetime_range(wall)) return {PassStop::out_of_range, i};
    const bool in_run = wall >= begin && wall < end;
    if (!in_run) {
      Run run;
      reading = read_wall(zone, wall, static_cast<int32_t>(civil_time(wall).year),
                          &run, &pass);
      begin = run.begin;
      end = run.end;
      bounds = reading.repeated() || reading.skipped()
                   ? UnitBounds{}
                   : unit_bounds<per_second>(
                         begin, end, -reading.earlier->utcoffset_seconds * per_second);
    } else if (i >= blocks_from) {
      // Two in a row in one run: the input is likely sorted.
      const int64_t shift = -reading.earlier->utcoffset_seconds * per_second;
      size_t j = i;
      while (j + block_length <= count && block_inside(walls + j, bounds)) {
        for (size_t k = 0; k < block_length; ++k) out[j + k] = walls[j + k] + shift;
        j += block_length;
      }
      blocks_from = j + block_length;
      if (j != i) {
        i = j - 1;
        continue;
      }
    }
    // The offset the chosen reading subtracts; the value keeps its fraction
    // of a second, and is moved as a whole so that no step overflows.
    int64_t offset = reading.earlier->utcoffset_seconds;
    const Choice choice = reading.repeated()  ? ambiguous
                          : reading.skipped() ? nonexistent
                                              : Choice::earlier;
    switch (choice) {
      case Choice::raise: {
        const auto micro = static_cast<int32_t>(split.rest * 1000000 / per_second);
        return {PassStop::wall_refused, i, wall, micro, reading};
      }
      case Choice::missing:
        out[i] = missing_timestamp;
        continue;
      case Choice::earlier:
        // A gap's earlier instant is its fold=1 reading.
        if (reading.skipped()) offset = reading.later->utcoffset_seconds;
        break;
      case Choice::later:
        if (reading.repeated()) offset = reading.later->utcoffset_seconds;
        break;
      case Choice::shift_forward:
      case Choice::shift_backward: {
        const int64_t after_gap =
            first_instant_past(zone, wall, wall - reading.later->utcoffset_seconds,
                               wall - reading.earlier->utcoffset_seconds);
        // One unit before the first instant after the gap, or that instant.
        const int64_t back = choice == Choice::shift_backward ? 1 : 0;
        if (__builtin_mul_overflow(after_gap, per_second, &out[i]) ||
            __builtin_sub_overflow(out[i], back, &out[i]) ||
            out[i] == missing_timestamp) {
          return {PassStop::out_of_range, i};
        }
        continue;
      }
    }
    if (__builtin_sub_overflow(value, offset * per_second, &out[i]) ||
        out[i] == missing_timestamp) {
      return {PassStop::out_of_range, i};
    }
  }
  return {};
}

// Calls `pass` instantiated for the unit's scale.
template <class Pass>
PassStop by_unit(Unit unit, Pass pass) {
  switch (unit) {
    case Unit::seconds:
      return pass.template operator()<1>();
    case Unit::milliseconds:
      return pass.template operator()<1000>();
    case Unit::microseconds:
      return pass.template operator()<1000000>();
    case Unit::nanoseconds:
      break;
  }
  return pass.template operator()<1000000000>();
}

}  // namespace

PassStop utcoffsets_pass(const ZoneObject* zone, const int64_t* instants,
                         int32_t* out, size_t count, Unit unit) {
  return with_listed_types(zone, [&]<typename Index>(ListedTypes<Index> listed) {
    return by_unit(unit, [&]<int64_t per_second>() {
      return instant_pass<per_second>(zone, listed, instants, count,
                                      OffsetWriter{out});
    });
  });
}

PassStop to_local_pass(const ZoneObject* zone, const int64_t* instants, int64_t* out,
                       size_t count, Unit unit) {
  return with_listed_types(zone, [&]<typename Index>(ListedTypes<Index> listed) {
    return by_unit(unit, [&]<int64_t per_second>() {
      return instant_pass<per_second>(zone, listed, instants, count,
                                      ShiftWriter<per_second>{out});
    });
  });
}

PassStop to_utc_pass(const ZoneObject* zone, const int64_t* walls, int64_t* out,
                     size_t count, Unit unit, Choice ambiguous, Choice nonexistent) {
  return by_unit(unit, [&]<int64_t per_second>() {
    return wall_pass<per_second>(zone, walls, out, count, ambiguous, nonexistent);
  });
}

}  // namespace horavik
