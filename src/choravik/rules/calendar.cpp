// The calendar helpers are constexpr; this unit checks them at compile time.
#include "rules/calendar.hpp"

namespace horavik {

// The tables agree with the arithmetic: the new year of every year the
// table covers, and each month's days before it, in both kinds of year.
constexpr bool tables_match_arithmetic() {
  for (uint32_t i = 0; i < table_year_count; ++i) {
    const auto year = static_cast<int32_t>(table_first_year + i);
    const YearStart start = year_start(year);
    if (start.day_number != day_number_of_new_year(year) ||
        start.leap != (is_leap_year(year) ? 1 : 0)) {
      return false;
    }
  }
  for (int32_t leap = 0; leap < 2; ++leap) {
    if (days_before_month_in[leap][1] != 0) return false;
    for (int32_t month = 1; month < 12; ++month) {
      const int32_t length = days_in_month[month] + (leap && month == 2 ? 1 : 0);
      if (days_before_month_in[leap][month + 1] - days_before_month_in[leap][month] !=
          length) {
        return false;
      }
    }
  }
  return true;
}
static_assert(tables_match_arithmetic());
static_assert(day_number(1970, 1, 1) == epoch_day_number);
static_assert(day_number(1, 1, 1) == 1);
static_assert(wall_seconds(day_number(2000, 3, 1), 0, 0, 0) == 951868800);
static_assert(wall_seconds(day_number(2100, 3, 1), 0, 0, 0) == 4107542400);
static_assert(wall_seconds(day_number(9999, 12, 31), 23, 59, 59) ==
              253402300799);

// The table's shortcut gives the year the arithmetic gives, at both ends
// of every year it covers.
constexpr bool table_years_match_arithmetic() {
  for (uint32_t i = 0; i <= table_year_count; ++i) {
    const int64_t new_year =
        new_year_seconds(table_first_year + static_cast<int32_t>(i));
    for (int64_t ts = new_year - 1; ts <= new_year; ++ts) {
      if (year_of_timestamp(ts) != civil_time(ts).year) return false;
    }
  }
  return true;
}
static_assert(table_years_match_arithmetic());
static_assert(year_of_timestamp(0) == 1970);
static_assert(year_of_timestamp(-1) == 1969);
static_assert(year_of_timestamp(951868800) == 2000);
static_assert(year_of_timestamp(253402300799) == 9999);
static_assert(year_of_timestamp(-62135596800) == 1);
static_assert(year_of_timestamp(1709164800 - 1) == 2024);

constexpr bool reads_as(int64_t ts, int64_t year, int32_t month, int32_t day,
                        int32_t hour, int32_t minute, int32_t second) {
  const CivilTime civil = civil_time(ts);
  return civil.year == year && civil.month == month && civil.day == day &&
         civil.hour == hour && civil.minute == minute && civil.second == second;
}
static_assert(reads_as(0, 1970, 1, 1, 0, 0, 0));
static_assert(reads_as(-1, 1969, 12, 31, 23, 59, 59));
static_assert(reads_as(951782400, 2000, 2, 29, 0, 0, 0));
static_assert(reads_as(253402300799, 9999, 12, 31, 23, 59, 59));
static_assert(reads_as(-62135596800, 1, 1, 1, 0, 0, 0));
static_assert(reads_as(1710054000, 2024, 3, 10, 7, 0, 0));

}  // namespace horavik
