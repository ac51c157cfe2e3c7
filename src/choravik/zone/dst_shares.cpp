// How the standard offset under each daylight-saving period is chosen.
//
// A run of adjacent DST periods sits between two standard periods (or the
// ends of the data). Usually both sides have the same standard offset and
// it holds under the whole run. Where they differ, the zone's standard
// offset changed somewhere in the run, and where it changed is told by:
// - the share the same type (offset and abbreviation) has where nothing is
//   in doubt, in a single DST period between two equal standard periods;
// - the abbreviations: the standard and daylight names of one zone line
//   share a stem ("WET", "WEST", "WEMT"; "CET", "CEST");
// - shares come in whole minutes of five, up to three hours: the odd ones
//   are local mean times, the huge ones a jump across the date line;
// - a share is never zero nor a day or more, and the standard offset
//   changes rarely.
// Each period gets a cost per candidate standard offset, each change of the
// offset a cost, and the cheapest sequence over the run wins; among equal
// ones, the offset changes as early as it can.

#include "zone/dst_shares.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "text_slice.hpp"

namespace horavik {
namespace {

constexpr int64_t default_share = 3600;
constexpr int64_t max_likely_share = 3 * 3600;
// The costs, in the order of their weight.
constexpr int64_t cost_zero_share = 1000;
constexpr int64_t cost_change = 5;
constexpr int64_t cost_unlikely_share = 3;
constexpr int64_t cost_other_standard = 2;
constexpr int64_t cost_stem_standard = 1;
// Real runs have two or three candidates; the bound keeps hostile data from
// costing more than a constant per period.
constexpr size_t max_candidates = 16;

// A zeroed array from the C allocator, freed with the scope.
template <typename T>
class Scratch {
 public:
  explicit Scratch(size_t count)
      : data_(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)))) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(data_); }
  T* get() const { return data_; }
  T* release() {
    T* data = data_;
    data_ = nullptr;
    return data;
  }
  T& operator[](size_t i) const { return data_[i]; }
  bool reset(size_t count) {
    std::free(data_);
    data_ = static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
    return data_ != nullptr;
  }

 private:
  T* data_;
};

std::string_view name_of(const TypeFacts& type) {
  return {type.abbreviation, type.abbreviation_size};
}

// The stem that "XX%sT" names share: the letters before an optional S, D,
// M, W, P or DD and the final T ("CE" of "CET", "CEST" and "CEMT"); empty
// for names of another form, such as "+03" or "MSK".
std::string_view stem_of(std::string_view name) {
  if (name.size() < 2 || name.back() != 'T') return {};
  for (const char c : name) {
    if (c < 'A' || c > 'Z') return {};
  }
  for (size_t size = 1; size < name.size(); ++size) {
    const std::string_view middle = text_slice(name, size, name.size() - 1 - size);
    if (middle.empty() || middle == "S" || middle == "D" || middle == "M" ||
        middle == "W" || middle == "P" || middle == "DD") {
      return text_slice(name, 0, size);
    }
  }
  return {};
}

// How often a kind of type was seen with one share where nothing was in
// doubt. A kind has one such share in real data; shares beyond the slots
// are not counted.
struct Tally {
  int64_t share;
  size_t count;
};
constexpr size_t tally_slots = 4;

// What the inference learns of each time type.
struct TypeState {
  // The first type of the same offset and abbreviation: the file may list
  // such types apart for their indicators, but they are one kind.
  size_t kind;
  // The standard types of the same stem: a range of the stem order.
  size_t stem_begin;
  size_t stem_end;
  Tally tallies[tally_slots];  // of the kind, on its first type
  int64_t evidence;            // the kind's most frequent undoubted share
  int64_t share;               // the share of the type's periods so far
  uint8_t has_evidence;
  uint8_t placed;
};

class Inference {
 public:
  Inference(const size_t* indices, size_t n, const TypeFacts* types, size_t m,
            OuterStandard outer)
      : indices_(indices), n_(n), types_(types), m_(m), outer_(outer),
        state_(m), stem_order_(m), shares_(n), runs_(n / 2 + 1), back_(0) {}

  // Infers the share of each period; false when memory ran out.
  bool run() {
    if (!state_.get() || !stem_order_.get() || !shares_.get() || !runs_.get() ||
        !find_kinds()) {
      return false;
    }
    find_stem_standards();
    const size_t longest = place_plain_runs();
    settle_evidence();
    if (!back_.reset(longest * max_candidates)) return false;
    for (size_t r = 0; r < run_count_; ++r) {
      choose_standards(runs_[r].start, runs_[r].end);
    }
    return true;
  }

