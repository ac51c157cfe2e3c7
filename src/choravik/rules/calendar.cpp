// The calendar helpers are constexpr; this unit checks them at compile time.
#include "rules/calendar.hpp"

namespace horavik {

// The table of day numbers agrees with the arithmetic on every month it
// covers, and on both sides of it.
constexpr bool table_matches_arithmetic() {
  for (int32_t year = table_first_year - 1;
       year <= table_first_year + static_cast<int32_t>(table_year_count); ++year) {
    for (int32_t month = 1; month <= 12; ++month) {
      if (day_number(year, month, 1) != computed_day_number(year, month, 1)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(table_matches_arithmetic());
static_assert(day_number(1970, 1, 1) == epoch_day_number);
static_assert(day_number(1, 1, 1) == 1);
static_assert(wall_seconds(day_number(2000, 3, 1), 0, 0, 0) == 951868800);
static_assert(wall_seconds(day_number(2100, 3, 1), 0, 0, 0) == 4107542400);
static_assert(wall_seconds(day_number(9999, 12, 31), 23, 59, 59) ==
              253402300799);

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
