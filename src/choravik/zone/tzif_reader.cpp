/*
 * Checks the bytes of a TZif file front to back and leaves a view that decodes numbers from those
 * same bytes on request. read_tzif parses the first header, then either reads a version 1 block or
 * steps over it to the second header, the 64-bit block and the footer. TzifBlockReader does the
 * checking and fills the caller's fault, so the first failed check ends the read. The TzifView
 * accessors check no bounds themselves: they rest on the offsets, NULs and leap order that block()
 * has established.
 */
#include "zone/tzif_reader.hpp"

#include <cstring>

namespace horavik {
namespace {

// Magic 4, version 1, 15 unused bytes and six 4-byte counts: 4 + 1 + 15 + 24 = 44.
constexpr size_t header_size = 44;
constexpr size_t type_record_size = 6;

// Widening before the shift keeps it unsigned; a plain byte would promote to int, and a top byte
// of 0x80 or more would shift into the sign bit.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint64_t be64(const uint8_t* p) {
  return uint64_t{be32(p)} << 32 | be32(p + 4);
}

// A big-endian two's complement number of 4 or 8 bytes.
int64_t signed_at(const uint8_t* p, size_t size) {
  if (size == 4) return static_cast<int32_t>(be32(p));
  return static_cast<int64_t>(be64(p));
}

// Summed in 64 bits, which six 32-bit counts cannot overflow, even where size_t is narrower. With
// 2 transitions, 2 types, 8 characters and nothing else, 4-byte times give 2 * 5 + 2 * 6 + 8 = 30
// and 8-byte times 38.
uint64_t block_size(const TzifCounts& c, size_t time_size) {
  return uint64_t{c.timecnt} * (time_size + 1) + uint64_t{c.typecnt} * type_record_size +
         c.charcnt + uint64_t{c.leapcnt} * (time_size + 4) + c.isstdcnt + c.isutcnt;
}

void copy_counts(const TzifCounts& c, TzifFault* fault) {
  const uint32_t counts[6] = {c.isutcnt,  c.isstdcnt, c.leapcnt,
                              c.timecnt, c.typecnt,  c.charcnt};
  std::memcpy(fault->counts, counts, sizeof counts);
}

}  // namespace

// The checks in the order the messages promise; the first fault stops.
class TzifBlockReader {
 public:
  TzifBlockReader(const uint8_t* data, size_t size, TzifFault* fault)
      : data_(data), size_(size), fault_(fault) {}

  bool header(size_t offset, const char* which, int* version, TzifCounts* counts) {
    // Data that does not even start with the magic is some other file.
    const bool not_tzif =
        offset == 0 && !(size_ >= 4 && std::memcmp(data_, "TZif", 4) == 0);
    // The subtraction would wrap if offset passed size_; read_tzif passes 0 or an offset that
    // fits() has shown to lie within the data. Empty data ends here, with not_tzif set.
    if (size_ - offset < header_size) {
      fail(TzifFaultKind::truncated_header, which);
      fault_->a = offset;
      fault_->b = size_ - offset;
      fault_->not_tzif = not_tzif;
      return false;
    }
    const uint8_t* at = data_ + offset;
    if (std::memcmp(at, "TZif", 4) != 0) {
      fail(TzifFaultKind::bad_magic, which);
      snippet(offset, 4);
      fault_->not_tzif = not_tzif;
      return false;
    }
    // Versions after 4 only add to the format, so they read as 4.
    if (at[4] == 0) {
      *version = 1;
    } else if (at[4] >= '2' && at[4] <= '9') {
      *version = at[4] - '0';
    } else {
      // The digit '1' lands here as well, since version 1 is written as a zero byte.
      fail(TzifFaultKind::bad_version, which);
      snippet(offset + 4, 1);
      return false;
    }
    const uint8_t* c = at + 20;
    *counts = TzifCounts{be32(c), be32(c + 4), be32(c + 8),
                         be32(c + 12), be32(c + 16), be32(c + 20)};
    return true;
  }

  // Comparing with the bytes left, rather than adding needed to offset, leaves nothing to
  // overflow. Once this passes, needed is no more than size_, so block offsets computed in size_t
  // are exact.
  bool fits(size_t offset, const TzifCounts& counts, size_t time_size) {
    const uint64_t needed = block_size(counts, time_size);
    if (size_ - offset < needed) {
      fail(TzifFaultKind::truncated_block, nullptr);
      copy_counts(counts, fault_);
      fault_->a = needed;
      fault_->b = offset;
      fault_->c = size_ - offset;
      return false;
    }
    return true;
  }

  // Reads the block at `offset` into `view`; `*end` is the offset past it.
  bool block(size_t offset, const TzifCounts& counts, size_t time_size,
             TzifView* view, size_t* end);

