// Tests of the interpreter-free rule library: the TZ string parser and the
// date-rule arithmetic, plus a bounded random-input run that the sanitizer
// build uses as a fuzz pass. Exits non-zero on the first failed check.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "rules/calendar.hpp"
#include "rules/date_rules.hpp"
#include "rules/tz_string.hpp"

using namespace horavik;

namespace {

// Total of failed checks; main turns it into the exit status.
int failures = 0;

// Reports a failure and lets the run go on, so that one run lists every failed check.
void check(bool ok, const char* what, const std::string& input) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s for %s\n", what, input.c_str());
    ++failures;
  }
}

void parse_cases() {
  // std_offset is compared only when the text parses, so its 0 in the error rows is a filler.
  struct Case {
    const char* text;
    TzStringError error;
    int64_t std_offset;
  };
  // Offsets are expected east-positive, the reverse of the text: EST5:59:59 gives -(18000 + 3599)
  // = -21599. Some error kinds follow from the digit limits. In EST005 the hours take "00" and the
  // left-over 5 cannot start an abbreviation, hence dst_format; in /1670 the time takes 167 and
  // the left-over 0 stands where a comma is due, hence missing_rules.
  const Case cases[] = {
      {"UTC0", TzStringError::none, 0},
      {"EST+5", TzStringError::none, -18000},
      {"<+0330>-3:30", TzStringError::none, 12600},
      {"EST5:59:59", TzStringError::none, -21599},
      {"EST5:60", TzStringError::std_offset, 0},
      {"EST5:30:60", TzStringError::std_offset, 0},
      {"<>5", TzStringError::std_format, 0},
      {"<AB>5", TzStringError::std_format, 0},
      {"AB5", TzStringError::std_format, 0},
      {"EST5ED,M3.2.0,M11.1.0", TzStringError::dst_format, 0},
      {"EST5EDT4:99,M3.2.0,M11.1.0", TzStringError::dst_offset, 0},
      {"EST24", TzStringError::none, -86400},
      {"EST25", TzStringError::std_offset, 0},
      {"EST005", TzStringError::dst_format, 0},
      {"<EST5", TzStringError::std_format, 0},
      {"EST5EDT", TzStringError::missing_rules, 0},
      {"EST5EDT4", TzStringError::missing_rules, 0},
      {"EST5EDT,M3.2.0/167,M11.1.0", TzStringError::none, -18000},
      {"EST5EDT,M3.2.0/-167,M11.1.0/167:59:59", TzStringError::none, -18000},
      {"EST5EDT,M3.2.0/168,M11.1.0", TzStringError::malformed_rule, 0},
      {"EST5EDT,M3.2.0/2:60,M11.1.0", TzStringError::malformed_rule, 0},
      {"EST5EDT,M3.2.0/1670,M11.1.0", TzStringError::missing_rules, 0},
      {"EST5EDT,M3.2,M11.1.0", TzStringError::malformed_rule, 0},
      {"EST5EDT,J0,J365", TzStringError::malformed_rule, 0},
      {"EST5EDT,M3.2.0,M11.1.0x", TzStringError::extraneous, 0},
      {"IST-2IDT,M3.4.4/26,M10.5.0", TzStringError::none, 7200},
  };
  for (const Case& c : cases) {
    ParsedTzString parsed{};
    const TzStringError error = parse_tz_text(c.text, parsed);
    check(error == c.error, "error kind", c.text);
    if (error == TzStringError::none) {
      check(parsed.std_offset == c.std_offset, "standard offset", c.text);
    }
  }
  ParsedTzString parsed{};
  check(parse_tz_text("EST5EDT,M3.2.0/+2,M11.1.0/-2:30:15", parsed) ==
            TzStringError::none,
        "signed rule times", "");
  // With no DST offset in the text, it is the standard one plus an hour: -18000 + 3600 = -14400.
  // The minus sign of the end time reaches its minutes and seconds too.
  check(parsed.has_dst && parsed.dst_offset == -14400 &&
            parsed.end.hour == -2 && parsed.end.minute == -30 &&
            parsed.end.second == -15 && parsed.start.hour == 2,
        "rule time fields", "EST5EDT,M3.2.0/+2,M11.1.0/-2:30:15");
  // The explicit length of 9 carries the NUL and what follows into the view; a plain literal would
  // stop at EST5 and parse without error.
  check(parse_tz_text(std::string_view("EST5\0junk", 9), parsed) ==
            TzStringError::dst_format,
        "a NUL is refused where it stands", "EST5\\0junk");
  // The parser keeps 167 hours whole in its wider hour field; the split into days happens only
  // when a rule record is filled.
  check(parse_tz_text("<-03>3<-02>,M3.5.0/-167,M10.5.0/167", parsed) ==
                TzStringError::none &&
            parsed.start.hour == -167 && parsed.end.hour == 167,
        "rule times of 167 hours", "<-03>3<-02>,M3.5.0/-167,M10.5.0/167");
}

// Calls through the stored pointer, so the fill function's choice of routine is tested along with
// the arithmetic. `rule` must be the head of a complete record, because the routine casts it back.
int64_t evaluate(const TransitionRule& rule, int32_t year) {
  return rule.year_to_timestamp(&rule, year);
}

