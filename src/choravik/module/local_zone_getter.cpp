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

// The function's __self__ is a small module holding the list in its state,
// so that help() and inspect show a function of vantrel.horavik rather than
// a method of a list, and a call finds the holder without a lookup.
PyObject*& holder_of(PyObject* module) {
  return *static_cast<PyObject**>(PyModule_GetState(module));
}

int holder_traverse(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(holder_of(module));
  return 0;
}

int holder_clear(PyObject* module) {
  Py_CLEAR(holder_of(module));
  return 0;
}

void holder_free(void* module) { holder_clear(static_cast<PyObject*>(module)); }

PyModuleDef holder_module_def = {
    PyModuleDef_HEAD_INIT, "vantrel.horavik", nullptr, sizeof(PyObject*),
    nullptr,               nullptr,           holder_traverse, holder_clear,
    holder_free,
};

PyObject* kept_local_zone(PyObject* module, PyObject*) {
  PyObject* holder = holder_of(module);
  // The list was checked when the function was made; Python code may
  // still change its length.
  if (!holder || PyList_GET_SIZE(holder) != holder_size) {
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
  PyRef module(PyModule_Create(&holder_module_def));
  if (!module) return nullptr;
  holder_of(module.get()) = Py_NewRef(holder);
  PyRef module_name(PyUnicode_FromString("vantrel.horavik"));
  if (!module_name) return nullptr;
  return PyCFunction_NewEx(&kept_local_zone_def, module.get(), module_name.get());
}

}  // namespace horavik
