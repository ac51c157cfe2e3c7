// Parser of the POSIX TZ strings found in TZif footers, such as
// "EST5EDT,M3.2.0,M11.1.0", with the extension of TZif version 3 (RFC 8536):
// rule times signed and up to 167 hours. Plain C++ over bytes: no
// interpreter, no allocation. The result refers into the parsed text.
//
//   tz       = std offset [dst [offset] "," rule "," rule]
//   abbr     = 3*letter | "<" 3*(letter | digit | "+" | "-") ">"
//   offset   = ["+" | "-"] hh [":" mm [":" ss]]        hh at most 24
//   rule     = ("M" m[m] "." w "." d | "J" n[n[n]] | n[n[n]]) ["/" time]
//   time     = ["+" | "-"] h[h[h]] [":" mm [":" ss]]   h at most 167
//
// Minutes and seconds are two digits, 00 to 59. Every byte counts: a NUL is
// no letter or digit, so a string holding one is refused where it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace horavik {

// Which element of the string is wrong; each maps to one message.
enum class TzStringError {
  none,
  std_format,       // standard abbreviation missing or malformed
  std_offset,       // standard offset missing or malformed
  dst_format,       // something after the standard offset that is no abbreviation
  dst_offset,       // neither "," nor a valid offset after the DST abbreviation
                    // (which may end the string: missing_rules)
  missing_rules,    // no "," where a date rule should begin
  malformed_rule,   // a date rule or its time malformed or out of range
  extraneous,       // bytes after the end rule
};

struct ParsedDateRule {
  enum class Kind : uint8_t { calendar, julian, zero_based };
  Kind kind;
  uint8_t month;    // calendar: 1 to 12
  uint8_t week;     // calendar: 1 to 5
  uint8_t weekday;  // calendar: 0 to 6, 0 being Sunday
  uint32_t day;     // julian: 1 to 365; zero-based: 0 to 365
  int16_t hour;     // -167 to 167; each part carries the sign of the time
  int8_t minute;    // -59 to 59
  int8_t second;    // -59 to 59
};

struct ParsedTzString {
  std::string_view std_abbr;
  int64_t std_offset;  // UTC offset in seconds, east positive
  bool has_dst;
  std::string_view dst_abbr;
  int64_t dst_offset;  // UTC offset in seconds, east positive
  ParsedDateRule start;
  ParsedDateRule end;
};

// The longest rule time's hours (RFC 8536, version 3 and later).
inline constexpr int max_rule_hours = 167;

// Parses all of `text`. On success fills `out` and returns
// TzStringError::none; on failure `out` is left untouched.
TzStringError parse_tz_text(std::string_view text, ParsedTzString& out);

}  // namespace horavik
