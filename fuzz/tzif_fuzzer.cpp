// libFuzzer target for the TZif reader: any bytes in. A file the reader
// takes must be readable in full through the view without leaving the
// input, and its abbreviations must be the ASCII it promises; a file it
// refuses must say why.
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
  }
  return 0;
}
