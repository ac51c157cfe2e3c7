// Time types and the shared timedeltas they hold.
#include "module/state.hpp"
#include "rules/calendar.hpp"

namespace horavik {

// Builds the exact timedelta of `seconds`: days and seconds are split here,
// since the constructor's arguments are 32-bit.
static PyObject* new_timedelta(int64_t seconds) {
  int64_t days = seconds / seconds_per_day;
  int64_t rest = seconds % seconds_per_day;
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  }
  if (days < INT32_MIN || days > INT32_MAX) {
    PyErr_Format(PyExc_OverflowError,
                 "offset of %lld seconds is out of range for a timedelta",
                 static_cast<long long>(seconds));
    return nullptr;
  }
  return datetime_api->Delta_FromDelta(static_cast<int>(days),
                                       static_cast<int>(rest), 0, 1,
                                       datetime_api->DeltaType);
}

PyObject* cached_timedelta(int64_t seconds) {
  // Gone only when every module object was freed while a build ran.
  if (!module_state_ready()) return nullptr;
  PyRef key(PyLong_FromLongLong(seconds));
  if (!key) return nullptr;
  PyObject* cached = PyDict_GetItemWithError(delta_cache, key.get());
  if (cached) return Py_NewRef(cached);
  if (PyErr_Occurred()) return nullptr;
  PyRef fresh(new_timedelta(seconds));
  if (!fresh) return nullptr;
  // setdefault keeps the first object stored, so all holders share one.
  PyObject* stored = PyDict_SetDefault(delta_cache, key.get(), fresh.get());
  return Py_XNewRef(stored);
}

int make_time_type(int64_t utcoffset_seconds, int64_t dst_seconds,
                   PyObject* abbreviation, TimeType* out) {
  *out = TimeType{nullptr, nullptr, nullptr, utcoffset_seconds};
  if (!(out->utcoffset = cached_timedelta(utcoffset_seconds))) return -1;
  if (!(out->dst = cached_timedelta(dst_seconds))) return -1;
  out->tzname = Py_NewRef(abbreviation);
  return 0;
}

int time_types_equal(const TimeType* a, const TimeType* b) {
  int equal = PyObject_RichCompareBool(a->utcoffset, b->utcoffset, Py_EQ);
  if (equal != 1) return equal;
  equal = PyObject_RichCompareBool(a->dst, b->dst, Py_EQ);
  if (equal != 1) return equal;
  return PyObject_RichCompareBool(a->tzname, b->tzname, Py_EQ);
}

void release_time_type(TimeType* time_type) {
  if (!time_type) return;
  Py_XDECREF(time_type->utcoffset);
  Py_XDECREF(time_type->dst);
  Py_XDECREF(time_type->tzname);
}

}  // namespace horavik
