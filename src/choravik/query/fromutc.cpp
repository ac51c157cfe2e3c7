// fromutc: the local time of a UTC instant, with fold 1 on the second
// occurrence of a repeated wall time, from the UTC-side resolution.
#include "query/offset_range.hpp"
#include "query/query.hpp"

namespace horavik {
namespace {

// A datetime subclass's sum gets its fold through its own replace().
PyObject* replace_fold(PyRef sum) {
  PyRef replace(PyObject_GetAttrString(sum.get(), "replace"));
  if (!replace) return nullptr;
  sum = PyRef();
  PyRef no_args(PyTuple_New(0));
  PyRef kwargs(PyDict_New());
  PyRef one(PyLong_FromLong(1));
  if (!no_args || !kwargs || !one) return nullptr;
  if (PyDict_SetItemString(kwargs.get(), "fold", one.get()) < 0) return nullptr;
  return PyObject_Call(replace.get(), no_args.get(), kwargs.get());
}

}  // namespace

PyObject* zone_fromutc(PyObject* self, PyObject* dt) {
  const PyDateTime_CAPI* api = as_zone(self)->datetime_api;
  if (!is_datetime(api, dt)) {
    PyErr_SetString(PyExc_TypeError, "fromutc: argument must be a datetime");
    return nullptr;
  }
  const PyObject* tzinfo =
      PyDateTime_DATE_GET_TZINFO(dt);  // None when it has no tzinfo
  if (tzinfo != self) {
    PyErr_SetString(PyExc_ValueError, "fromutc: dt.tzinfo is not self");
    return nullptr;
  }
  const ZoneObject* zone = as_zone(self);
  const int32_t year = datetime_year(dt);
  const bool plain = is_exact_datetime(api, dt);
  // In the years the rule alone governs, its memo answers with no timestamp.
  InstantReading choice =
      plain ? recalled_rule_only_instant(zone, dt, year) : InstantReading{nullptr, false};
  if (!choice.type) {
    int64_t ts = 0;
    if (local_timestamp(api, dt, &ts) < 0) return nullptr;
    choice = read_instant(zone, ts, year);
  }
  if (!datetime_holds_offset(choice.type)) [[unlikely]] {
    return refuse_offset(self, choice.type);
  }

  // A plain datetime plus the type's timedelta goes straight to datetime's
  // own addition, which is what the generic dispatch would pick, without
  // its look at both types.
  PyRef sum(plain ? Py_TYPE(dt)->tp_as_number->nb_add(dt, choice.type->utcoffset)
                  : PyNumber_Add(dt, choice.type->utcoffset));
  if (!sum || !choice.fold) return sum.release();
  if (is_exact_datetime(api, sum.get()) && Py_REFCNT(sum.get()) == 1) {
    // The addition has just made this object; nobody else has seen it. (A
    // subclass's __add__ could return a shared datetime: that one goes
    // through replace() instead.)
    reinterpret_cast<PyDateTime_DateTime*>(sum.get())->fold = 1;
    return sum.release();
  }
  return replace_fold(std::move(sum));
}

}  // namespace horavik
