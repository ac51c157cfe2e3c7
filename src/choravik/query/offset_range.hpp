// The UTC offsets that datetime can hold. A TZif time type may have one of
// a day or more (RFC 8536 allows -89999 to 93599 seconds, and a TZ string
// 24 hours): the zone still loads and answers elsewhere, but a query that
// would hand such an offset to datetime refuses instead.
#pragma once

#include "zone/zone_record.hpp"

namespace horavik {

// datetime takes offsets strictly inside a day either way.
[[gnu::always_inline]] inline bool datetime_holds_offset(const TimeType* type) {
  constexpr int64_t day = 86400;
  return type->utcoffset_seconds > -day && type->utcoffset_seconds < day;
}

// Sets the ValueError for a query of `zone` that meets `type`, one whose
// offset datetime cannot hold; returns null.
PyObject* refuse_offset(PyObject* zone, const TimeType* type);

}  // namespace horavik
