// libFuzzer target for the interpreter-free rule library: every input goes
// through the TZ string parser, and every string it accepts is checked
// against what the parser and the date rules promise their callers, then
// evaluated over a spread of years and instants. A broken promise traps, so
// libFuzzer keeps the input; the sanitizers watch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "rules/calendar.hpp"
#include "rules/date_rules.hpp"
#include "rules/tz_string.hpp"

using namespace horavik;

namespace {

std::string_view current_input;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tz_string_fuzzer: broken invariant: %s\ninput (hex):",
               what);
  for (const char c : current_input) {
    std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  }
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The widest offset the grammar allows: hh at most 24, mm and ss up to 59.
constexpr int64_t max_offset = 24 * 3600 + 59 * 60 + 59;
// The widest rule time (RFC 8536, version 3): hours up to 167, mm and ss up
// to 59.
constexpr int64_t max_rule_time = 167 * 3600 + 59 * 60 + 59;
constexpr int64_t two_weeks = 14 * seconds_per_day;

// Civil dates counted independently of the library (days since 1970-01-01),
// so that the rule arithmetic is checked against a second derivation.
constexpr int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);
static_assert(days_from_civil(1, 1, 1) == -719162);

constexpr bool leap(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int64_t month_length(int64_t year, int64_t month) {
  constexpr int64_t common[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return common[month] + (month == 2 && leap(year) ? 1 : 0);
}

// 1970-01-01 was a Thursday; 0 is Sunday.
constexpr int64_t weekday_of(int64_t days_since_epoch) {
  return ((days_since_epoch % 7) + 7 + 4) % 7;
}

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// ---- Parser contracts -------------------------------------------------

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An abbreviation is a slice of the text of at least three characters;
// quoted ones hold letters, digits, '+' and '-', unquoted ones letters only.
void check_abbreviation(std::string_view abbr, std::string_view text) {
  require(abbr.data() >= text.data() &&
              abbr.data() + abbr.size() <= text.data() + text.size(),
          "abbreviation outside the parsed text");
  const size_t begin = static_cast<size_t>(abbr.data() - text.data());
  const bool quoted = begin > 0 && text[begin - 1] == '<';
  if (quoted) {
    require(begin + abbr.size() < text.size() && text[begin + abbr.size()] == '>',
            "quoted abbreviation not closed by '>'");
  }
  require(abbr.size() >= 3, "abbreviation of fewer than three characters");
  for (const char c : abbr) {
    require(is_letter(c) || (quoted && (is_digit(c) || c == '+' || c == '-')),
            "abbreviation character outside its alphabet");
  }
}

void check_parsed_rule(const ParsedDateRule& rule) {
  switch (rule.kind) {
    case ParsedDateRule::Kind::calendar:
      require(check_calendar_rule(rule.month, rule.week, rule.weekday) ==
                  CalendarRuleError::none,
              "calendar rule out of range");
      break;
    case ParsedDateRule::Kind::julian:
    case ParsedDateRule::Kind::zero_based:
      require(day_rule_in_range(rule.kind == ParsedDateRule::Kind::julian, rule.day),
              "day rule out of range");
      break;
    default:
      fail("unknown rule kind");
  }
  require(rule.hour >= -167 && rule.hour <= 167, "rule hour out of range");
  require(rule.minute >= -59 && rule.minute <= 59, "rule minute out of range");
  require(rule.second >= -59 && rule.second <= 59, "rule second out of range");
  const bool any_negative = rule.hour < 0 || rule.minute < 0 || rule.second < 0;
  const bool any_positive = rule.hour > 0 || rule.minute > 0 || rule.second > 0;
  require(!(any_negative && any_positive), "rule time fields of mixed sign");
}

void check_parsed(const ParsedTzString& parsed, std::string_view text) {
  check_abbreviation(parsed.std_abbr, text);
  require(parsed.std_offset >= -max_offset && parsed.std_offset <= max_offset,
          "standard offset out of range");
  if (!parsed.has_dst) return;
  check_abbreviation(parsed.dst_abbr, text);
  // Written out, or one hour east of standard time when left out.
  require((parsed.dst_offset >= -max_offset && parsed.dst_offset <= max_offset) ||
              parsed.dst_offset == parsed.std_offset + 3600,
          "DST offset out of range");
  // The extension keeps the DST shift in 32 bits.
  const int64_t shift = parsed.dst_offset - parsed.std_offset;
  require(shift == static_cast<int32_t>(shift), "DST shift does not fit 32 bits");
  check_parsed_rule(parsed.start);
  check_parsed_rule(parsed.end);
}

// ---- Canonical rewrite ------------------------------------------------
// The parsed fields written back in the grammar's longest form must parse to
// the same fields: the parser reads what it accepts the same way whatever
// the spelling.

void append_two_digits(std::string& out, int64_t value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// An east-positive offset as the string writes it (west positive), split
// into hours, minutes and seconds.
void append_offset(std::string& out, int64_t offset) {
  out += offset > 0 ? '-' : '+';
  const int64_t rest = offset < 0 ? -offset : offset;
  const int64_t hours = rest / 3600;
  const int64_t minutes = rest / 60 % 60;
  const int64_t seconds = rest % 60;
  append_two_digits(out, hours);
  out += ':';
  append_two_digits(out, minutes);
  out += ':';
  append_two_digits(out, seconds);
}

void append_rule(std::string& out, const ParsedDateRule& rule) {
  out += ',';
  switch (rule.kind) {
    case ParsedDateRule::Kind::calendar:
      out += 'M' + std::to_string(rule.month) + '.' + std::to_string(rule.week) +
             '.' + std::to_string(rule.weekday);
      break;
    case ParsedDateRule::Kind::julian:
      out += 'J' + std::to_string(rule.day);
      break;
    case ParsedDateRule::Kind::zero_based:
      out += std::to_string(rule.day);
      break;
  }
  const bool negative = rule.hour < 0 || rule.minute < 0 || rule.second < 0;
  out += negative ? "/-" : "/+";
  auto magnitude = [](int64_t field) { return field < 0 ? -field : field; };
  // One to three digits of hours, always two of minutes and seconds.
  out += std::to_string(magnitude(rule.hour));
  out += ':';
  append_two_digits(out, magnitude(rule.minute));
  out += ':';
  append_two_digits(out, magnitude(rule.second));
}

std::string canonical_text(const ParsedTzString& parsed) {
  std::string out = '<' + std::string(parsed.std_abbr) + '>';
  append_offset(out, parsed.std_offset);
  if (!parsed.has_dst) return out;
  out += '<' + std::string(parsed.dst_abbr) + '>';
  if (parsed.dst_offset != parsed.std_offset + 3600) {
    append_offset(out, parsed.dst_offset);
  }
  append_rule(out, parsed.start);
  append_rule(out, parsed.end);
  return out;
}

bool same_rule(const ParsedDateRule& a, const ParsedDateRule& b) {
  if (a.kind != b.kind || a.hour != b.hour || a.minute != b.minute ||
      a.second != b.second) {
    return false;
  }
  if (a.kind == ParsedDateRule::Kind::calendar) {
    return a.month == b.month && a.week == b.week && a.weekday == b.weekday;
  }
  return a.day == b.day;
}

bool same_fields(const ParsedTzString& a, const ParsedTzString& b) {
  if (a.std_abbr != b.std_abbr || a.std_offset != b.std_offset ||
      a.has_dst != b.has_dst) {
    return false;
  }
  if (!a.has_dst) return true;
  return a.dst_abbr == b.dst_abbr && a.dst_offset == b.dst_offset &&
         same_rule(a.start, b.start) && same_rule(a.end, b.end);
}

// ---- Date rule evaluation ---------------------------------------------

// Where the rule puts its transition in `year`, derived without the
// library: days since 1970-01-01 of the transition date.
int64_t expected_day(const ParsedDateRule& rule, int32_t year) {
  switch (rule.kind) {
    case ParsedDateRule::Kind::calendar: {
      const int64_t first = days_from_civil(year, rule.month, 1);
      int64_t day = 1 + (rule.weekday - weekday_of(first) + 7) % 7 + 7 * (rule.week - 1);
      while (day > month_length(year, rule.month)) day -= 7;
      return first + day - 1;
    }
    case ParsedDateRule::Kind::julian: {
      // The n-th day of a common year: February 29 never counts.
      int64_t month = 1;
      int64_t day = rule.day;
      while (day > month_length(1970, month)) day -= month_length(1970, month++);
      return days_from_civil(year, month, day);
    }
    case ParsedDateRule::Kind::zero_based:
      break;
  }
  return days_from_civil(year, 1, 1) + rule.day;
}

int64_t rule_time(const ParsedDateRule& rule) {
  return int64_t{rule.hour} * 3600 + int64_t{rule.minute} * 60 + rule.second;
}

// The record the extension builds for a parsed rule, with both kinds in
// one place so that the evaluation reaches it through the stored pointer.
struct DateRuleRecord {
  CalendarRule calendar;
  DayRule day;
  const TransitionRule* head;
  YearToTimestamp direct;

  explicit DateRuleRecord(const ParsedDateRule& parsed) : calendar{}, day{} {
    if (parsed.kind == ParsedDateRule::Kind::calendar) {
      fill_calendar_rule(calendar, parsed.month, parsed.week, parsed.weekday,
                         parsed.hour, parsed.minute, parsed.second);
      head = &calendar.head;
      direct = calendarrule_year_to_timestamp;
    } else {
      fill_day_rule(day, parsed.kind == ParsedDateRule::Kind::julian, parsed.day,
                    parsed.hour, parsed.minute, parsed.second);
      head = &day.head;
      direct = dayrule_year_to_timestamp;
    }
    require(date_rule_time(head) == rule_time(parsed),
            "record's time of day differs from the parsed time");
  }
};

// The library's year of a timestamp agrees with its own day numbers and
// with the independent count.
void check_year_of_timestamp(int64_t ts) {
  const int64_t year = year_of_timestamp(ts);
  require(days_from_civil(year, 1, 1) * seconds_per_day <= ts &&
              ts < days_from_civil(year + 1, 1, 1) * seconds_per_day,
          "year_of_timestamp disagrees with the calendar");
  if (year >= 1 && year <= 9999) {
    const int32_t y = static_cast<int32_t>(year);
    require(wall_seconds(day_number_of_new_year(y), 0, 0, 0) ==
                days_from_civil(year, 1, 1) * seconds_per_day,
            "day_number_of_new_year disagrees with the calendar");
    require(is_leap_year(y) == leap(year), "is_leap_year disagrees");
  }
}

int64_t evaluate_rule(const DateRuleRecord& record, const ParsedDateRule& parsed,
                      int32_t year) {
  const int64_t ts = record.head->year_to_timestamp(record.head, year);
  require(ts == record.direct(record.head, year),
          "stored evaluation routine differs from the rule's kind");
  // Documented bounds: the transition date lies within the year (a
  // zero-based day 365 of a common year is the next New Year's Day), moved
  // by the rule time.
  const int64_t new_year = days_from_civil(year, 1, 1) * seconds_per_day;
  const int64_t next_new_year = days_from_civil(year + 1, 1, 1) * seconds_per_day;
  require(ts >= new_year - max_rule_time && ts <= next_new_year + max_rule_time,
          "transition outside its year");
  // The exact date, against the independent derivation.
  const int64_t date_seconds = ts - rule_time(parsed);
  require(floor_div(date_seconds, seconds_per_day) * seconds_per_day == date_seconds,
          "transition time of day differs from the rule time");
  const int64_t day = floor_div(date_seconds, seconds_per_day);
  require(day == expected_day(parsed, year), "transition on the wrong date");
  if (parsed.kind == ParsedDateRule::Kind::calendar) {
    require(weekday_of(day) == parsed.weekday, "calendar rule on the wrong weekday");
  }
  if (date_rule_within_year(record.head)) {
    require(ts >= new_year + two_weeks && ts <= next_new_year - two_weeks,
            "rule said to stay inside its year leaves it");
  }
  check_year_of_timestamp(ts);
  return ts;
}

void evaluate_years(const ParsedTzString& parsed, const int32_t* years, size_t count) {
  const DateRuleRecord start(parsed.start);
  const DateRuleRecord end(parsed.end);
  for (size_t i = 0; i < count; ++i) {
    const int32_t year = years[i];
    const int64_t start_local = evaluate_rule(start, parsed.start, year);
    const int64_t end_local = evaluate_rule(end, parsed.end, year);
    // The instants of the transitions: DST starts in standard time and ends
    // in daylight time.
    const int64_t start_utc = start_local - parsed.std_offset;
    const int64_t end_utc = end_local - parsed.dst_offset;
    for (const int64_t instant : {start_utc, end_utc, start_utc - 1, end_utc - 1}) {
      const int64_t instant_year = year_of_timestamp(instant);
      require(instant_year >= year - 1 && instant_year <= year + 1,
              "transition instant more than a year away");
      check_year_of_timestamp(instant);
    }
    // A year later the same rule lands 358 to 373 days on.
    if (year < 9999) {
      const int64_t next_start = start.head->year_to_timestamp(start.head, year + 1);
      const int64_t next_end = end.head->year_to_timestamp(end.head, year + 1);
      for (const int64_t step : {next_start - start_local, next_end - end_local}) {
        require(step >= 358 * seconds_per_day && step <= 373 * seconds_per_day,
                "yearly step of a rule out of range");
      }
    }
  }
}

uint64_t hash_bytes(const uint8_t* data, size_t size) {
  uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 1099511628211u;
  }
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  current_input = input;

  // On failure the result is left untouched.
  ParsedTzString parsed;
  std::memset(static_cast<void*>(&parsed), 0xa5, sizeof parsed);
  ParsedTzString untouched;
  std::memcpy(static_cast<void*>(&untouched), &parsed, sizeof parsed);
  const TzStringError error = parse_tz_text(input, parsed);
  if (error != TzStringError::none) {
    require(std::memcmp(&parsed, &untouched, sizeof parsed) == 0,
            "failed parse wrote its result");
    return 0;
  }

  // Every byte counts: an accepted string holds no NUL, and one with a NUL
  // added is refused.
  const std::string_view text = input;
  require(text.find('\0') == std::string_view::npos, "accepted a NUL");
  check_parsed(parsed, text);
  {
    const std::string cut = std::string(input) + '\0' + "junk";
    ParsedTzString after_nul{};
    require(parse_tz_text(cut, after_nul) != TzStringError::none,
            "accepted bytes after a NUL");
  }

  const std::string canonical = canonical_text(parsed);
  ParsedTzString reparsed{};
  require(parse_tz_text(canonical, reparsed) == TzStringError::none,
          "canonical rewrite rejected");
  require(same_fields(reparsed, parsed), "canonical rewrite parsed differently");

  // Instants spread from the input, within the years of a datetime.
  const uint64_t hash = hash_bytes(data, size);
  constexpr int64_t first_second = -62135596800;  // 0001-01-01T00:00
  constexpr int64_t last_second = 253402300799;   // 9999-12-31T23:59:59
  for (int shift = 0; shift < 64; shift += 16) {
    const uint64_t span = static_cast<uint64_t>(last_second - first_second) + 1;
    check_year_of_timestamp(first_second +
                            static_cast<int64_t>(((hash >> shift) * 2654435761u) % span));
  }

  if (!parsed.has_dst) return 0;
  int32_t years[] = {1, 2, 1969, 1970, 2038, 2100, 9999, 0, 0, 0};
  for (size_t i = 7; i < sizeof years / sizeof years[0]; ++i) {
    years[i] = static_cast<int32_t>(1 + (hash >> (16 * (i - 7))) % 9999);
  }
  evaluate_years(parsed, years, sizeof years / sizeof years[0]);
  return 0;
}