  bool footer(size_t offset, const char** text, size_t* text_size) {
    if (offset >= size_) return fail(TzifFaultKind::footer_missing, nullptr);
    if (data_[offset] != '\n') {
      fail(TzifFaultKind::footer_no_newline_first, nullptr);
      snippet(offset, 1);
      return false;
    }
    // The search starts after the opening newline, so "\nUTC0\n" gives the 4-byte text UTC0 and
    // "\n\n" an empty one. A newline ends the text, not a NUL, so its size must travel with it.
    const void* close = std::memchr(data_ + offset + 1, '\n', size_ - offset - 1);
    if (!close) return fail(TzifFaultKind::footer_unended, nullptr);
    *text = reinterpret_cast<const char*>(data_ + offset + 1);
    *text_size = static_cast<size_t>(static_cast<const uint8_t*>(close) - data_) -
                 offset - 1;
    if (std::memchr(*text, '\0', *text_size)) {
      fail(TzifFaultKind::footer_nul, nullptr);
      snippet(offset + 1, *text_size);
      return false;
    }
    return true;
  }

  // Returns false so that a check can report and leave in one statement. Fields the caller does
  // not set keep the defaults from read_tzif.
  bool fail(TzifFaultKind kind, const char* which) {
    fault_->kind = kind;
    fault_->which = which;
    return false;
  }

 private:
  void snippet(size_t offset, size_t size) {
    fault_->snippet_offset = offset;
    fault_->snippet_size = size;
  }

  // Each indicator is 0 or 1, and a time type whose transitions are given
  // in UT has them in standard time too (an absent isstd is 0).
  bool indicator_values(size_t isstd, size_t isut, const TzifCounts& counts) {
    for (size_t k = 0; k < counts.typecnt; ++k) {
      const uint8_t standard = counts.isstdcnt ? data_[isstd + k] : 0;
      const uint8_t universal = counts.isutcnt ? data_[isut + k] : 0;
      TzifFaultKind kind = TzifFaultKind::none;
      uint8_t value = 0;
      if (standard > 1) {
        kind = TzifFaultKind::bad_isstd;
        value = standard;
      } else if (universal > 1) {
        kind = TzifFaultKind::bad_isut;
        value = universal;
      } else if (universal && !standard) {
        // Reached too when the file has isut indicators but no isstd ones, as standard then reads
        // 0.
        kind = TzifFaultKind::isut_without_isstd;
      }
      if (kind != TzifFaultKind::none) {
        fail(kind, nullptr);
        fault_->a = k;
        fault_->b = value;
        return false;
      }
    }
    return true;
  }

