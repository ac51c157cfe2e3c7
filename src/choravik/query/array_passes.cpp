// The passes of the array conversions. Each element is read through the
// resolutions, but an answer comes with the run of timestamps that share
// it, so that sorted input moves from run to run with no search, and the
// rule's transitions are read once per year.
#include "query/array_passes.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "query/array_blocks.hpp"
#include "query/offset_buckets.hpp"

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

// Input in no order leaves the run of the last answer at every element: a
// pass that misses it this many times in a row answers from an offset
// index for a stretch, coming back to see whether the input is sorted.
constexpr unsigned misses_for_index = 4;
constexpr size_t index_stretch = 4096;
// Building the index walks the zone's runs up to the horizon: worth it
// for this many elements still to convert, on a zone of no more listed
// transitions than this.
constexpr size_t index_from_remaining = size_t{1} << 13;
constexpr size_t index_transitions_at_most = 2 * OffsetBuckets::bucket_count;
// The index covers the instants from the first listed transition (from
// 1697 on) to the end of 2100, where a value of any unit, even nanoseconds,
// and its result lie far from the limits of int64.
constexpr int64_t index_floor = -(int64_t{1} << 33);
constexpr int64_t index_horizon = new_year_seconds(2101);
// A wall time lies within this of the instants it reads as.
constexpr int64_t widest_offset = 2 * 86400;

// Where the index covers instants, for a zone it can serve.
bool index_instants(const ZoneObject* zone, int64_t* begin, int64_t* end) {
  const size_t count = zone->transition_count;
  if (count > index_transitions_at_most) return false;
  *begin = std::max(count ? zone->transitions_utc[0] : index_floor, index_floor);
  *end = index_horizon;
  return *begin < *end;
}

// An offset index over [from, to) on one scale, from the zone's changes of
// UTC offset over the instants [begin, end), found by walking the runs
// type_at_instant gives: `span(at, before, after)` is where a change at
// instant `at` lies on the scale. false where the walk does not end within
// a bounded number of runs, or the index cannot take the changes.
template <class Span>
bool build_index(const ZoneObject* zone, ArrayPass* pass, int64_t begin, int64_t end,
                 int64_t from, int64_t to, OffsetBuckets* index, Span span) {
  const auto offset_of = [](const TimeType* type) {
    return static_cast<int32_t>(type->utcoffset_seconds);
  };
  Run run;
  int32_t offset = offset_of(type_at_instant(zone, begin, &run, pass));
  index->start(from, to, offset);
  // The listed runs, then at most three a year by the rule.
  const size_t steps = zone->transition_count + 3 * 600 + 2;
  for (size_t step = 0; step < steps; ++step) {
    const int64_t at = run.end;
    if (at >= end) return index->finish();
    const int32_t next = offset_of(type_at_instant(zone, at, &run, pass));
    if (run.end <= at) return false;
    if (next != offset) {
      const Run where = span(at, offset, next);
      if (!index->add(where.begin, where.end, next)) return false;
    }
    offset = next;
  }
  return false;
}

// The offset index of instants.
bool build_instant_index(const ZoneObject* zone, ArrayPass* pass, OffsetBuckets* index) {
  int64_t begin = 0;
  int64_t end = 0;
  return index_instants(zone, &begin, &end) &&
         build_index(zone, pass, begin, end, begin, end, index,
                     [](int64_t at, int32_t, int32_t) { return Run{at, at}; });
}

// The offset index of wall times: a change's span of skipped or repeated
// wall times is left to the pass, and so is a broken tail.
bool build_wall_index(const ZoneObject* zone, ArrayPass* pass, OffsetBuckets* index) {
  int64_t begin = 0;
  int64_t end = 0;
  if (!index_instants(zone, &begin, &end)) return false;
  int64_t wall_end = end - widest_offset;
  if (zone->rule_breaks_last) {
    const int64_t last = zone->transitions_utc[zone->transition_count - 1];
    wall_end = std::min(wall_end, last - tail_window);
  }
  return build_index(zone, pass, begin, end, begin + widest_offset, wall_end, index,
                     [](int64_t at, int32_t before, int32_t after) {
                       return Run{at + std::min(before, after),
                                  at + std::max(before, after)};
                     });
}

