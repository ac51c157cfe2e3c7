// The daylight-saving share of every period of a zone, free of the
// interpreter so that it can be tested and fuzzed alone.
//
// A TZif file says of each period only its total offset and whether it is
// daylight-saving time; the standard offset under a DST period, and with it
// the share, is inferred from the periods around it. Types whose periods
// need different shares are split, so that each type has one share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace horavik {

// The share dst() reports for daylight-saving time `share` seconds off
// standard time. datetime refuses a day or more either way; only crafted
// data comes near that, and an hour in the same direction stands in for it.
constexpr int64_t reportable_share(int64_t share) {
  constexpr int64_t day = 86400;
  if (share > -day && share < day) return share;
  return share < 0 ? -3600 : 3600;
}

// What the inference reads of one time type.
struct TypeFacts {
  int64_t offset;
  const char* abbreviation;  // not NUL-terminated
  size_t abbreviation_size;
  uint8_t is_dst;
};

// Standard offsets known from outside the listed periods: of the type in
// force before the first transition, and of the rule after the last one.
struct OuterStandard {
  int64_t before;
  int64_t after;
  bool has_before;
  bool has_after;
};

// The time types after the split: type k keeps its number, and the new
// ones follow the original `type_count`.
class SplitTypes {
 public:
  SplitTypes() = default;
  SplitTypes(const SplitTypes&) = delete;
  SplitTypes& operator=(const SplitTypes&) = delete;
  ~SplitTypes() {
    std::free(source_);
    std::free(shares_);
  }
  size_t count() const { return count_; }
  // The original type that type `k` copies.
  size_t source(size_t k) const { return source_[k]; }
  // The daylight-saving share of type `k`, in seconds: 0 for standard
  // types, never 0 for daylight-saving ones.
  int64_t share(size_t k) const { return shares_[k]; }

  // Takes the two malloc'd arrays of `count` entries.
  void adopt(size_t count, size_t* source, int64_t* shares) {
    std::free(source_);
    std::free(shares_);
    count_ = count;
    source_ = source;
    shares_ = shares;
  }

 private:
  size_t count_ = 0;
  size_t* source_ = nullptr;
  int64_t* shares_ = nullptr;
};

// Infers the share of each of the `transition_count` periods (period i
// runs from transition i to the next) and splits the types by share,
// rewriting `indices` to the new type numbers. Indices must be below
// `type_count`. Returns false, with `indices` unchanged, when memory runs
// out.
bool infer_dst_shares(size_t* indices, size_t transition_count,
                      const TypeFacts* types, size_t type_count,
                      OuterStandard outer, SplitTypes* out);

}  // namespace horavik
