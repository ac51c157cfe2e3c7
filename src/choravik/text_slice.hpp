// Slices of a string_view that never throw. std::string_view::substr checks
// its position and throws std::out_of_range, and that one throw is all the
// extension would need of the C++ runtime library: without it the shared
// object links to no libstdc++, which the interpreter then need not load.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace horavik {

// Up to `count` characters of `text` from `from`, clamped to its end.
inline std::string_view text_slice(std::string_view text, size_t from,
                                   size_t count = std::string_view::npos) {
  from = std::min(from, text.size());
  return {text.data() + from, std::min(count, text.size() - from)};
}

}  // namespace horavik