// A pass's offset index, built when the input first looks unordered. The
// table (64 KiB) lives on the heap, once per pass: on the stack it would
// overflow a thread made with a small threading.stack_size. It comes from
// malloc, not operator new, so that the extension needs no C++ runtime
// library. Where it cannot be had, the pass searches as without an index.
class LazyIndex {
 public:
  LazyIndex() = default;
  LazyIndex(const LazyIndex&) = delete;
  LazyIndex& operator=(const LazyIndex&) = delete;
  ~LazyIndex() { std::free(index_); }

  template <class Build>
  [[gnu::always_inline]] const OffsetBuckets* get(size_t remaining, Build build) {
    if (state_ == untried && remaining >= index_from_remaining) {
      // Freed without a destructor's call.
      static_assert(std::is_trivially_destructible_v<OffsetBuckets>);
      void* memory = std::malloc(sizeof(OffsetBuckets));
      index_ = memory ? ::new (memory) OffsetBuckets : nullptr;
      state_ = index_ && build(index_) ? ready : refused;
    }
    return state_ == ready ? index_ : nullptr;
  }

 private:
  enum : uint8_t { untried, ready, refused } state_ = untried;
  OffsetBuckets* index_ = nullptr;
};

inline bool in_datetime_range(int64_t seconds) {
  return seconds >= first_instant && seconds < end_of_instants;
}

// Sorted input stays in one run for long stretches: it is converted by
// blocks, each first checked to lie wholly in the run (array_blocks.hpp).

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

