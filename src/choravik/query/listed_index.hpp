// Searches of one ascending list of transitions (the UTC list, or a
// wall-clock list that ascends) for the many timestamps of an array pass.
// A long array's search starts from a bucket of an index over the list's
// span, or from the entry the last search found where that lies nearer,
// and gallops (steps of 1, 2, 4 ... then a bisection): a bucket and a step
// or two for input in no order, O(log d) for a move of d entries in sorted
// input, and never a walk over the transitions between two elements. A
// short array's search gallops over an entry or two from the last found,
// or bisects the whole list, whose upper levels stay in cache from one
// element to the next. Free of the interpreter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace horavik {

// Index of the last entry of the ascending `list` (n > 0) at or before `ts`,
// given list[0] <= ts; among equal entries the last wins. Without branches
// on the data, for timestamps in no order, whose searches a branch predictor
// cannot learn.
inline size_t last_at_or_before_unpredictable(const int64_t* list, size_t n,
                                              int64_t ts) {
  const int64_t* base = list;
  size_t length = n;
  while (length > 1) {
    const size_t half = length / 2;
    base = base[half] <= ts ? base + half : base;
    length -= half;
  }
  return static_cast<size_t>(base - list);
}

// The same from entry `from` on, given list[from] <= ts: steps that double
// until one passes `ts`, then a bisection of the last step; after
// `doublings` steps, a bisection of the whole list.
inline constexpr unsigned any_gallop = 64;
template <unsigned doublings = any_gallop>
[[gnu::always_inline]] inline size_t gallop_forward(const int64_t* list, size_t n,
                                                    size_t from, int64_t ts) {
  size_t low = from;
  size_t step = 1;
  for (unsigned k = 0; step < n - low && list[low + step] <= ts; ++k) {
    if (k == doublings) return last_at_or_before_unpredictable(list, n, ts);
    low += step;
    step *= 2;
  }
  // list[low] <= ts < list[low + step], or the end comes first.
  return low + last_at_or_before_unpredictable(list + low, std::min(step, n - low), ts);
}

// The same given list[0] <= ts < list[from]: steps back that double.
[[gnu::always_inline]] inline size_t gallop_backward(const int64_t* list, size_t from,
                                                     int64_t ts) {
  size_t high = from;
  size_t step = 1;
  while (step <= high && list[high - step] > ts) {
    high -= step;
    step *= 2;
  }
  const size_t low = step <= high ? high - step : 0;
  return low + last_at_or_before_unpredictable(list + low, high - low, ts);
}

// The same near entry `near`, a step or two away.
[[gnu::always_inline]] inline size_t gallop_from(const int64_t* list, size_t n,
                                                 size_t near, int64_t ts) {
  return list[near] <= ts ? gallop_forward(list, n, near, ts)
                          : gallop_backward(list, near, ts);
}

class ListedIndex {
 public:
  static constexpr size_t bucket_count = 4096;
  // Arrays this long gain from the buckets; shorter ones search from the
  // last entry found alone.
  static constexpr size_t buckets_from_length = 4 * bucket_count;
  // Without buckets, a move of an entry or two gallops, within the cache
  // line that the last search brought in; a longer one takes the bisection
  // of the whole list, as a probe farther on would cost a miss of its own.
  static constexpr unsigned short_gallop = 1;

  // An index over `list` (n > 0 ascending entries), with buckets when
  // `with_buckets` is set and the list is long enough to gain from them.
  ListedIndex(const int64_t* list, size_t n, bool with_buckets) : list_(list), n_(n) {
    if (with_buckets && n >= 16 && n < holds_transition) build();
  }

  // Index of the last entry at or before `ts`, for list[0] <= ts <= list[n-1].
  // Always inline (the compiler would not inline it on its own), so that a
  // pass over an array in no order runs it with no call.
  [[gnu::always_inline]] size_t find(int64_t ts) {
    const int64_t* list = list_;
    const size_t n = n_;
    const size_t hint = hint_;
    if (!ready_) {
      // The last entry found is where sorted input goes on from; a long
      // move takes a bisection of the whole list instead, whose upper
      // levels the earlier searches left in cache.
      hint_ = list[hint] <= ts ? gallop_forward<short_gallop>(list, n, hint, ts)
                               : last_at_or_before_unpredictable(list, hint + 1, ts);
      return hint_;
    }
    const uint32_t entry = first_[static_cast<uint64_t>(ts - origin_) >> shift_];
    size_t index = entry & ~holds_transition;
    if (entry & holds_transition) {
      // A bucket mostly holds one transition: two steps without branches,
      // then, rarely, a gallop over the rest, from the last entry found
      // where it lies nearer, as for sorted input.
      for (int step = 0; step < 2; ++step) {
        const size_t next = std::min(index + 1, n - 1);
        index += static_cast<size_t>(list[next] <= ts) & static_cast<size_t>(next > index);
      }
      if (index + 1 < n && list[index + 1] <= ts) {
        if (hint > index && list[hint] <= ts) index = hint;
        index = gallop_forward(list, n, index, ts);
        hint_ = index;
      }
    }
    return index;
  }

 private:
  // Each bucket's entry: the last transition at or before its start, found
  // by galloping from the previous bucket's, so that building costs
  // O(buckets * log(T / buckets)) however many transitions the list holds.
  void build() {
    const int64_t* list = list_;
    const size_t n = n_;
    origin_ = list[0];
    const auto span = static_cast<uint64_t>(list[n - 1] - list[0]);
    while ((span >> shift_) >= bucket_count) ++shift_;
    size_t index = 0;
    for (size_t b = 0; b < bucket_count; ++b) {
      const int64_t start = origin_ + static_cast<int64_t>(uint64_t{b} << shift_);
      index = gallop_forward(list, n, index, start);
      // Most buckets hold no transition: their entry is the answer.
      const int64_t next_start = start + (int64_t{1} << shift_);
      const bool holds_one = index + 1 < n && list[index + 1] < next_start;
      first_[b] = static_cast<uint32_t>(index) | (holds_one ? holds_transition : 0);
    }
    ready_ = true;
  }

  // The flag of an entry whose bucket holds a transition after its start.
  static constexpr uint32_t holds_transition = uint32_t{1} << 31;
  const int64_t* list_;
  size_t n_;
  size_t hint_ = 0;
  int64_t origin_ = 0;
  unsigned shift_ = 0;
  bool ready_ = false;
  uint32_t first_[bucket_count];
};

}  // namespace horavik