// Expected values are naive wall-clock seconds, with no UTC offset in them.
void date_rule_cases() {
  CalendarRule second_sunday_march{};
  // March 10, 2024 at 02:00.
  fill_calendar_rule(second_sunday_march, 3, 2, 0, 2, 0, 0);
  check(evaluate(second_sunday_march.head, 2024) == 1710036000, "M3.2.0 2024",
        "");
  CalendarRule last_thursday_february{};
  // Week 5 is tried both ways: in 2024 the fifth Thursday exists, February 29, while in 2023 the
  // count runs past the month and falls back to February 23.
  fill_calendar_rule(last_thursday_february, 2, 5, 4, 2, 0, 0);
  check(evaluate(last_thursday_february.head, 2024) == 1709172000,
        "M2.5.4 2024", "");
  check(evaluate(last_thursday_february.head, 2023) == 1677117600,
        "M2.5.4 2023", "");
  // J60 is March 1 even in a leap year, where February 29 is the 60th day.
  DayRule julian_sixty{};
  fill_day_rule(julian_sixty, true, 60, 0, 0, 0);
  check(evaluate(julian_sixty.head, 2024) == 1709251200, "J60 2024", "");
  DayRule zero_based_365{};
  // Day 365 counted from zero is one past the end of 2023, so the result is 2024-01-01.
  fill_day_rule(zero_based_365, false, 365, 0, 0, 0);
  check(evaluate(zero_based_365.head, 2023) == 1704067200, "365 2023", "");
  // The last Sunday of March 2024 is the 31st (1711843200 at 00:00).
  CalendarRule week_before{};
  // Stored as -6 days and -23 hours; evaluation and date_rule_time must each put the two parts
  // together again.
  fill_calendar_rule(week_before, 3, 5, 0, -167, 0, 0);
  check(evaluate(week_before.head, 2024) == 1711843200 - 167 * 3600 &&
            date_rule_time(&week_before.head) == -167 * 3600,
        "M3.5.0/-167 2024", "");
  DayRule week_after{};
  fill_day_rule(week_after, true, 60, 167, 59, 59);
  check(evaluate(week_after.head, 2024) == 1709251200 + 167 * 3600 + 59 * 60 + 59,
        "J60/167:59:59 2024", "");
  // Times that fit the hour member keep it alone, as records of callers
  // that know nothing of the days member have it.
  CalendarRule plain{};
  // 99 is the largest hour count that is not split.
  fill_calendar_rule(plain, 3, 2, 0, 99, 0, 0);
  check(plain.days == 0 && plain.hour == 99, "99 hours kept whole", "");
}

// Random strings over the characters of TZ strings: the parser must never
// read out of bounds (the sanitizers watch) and every accepted result must
// respect the documented ranges.
void random_inputs(unsigned rounds) {
  // The byte 0x80 covers input outside ASCII, which the parser must not take for a letter.
  static const char alphabet[] = "ESTDMJ<>+-:,./0123456789 \x80";
  // The fixed seed makes a failing input come up again on the next run of the same build.
  std::mt19937 random(20261218);
  // Both bounds are inclusive, and sizeof counts the closing NUL, so the last index picked is that
  // of the 0x80 byte.
  std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
  std::uniform_int_distribution<size_t> length(0, 40);
  for (unsigned round = 0; round < rounds; ++round) {
    std::string text;
    // The length is drawn once, in the initializer, and may be 0, which tries the empty text.
    for (size_t i = length(random); i > 0; --i) text += alphabet[pick(random)];
    ParsedTzString parsed{};
    if (parse_tz_text(text, parsed) != TzStringError::none) continue;
    // The hour limit of 24 still allows minutes and seconds after it: 24:59:59 is 86400 + 3599 =
    // 89999.
    check(parsed.std_offset >= -89999 && parsed.std_offset <= 89999,
          "offset range", text);
    // Without DST the parser reads no rules, so start and end hold nothing to check.
    if (!parsed.has_dst) continue;
    for (const ParsedDateRule* rule : {&parsed.start, &parsed.end}) {
      if (rule->kind == ParsedDateRule::Kind::calendar) {
        check(check_calendar_rule(rule->month, rule->week, rule->weekday) ==
                  CalendarRuleError::none,
              "calendar range", text);
      } else {
        check(day_rule_in_range(rule->kind == ParsedDateRule::Kind::julian,
                                rule->day),
              "day range", text);
      }
      // Minutes and seconds may be negative because each part carries the sign of the time.
      check(rule->hour >= -max_rule_hours && rule->hour <= max_rule_hours &&
                rule->minute >= -59 && rule->minute <= 59 &&
                rule->second >= -59 && rule->second <= 59,
            "rule time range", text);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument sets the number of random rounds; text that does not begin with a number
  // gives 0 and leaves only the fixed cases.
  const unsigned rounds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 200000;
  parse_cases();
  date_rule_cases();
  random_inputs(rounds);
  if (failures) {
    std::fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  std::printf("rules_test: all checks passed\n");
  return 0;
}
