// Reading the bytes of a TZif file (versions 1 to 4, later versions read as
// 4), free of the interpreter so that it can be tested and fuzzed alone.
//
// The reader trusts nothing in the file: every count is checked against the
// bytes really there before anything is read, and every fault is reported
// with what the message needs. On success the result is a view into the
// bytes, which must outlive it; the numbers are decoded on demand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace horavik {

// What is wrong with a file. Each kind has one message, which the module
// writes from the numbers in TzifFault.
enum class TzifFaultKind : uint8_t {
  none,
  truncated_header,     // which; a = offset, b = bytes left
  bad_magic,            // which; snippet = the four bytes
  bad_version,          // which; snippet = the version byte
  truncated_block,      // counts; a = block size, b = offset, c = bytes left
  no_types,             //
  no_characters,        //
  bad_indicator_count,  // name; a = count, b = typecnt
  abbreviation_past_end,    // a = type, b = index, c = character count
  abbreviation_unended,     // a = type, b = index
  abbreviation_not_ascii,   // a = type; snippet = the abbreviation
  bad_isdst,                // a = type, b = isdst
  bad_isstd,                // a = type, b = isstd
  bad_isut,                 // a = type, b = isut
  isut_without_isstd,       // a = type
  leaps_not_ascending,      // signed: x = occurrence, y = the one before
  leap_correction_overflow, // signed: x = time, y = correction
  footer_missing,           //
  footer_no_newline_first,  // snippet = the first byte
  footer_unended,           //
  footer_nul,               // snippet = the footer
  versions_differ,          // a = first version, b = second
};

struct TzifFault {
  TzifFaultKind kind = TzifFaultKind::none;
  const char* which = nullptr;  // "first" or "second" header, or a count's name
  uint64_t a = 0, b = 0, c = 0;
  int64_t x = 0, y = 0;
  uint32_t counts[6] = {};  // of the header, in file order
  size_t snippet_offset = 0, snippet_size = 0;
  // The fault lies in the first header's magic: the data is no TZif file at
  // all, rather than a damaged one.
  bool not_tzif = false;
};

// The header counts, in file order.
struct TzifCounts {
  uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

// A read file: the block that describes it (the 64-bit one of a version 2
// or later file) and the footer.
class TzifView {
 public:
  size_t transition_count() const { return counts_.timecnt; }
  size_t type_count() const { return counts_.typecnt; }
  // Transition `i` in POSIX time: leap seconds the file counts are taken off.
  int64_t transition_time(size_t i) const;
  // The raw type index of transition `i`, not checked against the types.
  uint8_t type_index(size_t i) const { return block_[index_offset_ + i]; }
  int32_t utc_offset(size_t k) const;
  bool is_dst(size_t k) const { return block_[type_offset_ + 6 * k + 4] != 0; }
  // The abbreviation of type `k`: ASCII, without its NUL.
  const char* abbreviation(size_t k, size_t* size) const;
  bool has_footer() const { return has_footer_; }
  const char* footer(size_t* size) const {
    *size = footer_size_;
    return footer_;
  }

 private:
  friend bool read_tzif(const uint8_t*, size_t, TzifView*, TzifFault*);
  friend class TzifBlockReader;

 public:
  // Transition `i` as the file has it, and the leap correction in force at
  // such a time (0 before the first leap record).
  int64_t raw_time(size_t i) const;
  int64_t correction_at(int64_t when) const;

 private:

  const uint8_t* block_ = nullptr;
  TzifCounts counts_{};
  size_t time_size_ = 0;
  size_t time_offset_ = 0, index_offset_ = 0, type_offset_ = 0;
  size_t char_offset_ = 0, leap_offset_ = 0;
  const char* footer_ = nullptr;
  size_t footer_size_ = 0;
  bool has_footer_ = false;
};

// Reads `size` bytes of TZif data into `view` (true), or fills `fault`.
bool read_tzif(const uint8_t* data, size_t size, TzifView* view,
               TzifFault* fault);

}  // namespace horavik