// The UTC offsets of instants.
struct OffsetWriter {
  int32_t* out;
  bool one(size_t i, int64_t, const TimeType* type) {
    out[i] = type ? static_cast<int32_t>(type->utcoffset_seconds) : missing_offset;
    return true;
  }
  size_t blocks(size_t i, const int64_t* values, size_t count, const UnitBounds& bounds,
                int64_t, int32_t offset) {
    return offset_blocks(values, out + i, count, bounds.low, bounds.high, offset);
  }
  void by_offset(size_t i, int64_t, int32_t offset) {
    out[i] = offset;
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
  size_t blocks(size_t i, const int64_t* values, size_t count, const UnitBounds& bounds,
                int64_t shift, int32_t) {
    return shift_blocks(values, out + i, count, bounds.low, bounds.high, shift);
  }
  // Within the offset index's instants no result overflows.
  void by_offset(size_t i, int64_t value, int32_t offset) {
    out[i] = value + int64_t{offset} * per_second;
  }
};

// Elements [i, stop) answered from an offset index, each value moved by
// `sign` times its offset, up to the first the index leaves to the pass:
// its place is returned.
template <int64_t per_second, int sign, class Write>
[[gnu::always_inline]] inline size_t by_index(const OffsetBuckets& index,
                                              const int64_t* values, size_t i,
                                              size_t stop, Write write) {
  // Seconds past the index's origin by an unsigned division of the
  // wrapped difference, exact for every value: one before the origin wraps
  // past the end. The origin in the unit cannot overflow (index_floor).
  const uint64_t origin = static_cast<uint64_t>(index.origin()) * per_second;
  const auto past = [origin](int64_t value) {
    return (static_cast<uint64_t>(value) - origin) / per_second;
  };
  // Groups of elements with one test of the lot, the rest one by one.
  constexpr size_t group = 8;
  for (; i + group <= stop; i += group) {
    int32_t offsets[group];
    bool found = true;
    for (size_t j = 0; j < group; ++j) {
      found &= index.find_past_origin(past(values[i + j]), &offsets[j]);
    }
    if (!found) break;
    for (size_t j = 0; j < group; ++j) write(i + j, values[i + j], sign * offsets[j]);
  }
  for (; i < stop; ++i) {
    const int64_t value = values[i];
    int32_t offset = 0;
    if (!index.find_past_origin(past(value), &offset)) break;
    write(i, value, sign * offset);
  }
  return i;
}

// The rule's runs of instants in one year, for a rule that keeps to its
// years: cut at its two transitions, each with its type, so that an instant
// in no order finds its run and type with no branch.
struct RuleYearRuns {
  // The year's first second (or the hand-over), the two transitions in
  // order (no earlier than the hand-over), the next year's first second.
  int64_t cuts[4];
  const TimeType* types[3];
  int32_t year = 0;  // 0: none yet
};

RuleYearRuns rule_year_runs(const ZoneObject* zone, int32_t year, int64_t handover) {
  const PosixRule& rule = zone->rule_after_last;
  const RuleWindow window = rule_window_utc(rule, year);
  const int64_t starts[3] = {new_year_seconds(year), std::min(window.start, window.end),
                             std::max(window.start, window.end)};
  RuleYearRuns runs;
  for (int k = 0; k < 3; ++k) {
    runs.cuts[k] = std::max(starts[k], handover);
    runs.types[k] = window.contains(starts[k]) ? &rule.dst_type : &rule.std_type;
  }
  runs.cuts[3] = new_year_seconds(year + 1);
  runs.year = year;
  return runs;
}

// The listed transitions' searches of a pass on the UTC side: its type and
// run at an instant within them.
template <typename Index>
class InstantSearch {
 public:
  InstantSearch(const ZoneObject* zone, ListedTypes<Index> listed, size_t count)
      : listed_(listed),
        utc_(zone->transitions_utc, zone->transition_count,
             count >= ListedIndex::buckets_from_length),
        n_(zone->transition_count),
        first_(n_ ? zone->transitions_utc[0] : 1),
        last_(n_ ? zone->transitions_utc[n_ - 1] : 0),
        handover_(n_ ? last_ + 1 : INT64_MIN),
        by_rule_(zone->rule_within_years && !zone->rule_after_last.no_dst) {}

  // false when `ts` lies outside the listed transitions, for the UTC-side
  // resolution to answer.
  [[gnu::always_inline]] bool find(const int64_t* utc, int64_t ts,
                                   const TimeType** type, Run* run) {
    if (ts < first_ || ts > last_) return false;
    const size_t i = utc_.find(ts);
    *type = listed_.at(i);
    // The rule takes over one second after the last listed transition.
    *run = {utc[i], i + 1 < n_ ? utc[i + 1] : utc[i] + 1};
    return true;
  }

  // The same past them, for a rule that keeps to its years; false
  // otherwise, for the UTC-side resolution to answer.
  [[gnu::always_inline]] bool find_by_rule(const ZoneObject* zone, int64_t ts,
                                           const TimeType** type, Run* run) {
    if (ts < handover_ || !by_rule_) return false;
    // Past the hand-over and within a datetime's instants: years 1 to 9999.
    const auto year = static_cast<int32_t>(year_of_timestamp(ts));
    RuleYearRuns& runs = rule_years_[static_cast<uint32_t>(year) % rule_year_slots];
    if (runs.year != year) runs = rule_year_runs(zone, year, handover_);
    const size_t place = static_cast<size_t>(ts >= runs.cuts[1]) +
                         static_cast<size_t>(ts >= runs.cuts[2]);
    *type = runs.types[place];
    *run = {runs.cuts[place], runs.cuts[place + 1]};
    return true;
  }

