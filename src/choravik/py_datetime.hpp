// The interpreter's datetime interface. datetime.h defines a per-unit static
// pointer that this module does not use (it keeps its own `datetime_api`).
#pragma once

#include "py_ref.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <datetime.h>
#pragma GCC diagnostic pop

namespace horavik {

inline bool is_exact_datetime(const PyDateTime_CAPI* api, PyObject* obj) {
  return Py_IS_TYPE(obj, api->DateTimeType);
}
inline bool is_datetime(const PyDateTime_CAPI* api, PyObject* obj) {
  return is_exact_datetime(api, obj) || PyType_IsSubtype(Py_TYPE(obj), api->DateTimeType);
}

}  // namespace horavik
