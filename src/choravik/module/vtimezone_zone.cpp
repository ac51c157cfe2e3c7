// Horavik.to_vtimezone and Horavik.from_vtimezone: iCalendar VTIMEZONE blocks
// written and read by vantrel.horavik._vtimezone, which hands a block it has
// read back here as the TZif data it stands for.
#include "module/state.hpp"

namespace horavik {
namespace {

// `name` of the Python module that writes and reads the blocks.
PyObject* vtimezone_function(const char* name) {
  PyRef module(PyImport_ImportModule("vantrel.horavik._vtimezone"));
  if (!module) return nullptr;
  return PyObject_GetAttrString(module.get(), name);
}

}  // namespace

PyObject* zone_to_vtimezone(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"start", "end", "tzid", nullptr};
  PyObject* start = Py_None;
  PyObject* end = Py_None;
  PyObject* tzid = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$O:to_vtimezone",
                                   const_cast<char**>(keywords), &start, &end,
                                   &tzid)) {
    return nullptr;
  }
  PyRef write(vtimezone_function("write"));
  if (!write) return nullptr;
  return PyObject_CallFunctionObjArgs(write.get(), self, start, end, tzid, nullptr);
}

PyObject* zone_from_vtimezone(PyObject* cls, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"", "tzid", nullptr};
  PyObject* text = nullptr;
  PyObject* tzid = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:from_vtimezone",
                                   const_cast<char**>(keywords), &text, &tzid)) {
    return nullptr;
  }
  PyRef read(vtimezone_function("read"));
  if (!read) return nullptr;
  return PyObject_CallFunctionObjArgs(read.get(), cls, text, tzid, nullptr);
}

// The zone of TZif data made from a VTIMEZONE block, which it keeps for its
// repr and pickling: _from_vtimezone_data(tzif_bytes, block).
PyObject* zone_from_vtimezone_data(PyObject* cls_obj, PyObject* args) {
  PyObject* data = nullptr;
  PyObject* block = nullptr;
  if (!PyArg_ParseTuple(args, "SU:_from_vtimezone_data", &data, &block)) {
    return nullptr;
  }
  auto* cls = reinterpret_cast<PyTypeObject*>(cls_obj);
  ModuleState* state = state_of_type(cls);
  if (!state) return nullptr;
  StagedZone staging(state->zone);
  const auto* bytes = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(data));
  const auto size = static_cast<size_t>(PyBytes_GET_SIZE(data));
  if (load_zone_bytes(staging.get(), bytes, size) != 0) return nullptr;
  PyObject* zone = new_zone_from_tables(cls, staging.get(), Py_None);
  if (!zone) return nullptr;
  as_zone(zone)->origin = ORIGIN_VTIMEZONE;
  as_zone(zone)->file_description = Py_NewRef(block);
  return zone;
}

}  // namespace horavik
