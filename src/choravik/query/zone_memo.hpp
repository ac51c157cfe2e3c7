// What a zone remembers of its last answers, for the next query to try
// first: the slot among the listed transitions that the last reading fell
// in, and the rule's transitions of the last year it read (the words of
// zone/memo_words.hpp). Zones are shared between threads, with or without
// an interpreter lock, so each memo is one word, loaded and stored whole
// (relaxed: it orders nothing) and checked against the zone's immutable
// tables before use: a stale word, or one another thread has just
// replaced, costs a search and never changes an answer.
#pragma once

#include <atomic>

#include "rules/calendar.hpp"
#include "zone/memo_words.hpp"
#include "zone/zone_record.hpp"

namespace horavik {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free,
              "the memos are read without locks");

inline uint64_t load_memo(uint64_t& word) {
  return std::atomic_ref<uint64_t>(word).load(std::memory_order_relaxed);
}
inline void store_memo(uint64_t& word, uint64_t value) {
  std::atomic_ref<uint64_t>(word).store(value, std::memory_order_relaxed);
}

// The listed type at `t` on the ascending scale `list` (the UTC list, or a
// wall-clock list of a zone whose wall lists ascend), when `t` lies in the
// remembered slot; null otherwise.
[[gnu::always_inline]] inline const TimeType* recalled_listed_type(
    const ZoneObject* zone, const int64_t* list, int64_t t) {
  const uint64_t word = load_memo(zone->listed_memo);
  const size_t type_index = listed_word_type(word);
  if (!slot_holds(list, zone->transition_count, listed_word_slot(word), t) ||
      type_index >= zone->time_type_count) {
    return nullptr;
  }
  return &zone->time_types[type_index];
}

// Remembers `type` as the answer in the slot of listed transition `index`
// on, or before the first when `before_first` is set.
inline void remember_listed_slot(const ZoneObject* zone, bool before_first,
                                 size_t index, const TimeType* type) {
  const size_t slot = before_first ? 0 : index + 1;
  const auto type_index = static_cast<size_t>(type - zone->time_types);
  if (const uint64_t word = listed_slot_word(slot, type_index)) {
    store_memo(zone->listed_memo, word);
  }
}

// Fills `kept` with the rule's transitions of `year` when the zone
// remembers them.
[[gnu::always_inline]] inline bool recall_rule_year(const ZoneObject* zone,
                                                    int32_t year, RuleYearMemo* kept) {
  const uint64_t word = load_memo(zone->rule_year_memo);
  if (!rule_word_of_year(word, year)) return false;
  *kept = rule_year_times(word, new_year_seconds(year));
  return true;
}

inline void remember_rule_year(const ZoneObject* zone, const RuleYearMemo& memo) {
  if (memo.year < 1 || memo.year > 9999) return;
  const uint64_t word = rule_year_word(memo, new_year_seconds(memo.year));
  if (word) store_memo(zone->rule_year_memo, word);
}

}  // namespace horavik