  // The share of period `i`: 0 for standard time.
  int64_t period_share(size_t i) const { return dst(i) ? shares_[i] : 0; }

  // Whether some type needs more than one share.
  bool needs_split() const { return needs_split_; }

  // The one share of type `k`, when no type needs more than one.
  int64_t type_share(size_t k) const {
    const TypeState& state = state_[k];
    if (state.placed || !types_[k].is_dst) return state.share;
    const TypeState& kind = state_[state.kind];
    return kind.has_evidence ? kind.evidence : default_share;
  }

 private:
  struct Side {
    int64_t offset;
    bool known;
  };
  struct Run {
    size_t start;
    size_t end;
  };

  const TypeFacts& type(size_t i) const { return types_[indices_[i]]; }
  int64_t offset(size_t i) const { return type(i).offset; }
  bool dst(size_t i) const { return type(i).is_dst != 0; }
  const TypeState& kind_of(size_t i) const {
    return state_[state_[indices_[i]].kind];
  }

  Side before(size_t start) const {
    if (start > 0) return {offset(start - 1), true};
    return {outer_.before, outer_.has_before};
  }
  Side after(size_t end) const {
    if (end < n_) return {offset(end), true};
    return {outer_.after, outer_.has_after};
  }

  bool find_kinds() {
    Scratch<size_t> sorted(m_);
    if (!sorted.get()) return false;
    size_t* order = sorted.get();
    for (size_t k = 0; k < m_; ++k) order[k] = k;
    auto same = [this](size_t a, size_t b) {
      return types_[a].offset == types_[b].offset &&
             name_of(types_[a]) == name_of(types_[b]);
    };
    std::sort(order, order + m_, [this](size_t a, size_t b) {
      const TypeFacts& x = types_[a];
      const TypeFacts& y = types_[b];
      if (x.offset != y.offset) return x.offset < y.offset;
      if (name_of(x) != name_of(y)) return name_of(x) < name_of(y);
      return a < b;
    });
    for (size_t j = 0; j < m_; ++j) {
      const size_t k = order[j];
      state_[k].kind = j > 0 && same(order[j - 1], k) ? state_[order[j - 1]].kind : k;
    }
    return true;
  }

  // The standard types that have a stem, ordered by stem and offset; each
  // daylight-saving type's range of those with its own stem.
  void find_stem_standards() {
    size_t count = 0;
    for (size_t k = 0; k < m_; ++k) {
      if (!types_[k].is_dst && !stem_of(name_of(types_[k])).empty()) {
        stem_order_[count++] = k;
      }
    }
    size_t* order = stem_order_.get();
    std::sort(order, order + count, [this](size_t a, size_t b) {
      const std::string_view x = stem_of(name_of(types_[a]));
      const std::string_view y = stem_of(name_of(types_[b]));
      if (x != y) return x < y;
      return types_[a].offset < types_[b].offset;
    });
    for (size_t k = 0; k < m_; ++k) {
      const std::string_view stem = stem_of(name_of(types_[k]));
      if (!types_[k].is_dst || stem.empty()) continue;
      auto below = [this](size_t a, std::string_view s) {
        return stem_of(name_of(types_[a])) < s;
      };
      auto above = [this](std::string_view s, size_t a) {
        return s < stem_of(name_of(types_[a]));
      };
      state_[k].stem_begin = static_cast<size_t>(
          std::lower_bound(order, order + count, stem, below) - order);
      state_[k].stem_end = static_cast<size_t>(
          std::upper_bound(order, order + count, stem, above) - order);
    }
  }

  bool stem_standard(size_t i, int64_t standard) const {
    const TypeState& state = state_[indices_[i]];
    for (size_t j = state.stem_begin; j < state.stem_end; ++j) {
      if (types_[stem_order_[j]].offset == standard) return true;
    }
    return false;
  }

  // Places the share of period `i`, or what stands in for one that cannot
  // be right.
  void place(size_t i, int64_t share) {
    share = share == 0 ? default_share : reportable_share(share);
    shares_[i] = share;
    TypeState& state = state_[indices_[i]];
    if (state.placed && state.share != share) needs_split_ = true;
    state.share = share;
    state.placed = 1;
  }

