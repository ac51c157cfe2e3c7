// The building of an offset index: the changes are taken in order, each
// touching the bucket its span starts in and any its span reaches.
#include "query/offset_buckets.hpp"

namespace horavik {

void OffsetBuckets::start(int64_t begin, int64_t end, int32_t first) {
  origin_ = begin;
  span_ = 0;
  filled_ = 0;
  open_ = false;
  current_ = first;
  last_low_ = INT64_MIN;
  last_high_ = INT64_MIN;
  buckets_[bucket_count] = left_to_pass;
  if (end <= begin) return;
  const uint64_t span = static_cast<uint64_t>(end) - static_cast<uint64_t>(begin);
  shift_ = 0;
  while ((span - 1) >> shift_ >= bucket_count) ++shift_;
  // A position within a bucket, and the mark of a bucket with no change
  // past every one, fit 32 bits.
  if (shift_ > 31) return;
  within_mask_ = (uint64_t{1} << shift_) - 1;
  span_ = span;
}

void OffsetBuckets::fill_to(size_t last, int32_t offset) {
  for (size_t b = filled_ + (open_ ? 1 : 0); b < last; ++b) {
    buckets_[b] = {no_change, 0, offset, offset};
  }
  if (last > filled_) {
    filled_ = last;
    open_ = false;
  }
}

void OffsetBuckets::place(uint64_t low, uint64_t high, int32_t before, int32_t after) {
  const size_t first = low >> shift_;
  fill_to(first, before);
  const uint64_t width = uint64_t{1} << shift_;
  const size_t last = (high > low ? high - 1 : low) >> shift_;
  for (size_t b = first; b <= last && b < bucket_count; ++b) {
    const uint64_t bucket_start = uint64_t{b} * width;
    const uint64_t from = std::max(low, bucket_start) - bucket_start;
    const uint64_t to = std::min(high, bucket_start + width) - bucket_start;
    // A bucket that holds a change already is left to the pass.
    if (open_ && b <= filled_) {
      buckets_[b] = left_to_pass;
    } else {
      buckets_[b] = {static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                     b == first ? before : after, after};
    }
    filled_ = std::max(filled_, b);
    open_ = true;
  }
}

bool OffsetBuckets::add(int64_t low, int64_t high, int32_t after) {
  const int32_t before = current_;
  current_ = after;
  if (span_ == 0) return true;
  if (low < last_low_) {
    span_ = 0;
    return false;
  }
  last_low_ = low;
  // A span that reaches into the last one's takes in the rest of it, so
  // that the pass answers their union.
  high = std::max(high, last_high_);
  last_high_ = high;
  if (high < origin_ || (high == origin_ && low < high)) return true;
  const auto from_origin = [this](int64_t ts) {
    return static_cast<uint64_t>(std::max(ts, origin_)) - static_cast<uint64_t>(origin_);
  };
  const uint64_t start = from_origin(low);
  if (start >= span_) return true;
  place(start, std::max(from_origin(high), start), before, after);
  return true;
}

bool OffsetBuckets::finish() {
  if (span_ == 0) return false;
  // The timestamps from the end on, in the last bucket and past it, are
  // the pass's.
  const uint64_t past_buckets = uint64_t{bucket_count} << shift_;
  if (span_ < past_buckets) place(span_, past_buckets, current_, current_);
  fill_to(bucket_count, current_);
  return true;
}

}  // namespace horavik
