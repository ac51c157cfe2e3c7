// What makes a zone key unsafe to join to a search root, judged on its
// UTF-8 bytes (with lone surrogates passed through) so that the check needs
// no interpreter: every character it looks for is ASCII, and no other
// character encodes to an ASCII byte.
#pragma once

#include <cstddef>

namespace horavik {

enum class KeyFault {
  none,
  empty,
  nul,
  backslash,
  absolute,
  bad_component,  // an empty, "." or ".." component
};

// The first fault of `key`, in the order _tzpath.validate_key checks them.
KeyFault key_fault(const char* key, size_t size);

// The reason validate_key gives for `fault`; null for KeyFault::none.
const char* key_fault_reason(KeyFault fault);

}  // namespace horavik
