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

namespace {

// The timedeltas handed out last, by seconds. A build asks for the same few
// offsets again and again, and the dict lookup with a fresh int key costs
// more than the rest of a time type. Each slot holds its own reference, so
// a stale slot can only give an equal object; the slots start over when the
// shared dict is another one (the module was freed and loaded again), so
// that the holders of one offset share one object. Builds hold the
// interpreter lock.
struct RecentDelta {
  int64_t seconds;
  PyObject* delta;  // owned; null for an empty slot
};
constexpr size_t recent_slot_bits = 5;
RecentDelta recent_deltas[size_t{1} << recent_slot_bits];
PyObject* recent_deltas_owner = nullptr;  // the delta_cache they came from

RecentDelta& recent_slot(int64_t seconds) {
  const uint64_t mixed = static_cast<uint64_t>(seconds) * 0x9E3779B97F4A7C15ULL;
  return recent_deltas[mixed >> (64 - recent_slot_bits)];
}

void remember_delta(int64_t seconds, PyObject* delta) {
  if (recent_deltas_owner != delta_cache) {
    for (RecentDelta& slot : recent_deltas) Py_CLEAR(slot.delta);
    recent_deltas_owner = delta_cache;
  }
  RecentDelta& slot = recent_slot(seconds);
  PyObject* old = slot.delta;
  slot = RecentDelta{seconds, Py_NewRef(delta)};
  Py_XDECREF(old);
}

}  // namespace

PyObject* cached_timedelta(int64_t seconds) {
  // Gone only when every module object was freed while a build ran.
  if (!module_state_ready()) return nullptr;
  const RecentDelta& recent = recent_slot(seconds);
  if (recent.delta && recent.seconds == seconds &&
      recent_deltas_owner == delta_cache) {
    return Py_NewRef(recent.delta);
  }
  PyRef key(PyLong_FromLongLong(seconds));
  if (!key) return nullptr;
  PyObject* cached = PyDict_GetItemWithError(delta_cache, key.get());
  if (!cached) {
    if (PyErr_Occurred()) return nullptr;
    PyRef fresh(new_timedelta(seconds));
    if (!fresh) return nullptr;
    // setdefault keeps the first object stored, so all holders share one.
    cached = PyDict_SetDefault(delta_cache, key.get(), fresh.get());
    if (!cached) return nullptr;
  }
  remember_delta(seconds, cached);
  return Py_NewRef(cached);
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
