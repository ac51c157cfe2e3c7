// libFuzzer target for the TZif reader: any bytes in. A file the reader
// takes must be readable in full through the view without leaving the
// input, its abbreviations must be the ASCII it promises, and it must keep
// the rules of RFC 8536 that the reader enforces (found here again from the
// raw bytes); a file it refuses must say why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zone/tzif_reader.hpp"

using namespace horavik;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tzif_fuzzer: broken invariant: %s\n", what);
  __builtin_trap();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

bool inside(const uint8_t* data, size_t size, const void* start, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(start);
  return p >= data && length <= size && p - data <= static_cast<ptrdiff_t>(size - length);
}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The header at `header` and the size of its data block; counts in file
// order: isut, isstd, leap, time, type, char.
size_t block_size(const uint8_t* header, size_t time_size, uint32_t counts[6]) {
  for (int i = 0; i < 6; ++i) counts[i] = be32(header + 20 + 4 * i);
  return size_t{counts[3]} * (time_size + 1) + size_t{counts[4]} * 6 + counts[5] +
         size_t{counts[2]} * (time_size + 4) + counts[1] + counts[0];
}

// The indicators of the block the reader used: each 0 or 1, and isut 1
// only with isstd 1 (an absent isstd being 0).
void check_indicators(const uint8_t* data) {
  uint32_t counts[6];
  size_t block = 44;
  size_t time_size = 4;
  if (data[4] != 0) {
    block += block_size(data, 4, counts) + 44;
    time_size = 8;
  }
  const size_t size = block_size(data + block - 44, time_size, counts);
  const size_t isut = block + size - counts[0];
  const size_t isstd = isut - counts[1];
  for (size_t k = 0; k < counts[4]; ++k) {
    const uint8_t standard = counts[1] ? data[isstd + k] : 0;
    const uint8_t universal = counts[0] ? data[isut + k] : 0;
    require(standard <= 1 && universal <= 1, "indicator other than 0 or 1");
    require(!universal || standard, "isut 1 with isstd 0");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TzifView view;
  TzifFault fault;
  if (!read_tzif(data, size, &view, &fault)) {
    require(fault.kind != TzifFaultKind::none, "refused without a fault");
    require(fault.snippet_offset + fault.snippet_size <= size, "snippet outside");
    require(!fault.not_tzif || size < 4 || std::memcmp(data, "TZif", 4) != 0,
            "not-TZif fault for data with the magic");
    return 0;
  }
  require(size >= 4 && std::memcmp(data, "TZif", 4) == 0, "took data without magic");
  // Version 1, or 2 and later (versions after 4 read as 4).
  require(data[4] == 0 || (data[4] >= '2' && data[4] <= '9'), "took an unknown version");
  check_indicators(data);
  volatile uint64_t sink = 0;
  for (size_t i = 0; i < view.transition_count(); ++i) {
    sink = sink ^ static_cast<uint64_t>(view.transition_time(i)) ^ view.type_index(i);
  }
  for (size_t k = 0; k < view.type_count(); ++k) {
    size_t length = 0;
    const char* name = view.abbreviation(k, &length);
    require(inside(data, size, name, length + 1), "abbreviation outside the input");
    require(name[length] == '\0', "abbreviation without its NUL");
    for (size_t j = 0; j < length; ++j) {
      require(static_cast<unsigned char>(name[j]) < 0x80, "abbreviation not ASCII");
    }
    sink = sink ^ static_cast<uint64_t>(view.utc_offset(k)) ^ view.is_dst(k);
  }
  if (view.has_footer()) {
    size_t length = 0;
    const char* footer = view.footer(&length);
    require(inside(data, size, footer, length + 1), "footer outside the input");
    require(footer[-1] == '\n' && footer[length] == '\n', "footer not between newlines");
    require(std::memchr(footer, '\n', length) == nullptr, "newline in the footer");
    require(std::memchr(footer, '\0', length) == nullptr, "NUL in the footer");
  }
  return 0;
}
