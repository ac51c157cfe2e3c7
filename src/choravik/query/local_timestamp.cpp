#include "query/query.hpp"
#include "rules/calendar.hpp"

namespace horavik {
namespace {

// Reads an int attribute that a datetime's time fields hold. -1 is never a
// valid value; without an error set it would pass for one, so it is refused.
int read_time_field(PyObject* dt, const char* name, int32_t* out) {
  PyRef value(PyObject_GetAttrString(dt, name));
  if (!value) return -1;
  const long field = PyLong_AsLong(value.get());
  if (field == -1) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_ValueError, "%.200s.%s must not be -1",
                   Py_TYPE(dt)->tp_name, name);
    }
    return -1;
  }
  *out = static_cast<int32_t>(field);
  return 0;
}

}  // namespace

// Subclasses may override toordinal() and the time fields; honour them.
int slow_local_timestamp(PyObject* dt, int64_t* out) {
  PyRef ordinal(PyObject_CallMethod(dt, "toordinal", nullptr));
  if (!ordinal) return -1;
  const long day_num = PyLong_AsLong(ordinal.get());
  if (day_num == -1 && PyErr_Occurred()) return -1;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  if (read_time_field(dt, "hour", &hour) < 0 ||
      read_time_field(dt, "minute", &minute) < 0 ||
      read_time_field(dt, "second", &second) < 0) {
    return -1;
  }
  // Values are not range-checked; 64-bit arithmetic keeps foreign values
  // from overflowing.
  *out = (static_cast<int64_t>(static_cast<int32_t>(day_num)) - epoch_day_number) *
             seconds_per_day +
         static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 +
         second;
  return 0;
}

}  // namespace horavik
