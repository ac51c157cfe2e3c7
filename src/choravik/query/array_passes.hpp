// Whole arrays of timestamps through the two resolutions, with no
// interpreter call, so that a pass can run without the interpreter lock.
#pragma once

#include "query/changes.hpp"
#include "query/choices.hpp"

namespace horavik {

// The missing value of int64 timestamps (numpy's NaT), which passes through.
inline constexpr int64_t missing_timestamp = INT64_MIN;
inline constexpr int32_t missing_offset = INT32_MIN;

enum class Unit : uint8_t { seconds, milliseconds, microseconds, nanoseconds };

// Where a pass stopped, when it did not convert every element.
struct PassStop {
  enum Kind : uint8_t { done, out_of_range, wall_refused, interrupted } kind = done;
  size_t index = 0;
  int64_t wall = 0;       // wall_refused: the wall time, in seconds
  int32_t micro = 0;      // and its microseconds
  WallReading reading{};  // and how it reads
};

// What a pass asks between chunks of `checkpoint_interval` elements, so that
// its caller can take an interrupt: false stops the pass there, as
// PassStop::interrupted, with the elements before it converted.
struct Checkpoint {
  bool (*go_on)(void* context) = nullptr;  // null: never stop
  void* context = nullptr;
  bool reached() const { return !go_on || go_on(context); }
};
inline constexpr size_t checkpoint_interval = size_t{1} << 15;

// The UTC offset in seconds at each instant.
PassStop utcoffsets_pass(const ZoneObject* zone, const int64_t* instants,
                         int32_t* out, size_t count, Unit unit,
                         Checkpoint checkpoint = {});
// Each instant's wall-clock timestamp, in the same unit.
PassStop to_local_pass(const ZoneObject* zone, const int64_t* instants, int64_t* out,
                       size_t count, Unit unit, Checkpoint checkpoint = {});
// The instant each wall time names, as resolve() chooses it.
PassStop to_utc_pass(const ZoneObject* zone, const int64_t* walls, int64_t* out,
                     size_t count, Unit unit, Choice ambiguous, Choice nonexistent,
                     Checkpoint checkpoint = {});

}  // namespace horavik
