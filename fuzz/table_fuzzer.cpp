// libFuzzer target for the interpreter-free table arithmetic: the input is
// read as the arrays a TZif file gives (transition times, type indices, UTC
// offsets, DST flags), checked as the table builder checks them, and every
// accepted set goes through the DST share inference, the stored type indices
// and the wall-clock lists, whose results are checked against what the
// lookups and the zone's memo rely on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "zone/dst_shares.hpp"
#include "zone/memo_words.hpp"
#include "zone/table_arrays.hpp"
#include "zone/type_indices.hpp"

using namespace horavik;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "table_fuzzer: broken invariant: %s\n", what);
  __builtin_trap();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Reads fixed-size little-endian numbers off the input; zero once it is used
// up, so that every input decodes to something.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T take() {
    T value{};
    const size_t count = sizeof(T) < size_ ? sizeof(T) : size_;
    std::memcpy(&value, data_, count);
    data_ += count;
    size_ -= count;
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Mostly realistic numbers, now and then any 64-bit time, which the
// clamping must bring within the bounds. A step past the largest time gives
// it again, which the ascending check refuses.
int64_t draw_time(Reader& in, int64_t previous) {
  const uint8_t form = in.take<uint8_t>();
  int64_t step = 0;
  if (form < 200) {
    step = 1 + in.take<uint32_t>() % (400 * 86400);
  } else if (form < 240) {
    step = 1 + in.take<uint8_t>();
  } else {
    return in.take<int64_t>();
  }
  int64_t next = 0;
  return __builtin_add_overflow(previous, step, &next) ? previous : next;
}

// Names of both forms: with a stem that standard and daylight names share,
// and without. fuzz/make_table_corpus.py lists the same names.
constexpr const char* names[] = {"EST", "EDT", "GMT",  "BST", "BDST", "IST",
                                 "CET", "CEST", "CEMT", "WET", "WEST", "WEMT",
                                 "+03", "MSK",  "T",    ""};

