// Time types and the shared timedeltas they hold.
#include "py_compat.hpp"
#include "zone/zone_record.hpp"
#include "rules/calendar.hpp"

namespace horavik {

// Builds the exact timedelta of `seconds`: days and seconds are split here,
// since the constructor's arguments are 32-bit.
static PyObject* new_timedelta(const PyDateTime_CAPI* api, int64_t seconds) {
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
  return api->Delta_FromDelta(static_cast<int>(days), static_cast<int>(rest), 0, 1,
                              api->DeltaType);
}

namespace {

// The timedeltas handed out last, by seconds. A build asks for the same few
// offsets again and again, and the dict lookup with a fresh int key costs
// more than the rest of a time type. Each slot holds its own reference, so
// a stale slot can only give an equal object; the slots start over when the
// shared dict is another one (the module was freed and loaded again), so
// that the holders of one offset share one object. Builds hold the
// interpreter lock.
RecentDelta& recent_slot(ZoneContext& context, int64_t seconds) {
  const uint64_t mixed = static_cast<uint64_t>(seconds) * 0x9E3779B97F4A7C15ULL;
  return context.recent_deltas[mixed >> (64 - recent_delta_bits)];
}

}  // namespace

void forget_recent_deltas(ZoneContext& context) {
  for (RecentDelta& slot : context.recent_deltas) Py_CLEAR(slot.delta);
  context.recent_deltas_owner = nullptr;
}

namespace {

void remember_delta(ZoneContext& context, int64_t seconds, PyObject* delta) {
  if (context.recent_deltas_owner != context.delta_cache) {
    forget_recent_deltas(context);
    context.recent_deltas_owner = context.delta_cache;
  }
  RecentDelta& slot = recent_slot(context, seconds);
  PyObject* old = slot.delta;
  slot = RecentDelta{seconds, Py_NewRef(delta)};
  Py_XDECREF(old);
}

}  // namespace

PyObject* cached_timedelta(ZoneContext& context, int64_t seconds) {
  // Gone only when every module object was freed while a build ran.
  if (!context.ready()) return nullptr;
  const RecentDelta& recent = recent_slot(context, seconds);
  if (recent.delta && recent.seconds == seconds &&
      context.recent_deltas_owner == context.delta_cache) {
    return Py_NewRef(recent.delta);
  }
  // The dict is held across the calls below, which may run a collection.
  PyRef cache = PyRef::borrowed(context.delta_cache);
  PyRef key(PyLong_FromLongLong(seconds));
  if (!key) return nullptr;
  PyObject* cached = PyDict_GetItemWithError(cache.get(), key.get());
  PyRef stored = PyRef::borrowed(cached);
  if (!cached) {
    if (PyErr_Occurred()) return nullptr;
    PyRef fresh(new_timedelta(context.datetime_api, seconds));
    if (!fresh) return nullptr;
    // setdefault keeps the first object stored, so all holders share one.
    // A failed store (the dict could not grow) is reported, not hidden.
    PyObject* result = nullptr;
    if (PyDict_SetDefaultRef(cache.get(), key.get(), fresh.get(), &result) < 0) {
      return nullptr;
    }
    stored = PyRef(result);
  }
  if (cache.get() == context.delta_cache) remember_delta(context, seconds, stored.get());
  return stored.release();
}

int make_time_type(ZoneContext& context, int64_t utcoffset_seconds,
                   int64_t dst_seconds, PyObject* abbreviation, TimeType* out) {
  *out = TimeType{nullptr, nullptr, nullptr, utcoffset_seconds};
  if (!(out->utcoffset = cached_timedelta(context, utcoffset_seconds))) return -1;
  if (!(out->dst = cached_timedelta(context, dst_seconds))) return -1;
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
