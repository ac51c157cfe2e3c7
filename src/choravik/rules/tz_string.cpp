#include "rules/tz_string.hpp"

#include <optional>

#include "rules/date_rules.hpp"
#include "text_slice.hpp"

namespace horavik {
namespace {

// Letters and digits of ASCII only: a byte of 0x80 or above is neither, in
// every locale.
constexpr bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A forward cursor over the text; reading past the end yields NUL.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool at_end() const { return pos_ >= text_.size(); }
  void advance(size_t n = 1) { pos_ += n; }
  size_t position() const { return pos_; }
  std::string_view slice(size_t from, size_t to) const {
    return text_slice(text_, from, to - from);
  }
  bool accept(char c) {
    if (peek() != c) return false;
    advance();
    return true;
  }

  // Exactly two digits; nullopt (consuming nothing) otherwise.
  std::optional<int> two_digits() {
    if (!is_digit(peek()) || !is_digit(peek(1))) return std::nullopt;
    const int value = (peek() - '0') * 10 + (peek(1) - '0');
    advance(2);
    return value;
  }

  // One to `max_digits` digits; the reader stops after them and leaves any
  // further digit for the next element.
  std::optional<uint32_t> digits(int max_digits) {
    if (!is_digit(peek())) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < max_digits && is_digit(peek()); ++i) {
      value = value * 10 + static_cast<uint32_t>(peek() - '0');
      advance();
    }
    return value;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// POSIX: an abbreviation, quoted or not, has at least three characters.
constexpr size_t min_abbreviation = 3;

// abbr = 3*letter | "<" 3*(letter | digit | "+" | "-") ">"
std::optional<std::string_view> read_abbreviation(Cursor& in) {
  if (in.accept('<')) {
    const size_t begin = in.position();
    while (true) {
      const char c = in.peek();
      if (c == '>') break;
      if (in.at_end() || !(is_letter(c) || is_digit(c) || c == '+' || c == '-')) {
        return std::nullopt;
      }
      in.advance();
    }
    const std::string_view abbr = in.slice(begin, in.position());
    in.advance();  // the closing '>'
    if (abbr.size() < min_abbreviation) return std::nullopt;
    return abbr;
  }
  const size_t begin = in.position();
  while (is_letter(in.peek())) in.advance();
  if (in.position() - begin < min_abbreviation) return std::nullopt;
  return in.slice(begin, in.position());
}

// Two digits of minutes or seconds, 00 to 59.
std::optional<int> read_sexagesimal(Cursor& in) {
  const auto value = in.two_digits();
  if (!value || *value > 59) return std::nullopt;
  return value;
}

// [":" mm [":" ss]] after the hours. A ':' not followed by two digits is an
// error, not left over.
bool read_minutes_seconds(Cursor& in, int& minutes, int& seconds) {
  minutes = 0;
  seconds = 0;
  if (!in.accept(':')) return true;
  const auto mm = read_sexagesimal(in);
  if (!mm) return false;
  minutes = *mm;
  if (!in.accept(':')) return true;
  const auto ss = read_sexagesimal(in);
  if (!ss) return false;
  seconds = *ss;
  return true;
}

// offset = ["+" | "-"] hh [":" mm [":" ss]], hh at most 24. The string counts
// west of Greenwich as positive; the result is east-positive.
std::optional<int64_t> read_utc_offset(Cursor& in) {
  int64_t sign = -1;
  if (in.accept('-')) {
    sign = 1;
  } else {
    in.accept('+');
  }
  const auto hours = in.digits(2);
  if (!hours || *hours > 24) return std::nullopt;
  int minutes = 0;
  int seconds = 0;
  if (!read_minutes_seconds(in, minutes, seconds)) return std::nullopt;
  return sign * (static_cast<int64_t>(*hours) * 3600 + minutes * 60 + seconds);
}

// time = ["+" | "-"] h[h[h]] [":" mm [":" ss]], h at most 167; every part
// takes the sign.
bool read_rule_time(Cursor& in, ParsedDateRule& rule) {
  int sign = 1;
  if (in.accept('-')) {
    sign = -1;
  } else {
    in.accept('+');
  }
  const auto hours = in.digits(3);
  if (!hours || *hours > max_rule_hours) return false;
  int minutes = 0;
  int seconds = 0;
  if (!read_minutes_seconds(in, minutes, seconds)) return false;
  rule.hour = static_cast<int16_t>(sign * static_cast<int>(*hours));
  rule.minute = static_cast<int8_t>(sign * minutes);
  rule.second = static_cast<int8_t>(sign * seconds);
  return true;
}

// rule = ("M" m[m] "." w "." d | "J" n[n[n]] | n[n[n]]) ["/" time]
// Syntax and range errors alike make the rule malformed.
bool read_date_rule(Cursor& in, ParsedDateRule& rule) {
  rule = ParsedDateRule{};
  rule.hour = 2;  // 02:00:00 unless a time is given
  if (in.accept('M')) {
    const auto month = in.digits(2);
    if (!month || !in.accept('.')) return false;
    const auto week = in.digits(1);
    if (!week || !in.accept('.')) return false;
    const auto weekday = in.digits(1);
    if (!weekday) return false;
    rule.kind = ParsedDateRule::Kind::calendar;
    rule.month = static_cast<uint8_t>(*month);
    rule.week = static_cast<uint8_t>(*week);
    rule.weekday = static_cast<uint8_t>(*weekday);
    if (check_calendar_rule(rule.month, rule.week, rule.weekday) !=
        CalendarRuleError::none) {
      return false;
    }
  } else {
    const bool julian = in.accept('J');
    const auto day = in.digits(3);
    if (!day || !day_rule_in_range(julian, *day)) return false;
    rule.kind = julian ? ParsedDateRule::Kind::julian
                       : ParsedDateRule::Kind::zero_based;
    rule.day = *day;
  }
  if (in.accept('/')) {
    return read_rule_time(in, rule);
  }
  return true;
}

}  // namespace

TzStringError parse_tz_text(std::string_view text, ParsedTzString& out) {
  Cursor in(text);
  ParsedTzString result{};

  const auto std_abbr = read_abbreviation(in);
  if (!std_abbr) return TzStringError::std_format;
  result.std_abbr = *std_abbr;

  const auto std_offset = read_utc_offset(in);
  if (!std_offset) return TzStringError::std_offset;
  result.std_offset = *std_offset;

  if (in.at_end()) {
    result.has_dst = false;
    out = result;
    return TzStringError::none;
  }

  const auto dst_abbr = read_abbreviation(in);
  if (!dst_abbr) return TzStringError::dst_format;
  result.has_dst = true;
  result.dst_abbr = *dst_abbr;
  // EST5EDT: the offset is implied; what is missing is when DST runs.
  if (in.at_end()) return TzStringError::missing_rules;

  if (in.peek() == ',') {
    result.dst_offset = result.std_offset + 3600;
  } else {
    const auto dst_offset = read_utc_offset(in);
    if (!dst_offset) return TzStringError::dst_offset;
    result.dst_offset = *dst_offset;
  }

  for (ParsedDateRule* rule : {&result.start, &result.end}) {
    if (!in.accept(',')) return TzStringError::missing_rules;
    if (!read_date_rule(in, *rule)) return TzStringError::malformed_rule;
  }
  if (!in.at_end()) return TzStringError::extraneous;

  out = result;
  return TzStringError::none;
}

}  // namespace horavik
