/*
 * Turns an offset that datetime cannot hold into a ValueError that spells it both as a signed
 * clock reading and in seconds.
 */
#include "query/offset_range.hpp"

#include <cstdio>

namespace horavik {

PyObject* refuse_offset(PyObject* zone, const TimeType* type) {
  const long long seconds = type->utcoffset_seconds;
  // Negated as unsigned, since negating the lowest signed value would overflow.
  const unsigned long long magnitude =
      seconds < 0 ? 0ULL - static_cast<unsigned long long>(seconds)
                  : static_cast<unsigned long long>(seconds);
  char clock[48];
  // Hours are not wrapped at 24, so -89999 reads -24:59:59.
  std::snprintf(clock, sizeof clock, "%c%02llu:%02llu:%02llu", seconds < 0 ? '-' : '+',
                magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
  PyErr_Format(PyExc_ValueError,
               "%R has no UTC offset datetime can hold here: its time type %R is "
               "UTC%s (%lld seconds), and datetime needs an offset strictly "
               "within 24 hours",
               zone, type->tzname, clock, seconds);
  return nullptr;
}

}  // namespace horavik
