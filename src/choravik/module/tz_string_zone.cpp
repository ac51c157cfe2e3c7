// Horavik.from_tz_string: a zone that follows one POSIX TZ rule at all times,
// read by the same parser as the TZ string of a TZif footer.
#include "module/state.hpp"
#include "zone/loaded_tables.hpp"

namespace horavik {
namespace {

// The rule's standard time: the zone's one listed type, in force before a
// first transition that never comes, so that every reading is the rule's.
int standard_time_of(ZoneContext& context, PyObject* tz_bytes, PyObject* text,
                     int64_t* offset, PyRef* abbreviation) {
  PosixRule rule{};
  if (parse_tz_string(context, tz_bytes, &rule, text) < 0) return -1;
  *offset = rule.std_type.utcoffset_seconds;
  *abbreviation = PyRef::borrowed(rule.std_type.tzname);
  release_posix_rule(&rule);
  return 0;
}

}  // namespace

PyObject* zone_from_tz_string(PyObject* cls_obj, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"", "key", nullptr};
  PyObject* text = nullptr;
  PyObject* key = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|O:from_tz_string",
                                   const_cast<char**>(keywords), &text, &key)) {
    return nullptr;
  }
  auto* cls = reinterpret_cast<PyTypeObject*>(cls_obj);
  ModuleState* state = state_of_type(cls);
  if (!state) return nullptr;
  if (key != Py_None && !PyUnicode_Check(key)) {
    PyErr_Format(PyExc_TypeError,
                 "from_tz_string() key must be a str or None, not %.200s",
                 Py_TYPE(key)->tp_name);
    return nullptr;
  }
  // Text that is not ASCII reaches the parser as UTF-8 bytes, which it
  // refuses as it would in a footer.
  PyRef tz_bytes(PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
  if (!tz_bytes) return nullptr;
  int64_t offset = 0;
  PyRef abbreviation;
  if (standard_time_of(state->zone, tz_bytes.get(), text, &offset, &abbreviation) < 0) {
    return nullptr;
  }

  StagedZone staging(state->zone);
  LoadedTables tables;
  if (tables.allocate(staging.get(), 0, 1) < 0) return nullptr;
  tables.offsets[0] = offset;
  tables.is_dst[0] = 0;
  tables.abbreviations[0] = abbreviation.release();
  tables.abbreviation_count = 1;
  tables.tz_string = std::move(tz_bytes);
  if (finish_tables(staging.get(), tables) < 0) return nullptr;
  PyObject* zone = new_zone_from_tables(cls, staging.get(), key);
  if (!zone) return nullptr;
  as_zone(zone)->origin = ORIGIN_TZ_STRING;
  as_zone(zone)->file_description = Py_NewRef(text);
  return zone;
}

}  // namespace horavik
