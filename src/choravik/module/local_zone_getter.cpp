// local_zone(): the machine's zone, kept by the caller's holder and checked
// against TZ on every call, without a Python frame on the way: a kept answer
// costs about what a cache hit of Horavik(key) does.
#include <cstdlib>
#include <cstring>

#include "module/state.hpp"

namespace horavik {
namespace {

// The holder is a list [seen, zone, refresh]: the TZ value the zone was
// found under (bytes, or None for an unset TZ), the zone (None until found,
// and after a reset), and the callable that finds it for a TZ value and
// fills the first two items.
constexpr Py_ssize_t holder_size = 3;

bool seen_is(PyObject* seen, const char* setting) {
  if (!setting) return seen == Py_None;
  return PyBytes_Check(seen) && std::strcmp(PyBytes_AS_STRING(seen), setting) == 0;
}

PyObject* kept_local_zone(PyObject* holder, PyObject*) {
  if (PyList_GET_SIZE(holder) != holder_size) {
    PyErr_SetString(PyExc_RuntimeError, "the local zone's holder was changed");
    return nullptr;
  }
  // The C library's own view of TZ, which os.environ keeps up to date.
  const char* setting = std::getenv("TZ");
  PyObject* zone = PyList_GET_ITEM(holder, 1);
  if (zone != Py_None && seen_is(PyList_GET_ITEM(holder, 0), setting)) {
    return Py_NewRef(zone);
  }
  PyRef value(setting ? PyBytes_FromString(setting) : Py_NewRef(Py_None));
  if (!value) return nullptr;
  PyRef refresh = PyRef::borrowed(PyList_GET_ITEM(holder, 2));
  return PyObject_CallOneArg(refresh.get(), value.get());
}

PyMethodDef kept_local_zone_def = {
    "local_zone", kept_local_zone, METH_NOARGS,
    "local_zone()\n--\n\n"
    "The zone the machine is set to, as a Horavik whose key is its IANA\n"
    "name wherever one can be found (None for a TZ rule or a file outside\n"
    "the zone roots). The answer is kept until reset_local_zone(), except\n"
    "that a change of TZ is seen at the next call."};

}  // namespace

PyObject* module_local_zone_getter(PyObject*, PyObject* holder) {
  if (!PyList_CheckExact(holder) || PyList_GET_SIZE(holder) != holder_size) {
    PyErr_SetString(PyExc_TypeError,
                    "_local_zone_getter() takes a list [seen, zone, refresh]");
    return nullptr;
  }
  PyRef module_name(PyUnicode_FromString("vantrel.horavik"));
  if (!module_name) return nullptr;
  return PyCFunction_NewEx(&kept_local_zone_def, holder, module_name.get());
}

}  // namespace horavik