int64_t draw_offset(Reader& in) {
  const uint8_t form = in.take<uint8_t>();
  if (form < 240) return int64_t{in.take<int32_t>()} % (26 * 3600);
  return in.take<int64_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  size_t n = in.take<uint8_t>() % 64;
  const size_t m = in.take<uint8_t>() % 16;
  std::vector<int64_t> utc(n);
  std::vector<size_t> indices(n);
  std::vector<int64_t> offsets(m);
  std::vector<uint8_t> is_dst(m);

  // The table builder's checks, in its order; a set that fails one is
  // refused there and goes no further here either.
  int64_t previous = -(int64_t{1} << 34);
  for (size_t i = 0; i < n; ++i) {
    utc[i] = draw_time(in, previous);
    if (i > 0 && utc[i] <= utc[i - 1]) return 0;
    previous = utc[i];
    indices[i] = in.take<uint8_t>();
    if (indices[i] >= m) return 0;
  }
  // Times beyond the bounds are clamped; a time within them stays as it was.
  const std::vector<int64_t> drawn = utc;
  const std::vector<size_t> drawn_indices = indices;
  n = clamp_transition_times(utc.data(), indices.data(), n);
  require(n <= drawn.size() && (n > 0) == !drawn.empty(), "clamped count");
  utc.resize(n);
  indices.resize(n);
  for (size_t i = 0; i < n; ++i) {
    require(transition_time_in_range(utc[i]), "clamped time out of range");
    require(i == 0 || utc[i] > utc[i - 1], "clamped times ascend");
  }
  for (size_t i = 0; i < drawn.size(); ++i) {
    if (drawn[i] <= -max_transition_time || drawn[i] >= max_transition_time) continue;
    const auto kept = std::find(utc.begin(), utc.end(), drawn[i]);
    require(kept != utc.end() && indices[static_cast<size_t>(kept - utc.begin())] ==
                                     drawn_indices[i],
            "a time within the bounds kept with its type");
  }
  for (size_t k = 0; k < m; ++k) {
    offsets[k] = draw_offset(in);
    if (!utc_offset_in_range(offsets[k])) return 0;
    is_dst[k] = in.take<uint8_t>() & 1;
  }

  std::vector<TypeFacts> facts(m);
  for (size_t k = 0; k < m; ++k) {
    const char* name = names[in.take<uint8_t>() % std::size(names)];
    facts[k] = TypeFacts{offsets[k], name, std::strlen(name), is_dst[k]};
  }
  OuterStandard outer{};
  outer.has_before = in.take<uint8_t>() & 1;
  outer.has_after = in.take<uint8_t>() & 1;
  if (outer.has_before) outer.before = draw_offset(in);
  if (outer.has_after) outer.after = draw_offset(in);
  if (!utc_offset_in_range(outer.before) || !utc_offset_in_range(outer.after)) {
    return 0;
  }

  const std::vector<size_t> original = indices;
  SplitTypes split;
  require(infer_dst_shares(indices.data(), n, facts.data(), m, outer, &split),
          "out of memory");
  require(split.count() >= m && split.count() <= m + n, "split type count");
  for (size_t k = 0; k < split.count(); ++k) {
    const size_t source = split.source(k);
    require(source < m && (k >= m || source == k), "split type source");
    // A DST type always gets a share; a standard type never does.
    require((split.share(k) != 0) == (is_dst[source] != 0), "DST share of a type");
    // datetime takes a dst() strictly inside a day.
    require(split.share(k) > -86400 && split.share(k) < 86400, "DST share out of range");
  }
  for (size_t i = 0; i < n; ++i) {
    require(indices[i] < split.count(), "renumbered index");
    require(split.source(indices[i]) == original[i], "period keeps its type");
  }
  // Every width that numbers the types keeps every index.
  const uint8_t narrowest = type_index_width(split.count());
  require(narrowest == 1, "type index width");
  for (const uint8_t width : {uint8_t{1}, uint8_t{2}, uint8_t{4}}) {
    std::vector<uint32_t> stored(n + 1);
    store_type_indices(indices.data(), n, width, stored.data());
    for (size_t i = 0; i < n; ++i) {
      require(type_index_at(stored.data(), width, i) == indices[i], "stored index");
    }
  }
  if (m == 0) return 0;

  const size_t before_first = type_before_first_index(is_dst.data(), m);
  require(before_first < m, "type before the first transition");
  require(!is_dst[before_first] ||
              std::memchr(is_dst.data(), 0, m) == nullptr,
          "a DST type before the first transition although a standard one exists");

  std::vector<int64_t> fold0(n), fold1(n);
  int64_t* wall[2] = {fold0.data(), fold1.data()};
  build_wall_transitions(original.data(), utc.data(), n, offsets.data(),
                         offsets[before_first], wall);
  for (size_t i = 0; i < n; ++i) {
    const int64_t before = i ? offsets[original[i - 1]] : offsets[before_first];
    const int64_t after = offsets[original[i]];
    // Fold 1 marks where the change begins on the wall clock, fold 0 where
    // it ends: the span between them is the gap or the repeated interval.
    require(wall[1][i] <= wall[0][i], "fold 1 after fold 0");
    require(wall[0][i] - wall[1][i] == (after > before ? after - before : before - after),
            "wall span is not the offset change");
    require(wall[1][i] - utc[i] == (after < before ? after : before),
            "fold 1 reading is not the smaller offset");
  }

  // A remembered slot answers only where a bisection would, on ascending
  // lists; UTC transitions always ascend.
  const int64_t* const lists[2] = {fold0.data(), fold1.data()};
  const bool ascend = wall_lists_ascend(lists, n);
  require(ascend == (std::is_sorted(fold0.begin(), fold0.end()) &&
                     std::is_sorted(fold1.begin(), fold1.end())),
          "wall lists ascend");
  for (const int64_t* list : {utc.data(), ascend ? fold0.data() : utc.data()}) {
    const int64_t t = n ? list[in.take<uint8_t>() % n] + in.take<int8_t>() : 0;
    const auto found =
        static_cast<size_t>(std::upper_bound(list, list + n, t) - list);
    const size_t other = in.take<uint8_t>() % (n + 2);
    require(slot_holds(list, n, found, t) == (found < n), "slot of a bisection");
    require(other == found || !slot_holds(list, n, other, t), "slot of another time");
  }

  // A rule year's word gives back the times it took, or is refused.
  RuleYearMemo year_times{static_cast<int32_t>(in.take<uint16_t>() % 10001),
                          int64_t{in.take<int32_t>()}, int64_t{in.take<int32_t>()}};
  const int64_t new_year = int64_t{in.take<int32_t>()} * 64;
  const uint64_t word = rule_year_word(year_times, new_year);
  if (word) {
    const RuleYearMemo back = rule_year_times(word, new_year);
    require(rule_word_of_year(word, year_times.year) && back.year == year_times.year &&
                back.start == year_times.start && back.end == year_times.end,
            "rule year word");
  }
  require(year_times.year < 1 || !rule_word_of_year(0, year_times.year),
          "word 0 names a year");
  return 0;
}