  // One pass over the periods. A single DST period between two standard
  // periods of one offset is beyond doubt: it is placed at once and counts
  // as evidence for its kind. Any other run of DST periods is kept for
  // choose_standards. Returns the length of the longest run kept.
  size_t place_plain_runs() {
    size_t longest = 0;
    for (size_t i = 0; i < n_; ++i) {
      if (!dst(i)) continue;
      const size_t start = i;
      while (i + 1 < n_ && dst(i + 1)) ++i;
      const Side b = before(start);
      const Side a = after(i + 1);
      if (i == start && b.known && a.known && b.offset == a.offset &&
          offset(i) != b.offset) {
        // Any other standard offset costs two changes, more than any share.
        const int64_t share = offset(i) - b.offset;
        place(i, share);
        if (share == reportable_share(share)) count_evidence(i, share);
        continue;
      }
      runs_[run_count_++] = {start, i + 1};
      longest = std::max(longest, i + 1 - start);
    }
    return longest;
  }

  void count_evidence(size_t i, int64_t share) {
    // Slots fill in the order shares are first seen.
    Tally* slots = state_[state_[indices_[i]].kind].tallies;
    for (size_t j = 0; j < tally_slots; ++j) {
      if (slots[j].count == 0) slots[j].share = share;
      if (slots[j].share == share) {
        ++slots[j].count;
        return;
      }
    }
  }

  // Each kind takes its most frequent undoubted share, the one seen first
  // among equally frequent ones.
  void settle_evidence() {
    for (size_t k = 0; k < m_; ++k) {
      TypeState& state = state_[k];
      const Tally* best = state.tallies;
      for (size_t j = 1; j < tally_slots; ++j) {
        if (state.tallies[j].count > best->count) best = &state.tallies[j];
      }
      state.has_evidence = best->count > 0;
      state.evidence = best->share;
    }
  }

  int64_t cost(size_t i, int64_t standard) const {
    const int64_t share = offset(i) - standard;
    if (share == 0 || share != reportable_share(share)) return cost_zero_share;
    const TypeState& kind = kind_of(i);
    if (kind.has_evidence && kind.evidence == share) return 0;
    if (share % 300 != 0 || share > max_likely_share || share < -max_likely_share) {
      return cost_unlikely_share;
    }
    return stem_standard(i, standard) ? cost_stem_standard : cost_other_standard;
  }

  // The candidate standard offsets of a run: both sides first, then what the
  // evidence and the stems suggest, in ascending order.
  size_t gather_candidates(size_t start, size_t end, Side b, Side a,
                           int64_t* out) const {
    size_t count = 0;
    auto add = [&](int64_t value) {
      if (count == max_candidates) return;
      for (size_t j = 0; j < count; ++j) {
        if (out[j] == value) return;
      }
      out[count++] = value;
    };
    if (b.known) add(b.offset);
    if (a.known) add(a.offset);
    const size_t sides = count;
    for (size_t i = start; i < end; ++i) {
      const TypeState& kind = kind_of(i);
      if (kind.has_evidence) add(offset(i) - kind.evidence);
      const TypeState& state = state_[indices_[i]];
      for (size_t j = state.stem_begin; j < state.stem_end; ++j) {
        add(types_[stem_order_[j]].offset);
      }
    }
    std::sort(out + sides, out + count);
    return count;
  }

  void choose_standards(size_t start, size_t end) {
    const Side b = before(start);
    const Side a = after(end);
    int64_t candidates[max_candidates];
    const size_t count = gather_candidates(start, end, b, a, candidates);
    if (count == 0) {
      for (size_t i = start; i < end; ++i) place(i, default_share);
      return;
    }
    int64_t total[max_candidates];
    for (size_t c = 0; c < count; ++c) {
      const bool changes = b.known && candidates[c] != b.offset;
      total[c] = cost(start, candidates[c]) + (changes ? cost_change : 0);
    }
    for (size_t i = start + 1; i < end; ++i) {
      size_t cheapest = 0;
      for (size_t c = 1; c < count; ++c) {
        if (total[c] < total[cheapest]) cheapest = c;
      }
      int64_t next[max_candidates];
      uint8_t* back = &back_[(i - start) * max_candidates];
      for (size_t c = 0; c < count; ++c) {
        // Staying wins ties: the offset has then changed as early as it can.
        const bool stay = total[c] <= total[cheapest] + cost_change;
        back[c] = static_cast<uint8_t>(stay ? c : cheapest);
        next[c] = (stay ? total[c] : total[cheapest] + cost_change) +
                  cost(i, candidates[c]);
      }
      std::memcpy(total, next, sizeof(int64_t) * count);
    }
    size_t chosen = 0;
    int64_t chosen_total = 0;
    for (size_t c = 0; c < count; ++c) {
      const bool changes = a.known && candidates[c] != a.offset;
      const int64_t sum = total[c] + (changes ? cost_change : 0);
      if (c == 0 || sum < chosen_total) {
        chosen = c;
        chosen_total = sum;
      }
    }
    for (size_t i = end; i-- > start;) {
      place(i, offset(i) - candidates[chosen]);
      if (i > start) chosen = back_[(i - start) * max_candidates + chosen];
    }
  }