  bool abbreviation(size_t chars, uint32_t charcnt, size_t type, size_t index) {
    // With the 8 characters "LMT\0EST\0", index 4 names EST and 5 names ST, as an abbreviation may
    // start inside another; index 8 is refused.
    if (index >= charcnt) {
      fail(TzifFaultKind::abbreviation_past_end, nullptr);
      fault_->a = type;
      fault_->b = index;
      fault_->c = charcnt;
      return false;
    }
    const uint8_t* start = data_ + chars + index;
    const void* nul = std::memchr(start, 0, charcnt - index);
    if (!nul) {
      fail(TzifFaultKind::abbreviation_unended, nullptr);
      fault_->a = type;
      fault_->b = index;
      return false;
    }
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    for (size_t j = 0; j < length; ++j) {
      if (start[j] >= 0x80) {
        fail(TzifFaultKind::abbreviation_not_ascii, nullptr);
        fault_->a = type;
        snippet(chars + index, length);
        return false;
      }
    }
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  TzifFault* fault_;
};

bool TzifBlockReader::block(size_t offset, const TzifCounts& counts, size_t time_size,
                   TzifView* view, size_t* end) {
  if (counts.typecnt == 0) return fail(TzifFaultKind::no_types, nullptr);
  if (counts.charcnt == 0) return fail(TzifFaultKind::no_characters, nullptr);
  const struct {
    const char* name;
    uint32_t count;
  } indicators[] = {{"isstdcnt", counts.isstdcnt}, {"isutcnt", counts.isutcnt}};
  for (const auto& indicator : indicators) {
    if (indicator.count != 0 && indicator.count != counts.typecnt) {
      fail(TzifFaultKind::bad_indicator_count, indicator.name);
      fault_->a = indicator.count;
      fault_->b = counts.typecnt;
      return false;
    }
  }
  // Must come before any read of the block: the loops below index data_ without further checks
  // against size_.
  if (!fits(offset, counts, time_size)) return false;

  const size_t indices = offset + size_t{counts.timecnt} * time_size;
  const size_t types = indices + counts.timecnt;
  const size_t chars = types + size_t{counts.typecnt} * type_record_size;
  const size_t leaps = chars + counts.charcnt;
  for (size_t k = 0; k < counts.typecnt; ++k) {
    const uint8_t* record = data_ + types + k * type_record_size;
    if (record[4] > 1) {
      fail(TzifFaultKind::bad_isdst, nullptr);
      fault_->a = k;
      fault_->b = record[4];
      return false;
    }
    if (!abbreviation(chars, counts.charcnt, k, record[5])) return false;
  }

  const size_t leap_size = time_size + 4;
  // Strict order is what the binary search in correction_at relies on, so equal times fail too.
  // Starting at 1 lets zero or one record pass.
  for (size_t j = 1; j < counts.leapcnt; ++j) {
    const int64_t before = signed_at(data_ + leaps + (j - 1) * leap_size, time_size);
    const int64_t when = signed_at(data_ + leaps + j * leap_size, time_size);
    if (when <= before) {
      fail(TzifFaultKind::leaps_not_ascending, nullptr);
      fault_->x = when;
      fault_->y = before;
      return false;
    }
  }

  const size_t isstd = leaps + size_t{counts.leapcnt} * leap_size;
  if (!indicator_values(isstd, isstd + counts.isstdcnt, counts)) return false;

  // The view keeps the start of the whole data, so its offsets are absolute. It is filled before
  // the last check because raw_time and correction_at read through it; after a failure there it is
  // already set but must not be used.
  view->block_ = data_;
  view->counts_ = counts;
  view->time_size_ = time_size;
  view->index_offset_ = indices;
  view->type_offset_ = types;
  view->char_offset_ = chars;
  view->leap_offset_ = leaps;
  view->time_offset_ = offset;
  if (counts.leapcnt > 0) {
    for (size_t i = 0; i < counts.timecnt; ++i) {
      const int64_t when = view->raw_time(i);
      const int64_t correction = view->correction_at(when);
      int64_t posix;
      // A raw time of -2^63 with a correction of 1 would overflow, for instance. Refusing it here
      // lets transition_time subtract plainly.
      if (__builtin_sub_overflow(when, correction, &posix)) {
        fail(TzifFaultKind::leap_correction_overflow, nullptr);
        fault_->x = when;
        fault_->y = correction;
        return false;
      }
    }
  }
  *end = isstd + counts.isstdcnt + counts.isutcnt;
  return true;
}

int64_t TzifView::raw_time(size_t i) const {
  return signed_at(block_ + time_offset_ + i * time_size_, time_size_);
}

int64_t TzifView::correction_at(int64_t when) const {
  // The correction of the last leap record at or before `when`.
  const size_t leap_size = time_size_ + 4;
  // low ends as the number of records at or before when. For records at 100 and 200, 150 gives 1
  // and so the first record, 200 gives 2 and the second, and 99 gives 0, meaning no correction.
  size_t low = 0, high = counts_.leapcnt;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (signed_at(block_ + leap_offset_ + middle * leap_size, time_size_) <= when) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0) return 0;
  return signed_at(block_ + leap_offset_ + (low - 1) * leap_size + time_size_, 4);
}

int64_t TzifView::transition_time(size_t i) const {
  const int64_t when = raw_time(i);
  // read_tzif checked that no correction overflows.
  return counts_.leapcnt ? when - correction_at(when) : when;
}

// The cast restores the sign: bytes FF FF B9 B0 become -18000, five hours behind UT.
int32_t TzifView::utc_offset(size_t k) const {
  return static_cast<int32_t>(be32(block_ + type_offset_ + type_record_size * k));
}

const char* TzifView::abbreviation(size_t k, size_t* size) const {
  const uint8_t index = block_[type_offset_ + type_record_size * k + 5];
  const char* start = reinterpret_cast<const char*>(block_ + char_offset_ + index);
  *size = std::strlen(start);  // read_tzif found its NUL among the characters
  return start;
}

bool read_tzif(const uint8_t* data, size_t size, TzifView* view,
               TzifFault* fault) {
  *fault = TzifFault{};
  TzifBlockReader reader(data, size, fault);
  int version = 0;
  TzifCounts counts{};
  if (!reader.header(0, "first", &version, &counts)) return false;
  size_t end = 0;
  if (version == 1) {
    view->has_footer_ = false;
    return reader.block(header_size, counts, 4, view, &end);
  }
  // The 32-bit block is there for version 1 readers; the same data follows
  // in full in the 64-bit block.
  if (!reader.fits(header_size, counts, 4)) return false;
  // The first block is measured but not decoded. If its counts make 30 bytes, the second header
  // starts at 44 + 30 = 74. The cast loses nothing, because fits() has compared the size with the
  // bytes left.
  const size_t second = header_size + static_cast<size_t>(block_size(counts, 4));
  int second_version = 0;
  if (!reader.header(second, "second", &second_version, &counts)) return false;
  if (second_version != version) {
    reader.fail(TzifFaultKind::versions_differ, nullptr);
    fault->a = static_cast<uint64_t>(version);
    fault->b = static_cast<uint64_t>(second_version);
    return false;
  }
  if (!reader.block(second + header_size, counts, 8, view, &end)) return false;
  view->has_footer_ = true;
  // Bytes after the footer are left for later versions of the format.
  return reader.footer(end, &view->footer_, &view->footer_size_);
}

}  // namespace horavik
