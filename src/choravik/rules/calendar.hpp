// Proleptic Gregorian calendar arithmetic shared by the date rules and the
// local timestamps. Plain integer code: no interpreter, no allocation.
#pragma once

#include <cstdint>

namespace horavik {

// Length of each month in a common year; index 1 to 12 (entry 0 unused).
inline constexpr int32_t days_in_month[13] = {
    -1, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Day number of 1970-01-01, counting 0001-01-01 as day 1 (as toordinal()).
inline constexpr int32_t epoch_day_number = 719163;

inline constexpr int64_t seconds_per_day = 86400;

// Years are 1 to 9999 (a datetime's range); the arithmetic is unsigned,
// which is exact there and cheaper than signed division.
constexpr bool is_leap_year(int32_t year) {
  const auto y = static_cast<uint32_t>(year);
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// Day number of January 1 of `year`.
constexpr int32_t day_number_of_new_year(int32_t year) {
  const auto y = static_cast<uint32_t>(year - 1);
  return static_cast<int32_t>(365 * y + y / 4 - y / 100 + y / 400 + 1);
}

// The years most readings fall in, with each one's day number of January 1
// (twice over, plus 1 in a leap year) in a table: every query reads the day
// number of its datetime, and two loads cost less than the divisions.
inline constexpr int32_t table_first_year = 1900;
inline constexpr uint32_t table_year_count = 256;
struct NewYearTable {
  int32_t entries[table_year_count];
};
inline constexpr NewYearTable new_year_table = [] {
  NewYearTable table{};
  for (uint32_t i = 0; i < table_year_count; ++i) {
    const auto year = static_cast<int32_t>(table_first_year + i);
    table.entries[i] = 2 * day_number_of_new_year(year) + is_leap_year(year);
  }
  return table;
}();
// Days before the first of each month, in a common and in a leap year.
inline constexpr int32_t days_before_month_in[2][13] = {
    {-1, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {-1, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

// The day number of January 1 of a year, and whether the year is a leap
// year.
struct YearStart {
  int32_t day_number;
  int32_t leap;  // 0 or 1
};
[[gnu::always_inline]] constexpr YearStart year_start(int32_t year) {
  const auto index = static_cast<uint32_t>(year - table_first_year);
  if (index < table_year_count) {
    const int32_t entry = new_year_table.entries[index];
    return {entry >> 1, entry & 1};
  }
  return {day_number_of_new_year(year), is_leap_year(year) ? 1 : 0};
}

// Day number of a date; `month` 1 to 12.
constexpr int32_t day_number(int32_t year, int32_t month, int32_t day) {
  const YearStart start = year_start(year);
  return start.day_number + days_before_month_in[start.leap][month] + day - 1;
}

// Seconds since 1970-01-01T00:00 of a naive wall-clock reading given as a
// day number and a signed time of day (each part carries the sign).
constexpr int64_t wall_seconds(int32_t day_num, int64_t hour, int64_t minute,
                               int64_t second) {
  return static_cast<int64_t>(day_num - epoch_day_number) * seconds_per_day +
         hour * 3600 + minute * 60 + second;
}

// Seconds from the first of `year` to a reading in it; `month` 1 to 12.
constexpr int64_t seconds_into_year(int32_t year, int32_t month, int32_t day,
                                    int64_t hour, int64_t minute, int64_t second) {
  const int32_t days = days_before_month_in[year_start(year).leap][month] + day - 1;
  return days * seconds_per_day + hour * 3600 + minute * 60 + second;
}

// Seconds since 1970-01-01T00:00 of January 1 of `year`, 00:00.
constexpr int64_t new_year_seconds(int32_t year) {
  return wall_seconds(year_start(year).day_number, 0, 0, 0);
}

// A timestamp's naive reading on the proleptic Gregorian calendar.
struct CivilTime {
  int64_t year;
  int32_t month;  // 1 to 12
  int32_t day;    // 1 to 31
  int32_t hour;
  int32_t minute;
  int32_t second;
};

// The reading of a timestamp (seconds since 1970-01-01T00:00), for any
// 64-bit value whose year fits in 32 bits.
constexpr CivilTime civil_time(int64_t seconds) {
  int64_t days = seconds / seconds_per_day;
  int64_t rest = seconds % seconds_per_day;
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  }
  // Days counted from 0000-03-01, in 400-year eras of 146097 days.
  const int64_t shifted = days + 719468;
  const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const int64_t day_of_era = shifted - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) /
      365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
  const auto day = static_cast<int32_t>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const auto month = static_cast<int32_t>(month_index < 10 ? month_index + 3
                                                           : month_index - 9);
  const auto second_of_day = static_cast<int32_t>(rest);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day,
          second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60};
}

// Calendar year of a timestamp, for any 64-bit value whose year fits in 32
// bits; within the table's years from the table, without the divisions.
[[gnu::always_inline]] constexpr int64_t year_of_timestamp(int64_t seconds) {
  constexpr int64_t table_start = new_year_seconds(table_first_year);
  constexpr int64_t table_end =
      new_year_seconds(table_first_year + static_cast<int32_t>(table_year_count));
  if (seconds < table_start || seconds >= table_end) return civil_time(seconds).year;
  const auto day = static_cast<int32_t>(
      static_cast<uint64_t>(seconds - table_start) / seconds_per_day);
  // No year is longer than 366 days, so that the estimate is the year or
  // the one before it; which one is settled without a branch, as arrays in
  // no order make it unpredictable.
  const auto index = static_cast<uint32_t>(day / 366);
  const int32_t first_day = new_year_table.entries[0] >> 1;
  const uint32_t next = index + 1 < table_year_count ? index + 1 : index;
  const auto past = static_cast<uint32_t>(
      next != index && (new_year_table.entries[next] >> 1) - first_day <= day);
  return int64_t{table_first_year} + index + past;
}

}  // namespace horavik