  const size_t* indices_;
  size_t n_;
  const TypeFacts* types_;
  size_t m_;
  OuterStandard outer_;
  Scratch<TypeState> state_;
  Scratch<size_t> stem_order_;
  Scratch<int64_t> shares_;
  Scratch<Run> runs_;  // the runs left to choose_standards
  size_t run_count_ = 0;
  Scratch<uint8_t> back_;  // per period of a run: each candidate's predecessor
  bool needs_split_ = false;
};

bool split_by_share(size_t* indices, size_t n, size_t m,
                    const Inference& inference, SplitTypes* out);

}  // namespace

bool infer_dst_shares(size_t* indices, size_t n, const TypeFacts* types,
                      size_t m, OuterStandard outer, SplitTypes* out) {
  Inference inference(indices, n, types, m, outer);
  if (!inference.run()) return false;
  if (inference.needs_split()) return split_by_share(indices, n, m, inference, out);
  // Usual: every type has one share, and no number changes.
  Scratch<size_t> source(m);
  Scratch<int64_t> shares(m);
  if (!source.get() || !shares.get()) return false;
  for (size_t k = 0; k < m; ++k) {
    source[k] = k;
    shares[k] = inference.type_share(k);
  }
  out->adopt(m, source.release(), shares.release());
  return true;
}

namespace {

bool split_by_share(size_t* indices, size_t n, size_t m,
                    const Inference& inference, SplitTypes* out) {
  Scratch<size_t> order(n);
  if (!order.get()) return false;

  // Periods by type, share and time: each (type, share) group is one type
  // after the split. The group that comes first in time keeps the number.
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.get(), order.get() + n, [&](size_t a, size_t b) {
    if (indices[a] != indices[b]) return indices[a] < indices[b];
    const int64_t x = inference.period_share(a);
    const int64_t y = inference.period_share(b);
    if (x != y) return x < y;
    return a < b;
  });
  auto group_end = [&](size_t j) {
    size_t end = j + 1;
    while (end < n && indices[order[end]] == indices[order[j]] &&
           inference.period_share(order[end]) == inference.period_share(order[j])) {
      ++end;
    }
    return end;
  };
  size_t count = m;
  for (size_t j = 0; j < n;) {
    const size_t end = group_end(j);
    if (j > 0 && indices[order[j - 1]] == indices[order[j]]) ++count;
    j = end;
  }
  Scratch<size_t> source(count);
  Scratch<int64_t> shares(count);
  Scratch<size_t> renumbered(n);
  if (!source.get() || !shares.get() || !renumbered.get()) return false;
  for (size_t k = 0; k < m; ++k) {
    source[k] = k;
    shares[k] = inference.type_share(k);
  }
  size_t next_new = m;
  for (size_t j = 0; j < n;) {
    // The groups of one type; the earliest first period finds the home.
    const size_t k = indices[order[j]];
    size_t type_end = j;
    size_t home = j;
    while (type_end < n && indices[order[type_end]] == k) {
      if (order[type_end] < order[home]) home = type_end;
      type_end = group_end(type_end);
    }
    for (size_t g = j; g < type_end;) {
      const size_t end = group_end(g);
      const bool is_home = g <= home && home < end;
      const size_t number = is_home ? k : next_new++;
      source[number] = k;
      shares[number] = inference.period_share(order[g]);
      for (size_t p = g; p < end; ++p) renumbered[order[p]] = number;
      g = end;
    }
    j = type_end;
  }
  if (n > 0) std::memcpy(indices, renumbered.get(), sizeof(size_t) * n);
  out->adopt(count, source.release(), shares.release());
  return true;
}

}  // namespace
}  // namespace horavik