 private:
  ListedTypes<Index> listed_;
  ListedIndex utc_;
  size_t n_;
  int64_t first_;
  int64_t last_;
  int64_t handover_;
  bool by_rule_;
  // The rule's years this pass met, by year.
  static constexpr size_t rule_year_slots = 128;
  RuleYearRuns rule_years_[rule_year_slots];
};

template <int64_t per_second, class Writer, typename Index>
PassStop instant_pass(const ZoneObject* zone, ListedTypes<Index> listed,
                      const int64_t* instants, size_t count, Writer writer,
                      Checkpoint checkpoint) {
  ArrayPass pass;
  InstantSearch<Index> search(zone, listed, count);
  const int64_t* utc = zone->transitions_utc;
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
  LazyIndex index;
  unsigned misses = 0;
  size_t i = 0;
  while (i < count) {
    if (i && !checkpoint.reached()) return {PassStop::interrupted, i};
    const size_t limit = std::min(count, i + checkpoint_interval);
    while (i < limit) {
      if (misses >= misses_for_index) {
        const OffsetBuckets* offsets = index.get(count - i, [&](OffsetBuckets* table) {
          return build_instant_index(zone, &pass, table);
        });
        if (offsets) {
          const size_t stop = std::min(limit, i + index_stretch);
          i = by_index<per_second, 1>(*offsets, instants, i, stop,
                                     [&](size_t k, int64_t value, int32_t offset) {
                                       writer.by_offset(k, value, offset);
                                     });
          // At the stretch's end, a look at whether the input is sorted;
          // at an element the index left, straight back after it.
          misses = i == stop ? 0 : misses_for_index - 1;
          if (i == limit) break;
        } else {
          misses = 0;
        }
      }
      const int64_t value = instants[i];
      if (value == missing_timestamp) {
        writer.one(i++, value, nullptr);
        continue;
      }
      const Split<per_second> split(value);
      if (!in_datetime_range(split.seconds)) return {PassStop::out_of_range, i};
      const bool in_run = split.seconds >= begin && split.seconds < end;
      misses = in_run ? 0 : misses + 1;
      if (!in_run) {
        Run run;
        if (!search.find(utc, split.seconds, &type, &run) &&
            !search.find_by_rule(zone, split.seconds, &type, &run)) {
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
      i += writer.blocks(i, instants + i, (limit - i) / block_length, bounds, shift, offset);
      blocks_from = i + block_length;
    }
  }
  return {};
}

// The listed transitions' searches of a pass on the wall side: both folds'
// readings of a wall time within both wall-clock lists, where they ascend
// and clear of a broken tail, with the run that reads alike.
template <typename Index>
class WallSearch {
 public:
  WallSearch(const ZoneObject* zone, ListedTypes<Index> listed, size_t count)
      : listed_(listed),
        n_(zone->transition_count),
        ready_(n_ > 0 && zone->walls_ascend),
        lists_{zone->transitions_wall[0], zone->transitions_wall[1]},
        fold0_(lists_[0], n_, ready_ && count >= ListedIndex::buckets_from_length) {
    if (!ready_) return;
    first_ = std::max(lists_[0][0], lists_[1][0]);
    last_ = std::min(lists_[0][n_ - 1], lists_[1][n_ - 1]);
    if (zone->rule_breaks_last) {
      last_ = std::min(last_, zone->transitions_utc[n_ - 1] - tail_window);
    }
    // The widest move of the clock at a transition: worth finding where the
    // array is long and the list no longer than it.
    if (count >= ListedIndex::buckets_from_length && n_ <= count) {
      uint64_t reach = 0;
      for (size_t k = 0; k < n_; ++k) {
        const int64_t a = lists_[0][k];
        const int64_t b = lists_[1][k];
        const auto wide = [](int64_t high, int64_t low) {
          return static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
        };
        reach = std::max(reach, a > b ? wide(a, b) : wide(b, a));
      }
      reach_ = reach;
    }
  }

  // false when `wall` lies outside either list, for the wall-side
  // resolution to answer.
  [[gnu::always_inline]] bool find(int64_t wall, WallReading* reading, Run* run) {
    if (wall < first_ || wall > last_) return false;
    const int64_t* earlier = lists_[0];
    const int64_t* later = lists_[1];
    const size_t i = fold0_.find(wall);
    // Farther from both neighbours than any transition moves the clock, a
    // wall time reads alike on both folds, with no look at fold 1's list
    // (differences in unsigned arithmetic, exact for any entries).
    if (i + 1 < n_ &&
        static_cast<uint64_t>(wall) - static_cast<uint64_t>(earlier[i]) >= reach_ &&
        static_cast<uint64_t>(earlier[i + 1]) - static_cast<uint64_t>(wall) > reach_) {
      const TimeType* type = listed_.at(i);
      *reading = {type, type};
      *run = {wall - static_cast<int64_t>(static_cast<uint64_t>(wall) -
                                          static_cast<uint64_t>(earlier[i]) - reach_),
              wall + static_cast<int64_t>(static_cast<uint64_t>(earlier[i + 1]) -
                                          static_cast<uint64_t>(wall) - reach_)};
      return true;
    }
    // Where both lists ascend, fold 1's entry lies a step or two from fold
    // 0's: one search of an index serves both.
    const size_t j = gallop_from(later, n_, i, wall);
    *reading = {listed_.at(i), listed_.at(j)};
    *run = {std::max(earlier[i], later[j]),
            std::min(i + 1 < n_ ? earlier[i + 1] : earlier[i] + 1,
                     j + 1 < n_ ? later[j + 1] : later[j] + 1)};
    return true;
  }

 private:
  ListedTypes<Index> listed_;
  size_t n_;
  bool ready_;
  int64_t first_ = 1;
  int64_t last_ = 0;  // empty unless ready
  // How far the clock moves at a transition, at most; UINT64_MAX: unknown.
  uint64_t reach_ = UINT64_MAX;
  const int64_t* lists_[2];
  ListedIndex fold0_;
};

// The instant of wall time `value` (whole seconds `wall`) that reads as
// `reading`, under the options: done, or why not.
template <int64_t per_second>
[[gnu::always_inline]] inline PassStop::Kind wall_instant(const ZoneObject* zone, int64_t value, int64_t wall,
                            const WallReading& reading, Choice ambiguous,
                            Choice nonexistent, int64_t* out) {
  // The offset the chosen reading subtracts; the value keeps its fraction
  // of a second, and is moved as a whole so that no step overflows.
  int64_t offset = reading.earlier->utcoffset_seconds;
  const int64_t later_offset = reading.later->utcoffset_seconds;
  // Most wall times read once.
  const Choice choice = offset == later_offset ? Choice::earlier
                        : reading.repeated()   ? ambiguous
                        : reading.skipped() ? nonexistent
                                            : Choice::earlier;
  switch (choice) {
    case Choice::raise:
      return PassStop::wall_refused;
    case Choice::missing:
      *out = missing_timestamp;
      return PassStop::done;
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
      if (__builtin_mul_overflow(after_gap, per_second, out) ||
          __builtin_sub_overflow(*out, back, out) || *out == missing_timestamp) {
        return PassStop::out_of_range;
      }
      return PassStop::done;
    }
  }
  if (__builtin_sub_overflow(value, offset * per_second, out) ||
      *out == missing_timestamp) {
    return PassStop::out_of_range;
  }
  return PassStop::done;
}

template <int64_t per_second, typename Index>
PassStop wall_pass(const ZoneObject* zone, ListedTypes<Index> listed,
                   const int64_t* walls, int64_t* out, size_t count, Choice ambiguous,
                   Choice nonexistent, Checkpoint checkpoint) {
  ArrayPass pass;
  WallSearch<Index> search(zone, listed, count);
  int64_t begin = 1;
  int64_t end = 0;
  WallReading reading{};
  UnitBounds bounds;
  bool bounds_ready = false;
  size_t blocks_from = 0;
  LazyIndex index;
  unsigned misses = 0;
  size_t i = 0;
  while (i < count) {
    if (i && !checkpoint.reached()) return {PassStop::interrupted, i};
    const size_t limit = std::min(count, i + checkpoint_interval);
    while (i < limit) {
      if (misses >= misses_for_index) {
        const OffsetBuckets* offsets = index.get(count - i, [&](OffsetBuckets* table) {
          return build_wall_index(zone, &pass, table);
        });
        if (offsets) {
          const size_t stop = std::min(limit, i + index_stretch);
          i = by_index<per_second, -1>(*offsets, walls, i, stop,
                                      [&](size_t k, int64_t value, int32_t offset) {
                                        out[k] = value + int64_t{offset} * per_second;
                                      });
          misses = i == stop ? 0 : misses_for_index - 1;
          if (i == limit) break;
        } else {
          misses = 0;
        }
      }
      const int64_t value = walls[i];
      if (value == missing_timestamp) {
        out[i++] = value;
        continue;
      }
      const Split<per_second> split(value);
      const int64_t wall = split.seconds;
      if (!in_datetime_range(wall)) return {PassStop::out_of_range, i};
      const bool in_run = wall >= begin && wall < end;
      misses = in_run ? 0 : misses + 1;
      if (!in_run) {
        Run run;
        if (!search.find(wall, &reading, &run)) {
          const auto year = static_cast<int32_t>(year_of_timestamp(wall));
          reading = read_wall(zone, wall, year, &run, &pass);
        }
        begin = run.begin;
        end = run.end;
        bounds_ready = false;
      } else if (i >= blocks_from && !reading.repeated() && !reading.skipped()) {
        // Two in a row in one run whose wall times each read once: the
        // input is likely sorted.
        const int64_t shift = -reading.earlier->utcoffset_seconds * per_second;
        if (!bounds_ready) {
          bounds = unit_bounds<per_second>(begin, end, shift);
          bounds_ready = true;
        }
        const size_t from = i;
        i += shift_blocks(walls + i, out + i, (limit - i) / block_length, bounds.low,
                          bounds.high, shift);
        blocks_from = i + block_length;
        if (i != from) continue;
      }
      const PassStop::Kind kind = wall_instant<per_second>(
          zone, value, wall, reading, ambiguous, nonexistent, &out[i]);
      if (kind == PassStop::wall_refused) {
        const auto micro = static_cast<int32_t>(split.rest * 1000000 / per_second);
        return {PassStop::wall_refused, i, wall, micro, reading};
      }
      if (kind != PassStop::done) return {kind, i};
      ++i;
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
                         int32_t* out, size_t count, Unit unit, Checkpoint checkpoint) {
  return with_listed_types(zone, [&]<typename Index>(ListedTypes<Index> listed) {
    return by_unit(unit, [&]<int64_t per_second>() {
      return instant_pass<per_second>(zone, listed, instants, count,
                                      OffsetWriter{out}, checkpoint);
    });
  });
}

PassStop to_local_pass(const ZoneObject* zone, const int64_t* instants, int64_t* out,
                       size_t count, Unit unit, Checkpoint checkpoint) {
  return with_listed_types(zone, [&]<typename Index>(ListedTypes<Index> listed) {
    return by_unit(unit, [&]<int64_t per_second>() {
      return instant_pass<per_second>(zone, listed, instants, count,
                                      ShiftWriter<per_second>{out}, checkpoint);
    });
  });
}

PassStop to_utc_pass(const ZoneObject* zone, const int64_t* walls, int64_t* out,
                     size_t count, Unit unit, Choice ambiguous, Choice nonexistent,
                     Checkpoint checkpoint) {
  return with_listed_types(zone, [&]<typename Index>(ListedTypes<Index> listed) {
    return by_unit(unit, [&]<int64_t per_second>() {
      return wall_pass<per_second>(zone, listed, walls, out, count, ambiguous,
                                   nonexistent, checkpoint);
    });
  });
}

}  // namespace horavik
