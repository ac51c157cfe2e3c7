/*
 * Checks a zone key in two passes: whole-text checks for emptiness, forbidden characters and a
 * leading slash, then a walk over its "/"-separated components. The first fault found ends the
 * check, and a second function maps that fault to its wording.
 */
#include "zone/key_fault.hpp"

#include <string_view>

#include "text_slice.hpp"

namespace horavik {
namespace {

bool bad_component(std::string_view part) {
  return part.empty() || part == "." || part == "..";
}

}  // namespace

KeyFault key_fault(const char* key, size_t size) {
  const std::string_view text(key, size);
  if (text.empty()) return KeyFault::empty;
  if (text.find('\0') != std::string_view::npos) return KeyFault::nul;
  if (text.find('\\') != std::string_view::npos) return KeyFault::backslash;
  // front() needs a non-empty text, which the first check ensures. A key such as "/a\b" has
  // already been reported for its backslash.
  if (text.front() == '/') return KeyFault::absolute;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('/', start);
    // For "a//b" the second round has start 2 and end 2, an empty part; a trailing slash gives one
    // too. In the last round end is npos, so the length passed exceeds what is left of the text.
    if (bad_component(text_slice(text, start, end - start))) {
      return KeyFault::bad_component;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A relative key of plain components cannot leave its root: the check
  // validate_key makes last never fails where components are "/"-separated.
  return KeyFault::none;
}

const char* key_fault_reason(KeyFault fault) {
  switch (fault) {
    case KeyFault::none:
      return nullptr;
    case KeyFault::empty:
      return "it is empty";
    case KeyFault::nul:
      return "it contains a NUL character";
    case KeyFault::backslash:
      return "it contains a backslash";
    case KeyFault::absolute:
      return "it is an absolute path";
    case KeyFault::bad_component:
      return "it has an empty, \".\" or \"..\" component";
  }
  return nullptr;
}

}  // namespace horavik
