// The words in which a zone remembers its last answers (query/zone_memo.hpp
// keeps them), and the checks that make any word safe to read. Free of the
// interpreter, so that the table fuzzer checks them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace horavik {

// A slot among `count` ascending entries of a time scale: slot 0 holds the
// times before the first entry, slot s > 0 those from entry s - 1 up to
// entry s. Past the last entry lies no slot. On ascending entries a time
// lies in exactly the slot that a bisection finds for it, so that any
// remembered slot is either right or refused here.
inline bool slot_holds(const int64_t* list, size_t count, size_t slot, int64_t t) {
  return slot < count && t < list[slot] && (slot == 0 || list[slot - 1] <= t);
}

// A zone's word of a listed slot: slot + 1 in the top 32 bits, so that
// word 0 names none, and the index of the slot's type among the zone's
// types in the low 32. The type travels in the word of its slot, so that a
// word read whole never pairs a slot with another slot's type. 0 when
// either does not fit.
constexpr uint64_t listed_slot_word(size_t slot, size_t type_index) {
  if (slot >= UINT32_MAX || type_index > UINT32_MAX) return 0;
  return static_cast<uint64_t>(slot + 1) << 32 | type_index;
}
// The slot of a word; past every slot for word 0.
constexpr size_t listed_word_slot(uint64_t word) {
  return static_cast<size_t>((word >> 32) - 1);
}
constexpr size_t listed_word_type(uint64_t word) {
  return static_cast<size_t>(word & UINT32_MAX);
}

// The rule's start and end of DST of one year on the wall clock, as
// year_to_timestamp gives them: kept by a pass for the length of one call
// that asks for the same year more than once, or by the zone in a word.
struct RuleYearMemo {
  int32_t year = 0;  // 0: nothing kept yet
  int64_t start = 0;
  int64_t end = 0;
};

// A zone's word of a RuleYearMemo: the year in the top 14 bits, then each
// time as seconds after the year's first second in 25 bits (a year has
// fewer than 2**25 seconds). Word 0 names no year.

inline constexpr unsigned rule_time_bits = 25;
inline constexpr uint64_t rule_time_mask = (uint64_t{1} << rule_time_bits) - 1;

// The word of `times`, whose year begins at `new_year`; 0 when the times do
// not both lie in that year, which a rule that keeps to its year ensures.
constexpr uint64_t rule_year_word(const RuleYearMemo& times, int64_t new_year) {
  const int64_t start = times.start - new_year;
  const int64_t end = times.end - new_year;
  const auto in_year = [](int64_t t) {
    return t >= 0 && static_cast<uint64_t>(t) <= rule_time_mask;
  };
  if (times.year < 1 || times.year > 9999 || !in_year(start) || !in_year(end)) {
    return 0;
  }
  return static_cast<uint64_t>(times.year) << (2 * rule_time_bits) |
         static_cast<uint64_t>(start) << rule_time_bits | static_cast<uint64_t>(end);
}

// Whether `word` holds the times of `year`, 1 to 9999.
constexpr bool rule_word_of_year(uint64_t word, int32_t year) {
  return word >> (2 * rule_time_bits) == static_cast<uint64_t>(year);
}

// The times a word of the year beginning at `new_year` holds.
constexpr RuleYearMemo rule_year_times(uint64_t word, int64_t new_year) {
  return {static_cast<int32_t>(word >> (2 * rule_time_bits)),
          new_year + static_cast<int64_t>(word >> rule_time_bits & rule_time_mask),
          new_year + static_cast<int64_t>(word & rule_time_mask)};
}

}  // namespace horavik
