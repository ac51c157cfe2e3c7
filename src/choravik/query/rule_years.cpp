// The yearly rule for readings near the turn of a year, when a period of the
// year before or after can be the one in force (a DST period that ends on
// New Year's Day, all-year DST written as 0/0,J365/25, rule times that cross
// midnight of December 31). DST is in force inside any year's period, so
// periods that touch or overlap make one.
#include "query/query.hpp"

namespace horavik {

RulePeriods::RulePeriods(const PosixRule& rule, int32_t year, int64_t start_shift,
                         int64_t end_shift) {
  for (int i = 0; i < 3; ++i) {
    // Years outside a datetime's range are never read; clamping keeps the
    // arithmetic in range and only repeats a neighbour's period.
    const int32_t y = std::clamp(year - 1 + i, 1, 9999);
    start_[i] = rule.dst_start->year_to_timestamp(rule.dst_start, y) + start_shift;
    end_[i] = rule.dst_end->year_to_timestamp(rule.dst_end, y) + end_shift;
  }
  // A period over the turn of the year runs from one year's start to the
  // next year's end.
  wraps_ = start_[1] >= end_[1];
}

bool RulePeriods::in_dst(int64_t ts) const {
  for (int i = 0; i < 3; ++i) {
    if (!wraps_ && start_[i] <= ts && ts < end_[i]) return true;
    if (wraps_ && i < 2 && start_[i] <= ts && ts < end_[i + 1]) return true;
  }
  return false;
}

bool RulePeriods::in_repeat(int64_t ts, int64_t shift, int64_t* begin) const {
  for (int i = 0; i < 3; ++i) {
    if (shift > 0) {
      // Clocks go back where a period really ends.
      const int64_t end = end_[i];
      if (end <= ts && ts < end + shift && !in_dst(end)) {
        *begin = end;
        return true;
      }
    } else if (shift < 0) {
      // With negative DST, where a period really begins.
      const int64_t start = start_[i];
      if (start <= ts && ts < start - shift && in_dst(start) && !in_dst(start - 1)) {
        *begin = start;
        return true;
      }
    }
  }
  return false;
}

}  // namespace horavik
