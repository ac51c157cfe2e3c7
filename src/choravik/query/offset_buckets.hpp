// An index from time to UTC offset for array passes over input in no
// order: a small table by time bucket, each bucket holding the offsets
// before and after its one change at most, so that an element is answered
// in one step with no search and no branch on the data. Built for one pass, on
// either time scale: on the UTC side a change is a transition's instant, on
// the wall side the span of wall times it skips or repeats, which the table
// leaves to the pass's own search. Free of the interpreter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace horavik {

class OffsetBuckets {
 public:
  static constexpr size_t bucket_count = 4096;

  // Starts a table over the timestamps [begin, end) of one scale, where
  // `first` is the offset in force at `begin` and before it; changes follow
  // in ascending order of `low`.
  void start(int64_t begin, int64_t end, int32_t first);
  // A change to offset `after`, the timestamps [low, high) between left to
  // the pass (none for low == high). Changes before `begin` move the
  // offset; those from `end` on are dropped. false when the table cannot
  // hold the zone (too many distinct offsets).
  bool add(int64_t low, int64_t high, int32_t after);
  // Fills the buckets from the last change to the end: false where the
  // table covers nothing.
  bool finish();

  // The offset at `ts` (whole seconds), or false where the table leaves
  // the answer to the pass: outside [begin, end), in a bucket of two or more
  // changes, or within a change's span.
  [[gnu::always_inline]] bool find(int64_t ts, int32_t* offset) const {
    return find_past_origin(static_cast<uint64_t>(ts) - static_cast<uint64_t>(origin_),
                            offset);
  }
  // The same at `from_origin` seconds past the first covered (a wrapped
  // difference, so that any timestamp before it lies past the end).
  [[gnu::always_inline]] bool find_past_origin(uint64_t from_origin,
                                               int32_t* offset) const {
    const Bucket& bucket =
        buckets_[std::min(from_origin >> shift_, uint64_t{bucket_count})];
    const auto within = static_cast<uint32_t>(from_origin & within_mask_);
    const bool past = within >= uint64_t{bucket.from} + bucket.width;
    *offset = past ? bucket.after : bucket.before;
    return within - bucket.from >= bucket.width;
  }
  int64_t origin() const { return origin_; }

 private:
  // A bucket's one change: [from, from + width) seconds into the bucket,
  // with the offsets before and after it. A bucket with none has `from`
  // past its end; one left to the pass whole, a change over all of it.
  struct Bucket {
    uint32_t from;
    uint32_t width;
    int32_t before;
    int32_t after;
  };
  static constexpr uint32_t no_change = UINT32_MAX;
  static constexpr Bucket left_to_pass = {0, UINT32_MAX, 0, 0};

  // Buckets up to `last` (excluded) not yet filled read `offset` throughout.
  void fill_to(size_t last, int32_t offset);
  // Marks the buckets a change's span [low, high) meets (seconds from the
  // origin, low within the span).
  void place(uint64_t low, uint64_t high, int32_t before, int32_t after);

  int64_t origin_ = 0;
  uint64_t span_ = 0;  // nothing covered until built
  unsigned shift_ = 0;
  uint64_t within_mask_ = 0;
  // Buckets before `filled_` hold their answer; the one at `filled_` may
  // hold a change already when `open_` is set.
  size_t filled_ = 0;
  bool open_ = false;
  int32_t current_ = 0;
  int64_t last_low_ = INT64_MIN;
  int64_t last_high_ = INT64_MIN;
  // Past the last bucket, one for every timestamp past them.
  Bucket buckets_[bucket_count + 1];
};

}  // namespace horavik
