// The caller's choices for wall times that repeat or fall in a gap, shared
// by resolve() and the array conversions, and the errors of "raise".
#pragma once

#include "query/query.hpp"

namespace horavik {

enum class Choice : uint8_t {
  raise,
  earlier,
  later,
  shift_forward,
  shift_backward,
  missing,  // "NaT": the missing value of the array conversions
};

constexpr unsigned choice_set(std::initializer_list<Choice> choices) {
  unsigned set = 0;
  for (const Choice choice : choices) set |= 1U << static_cast<unsigned>(choice);
  return set;
}

// Reads option `keyword` of `method`, which must name a choice of `allowed`;
// -1 with a ValueError that lists them otherwise.
int read_choice(PyObject* text, const char* method, const char* keyword,
                unsigned allowed, Choice* out);

// Raises AmbiguousTimeError or NonExistentTimeError for `wall`, read both
// ways in `reading`, after `lead` ("" or where in an array it was). The
// error's dt is `dt`, or the wall time when it is null; its index is
// `index`, or None when it is negative.
void raise_for_wall(PyObject* self, PyObject* dt, int64_t wall, int32_t micro,
                    const WallReading& reading, const char* lead,
                    Py_ssize_t index);

}  // namespace horavik
