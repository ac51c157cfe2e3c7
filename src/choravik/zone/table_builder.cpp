// Filling a fresh zone record from a loader's numbers: the inferred
// daylight-saving shares, the wall-clock lists of both folds, the time
// types, and the rule after the last transition; and which loader runs.

#include "zone/dst_shares.hpp"
#include "zone/loaded_tables.hpp"
#include "zone/rule_periods.hpp"
#include "zone/table_arrays.hpp"

namespace horavik {
namespace {

template <typename T>
T* new_buffer(size_t count) {
  return static_cast<T*>(PyMem_Calloc(count ? count : 1, sizeof(T)));
}

// The wall-clock lists of both folds, in new buffers of the record.
int make_wall_transitions(const size_t* indices, const int64_t* offsets,
                          int64_t offset_before_first, ZoneObject* zone) {
  const size_t n = zone->transition_count;
  zone->walls_ascend = 1;
  if (n == 0) return 0;
  int64_t** wall = zone->transitions_wall;
  wall[0] = new_buffer<int64_t>(n);
  wall[1] = new_buffer<int64_t>(n);
  if (!wall[0] || !wall[1]) {
    PyErr_NoMemory();
    return -1;
  }
  build_wall_transitions(indices, zone->transitions_utc, n, offsets,
                         offset_before_first, wall);
  zone->walls_ascend = wall_lists_ascend(wall, n);
  return 0;
}

// The text of an abbreviation as the DST inference reads it: its UTF-8
// bytes, or nothing for an object that has none (a replaced loader may give
// any object, which is then stored unread).
const char* abbreviation_text(PyObject* abbreviation, size_t* size) {
  *size = 0;
  if (!PyUnicode_Check(abbreviation)) return nullptr;
  Py_ssize_t length = 0;
  const char* text = PyUnicode_AsUTF8AndSize(abbreviation, &length);
  if (!text) {
    PyErr_Clear();  // lone surrogates: the name simply tells nothing
    return nullptr;
  }
  *size = static_cast<size_t>(length);
  return text;
}

// The rule after the last transition when the data carries no TZ string:
// standard time of the last transition's type (or of the last type).
int rule_from_last_type(ZoneObject* zone, const size_t* indices) {
  const size_t n = zone->transition_count;
  const size_t m = zone->time_type_count;
  if (m == 0) {
    PyErr_SetString(PyExc_ValueError, "No time zone information found.");
    return -1;
  }
  const TimeType& source = zone->time_types[n ? indices[n - 1] : m - 1];
  PosixRule& rule = zone->rule_after_last;
  if (make_posix_rule(*zone->context, source.tzname, nullptr, source.utcoffset_seconds, 0,
                      nullptr, nullptr, &rule) < 0) {
    return -1;
  }
  const int dst_is_set = PyObject_IsTrue(source.dst);
  if (dst_is_set < 0) return -1;
  if (dst_is_set) {
    // The rule keeps reporting the last type's daylight-saving share.
    PyObject* zero = rule.std_type.dst;
    rule.std_type.dst = Py_NewRef(source.dst);
    Py_DECREF(zero);
  }
  return 0;
}

int fixed_offset_flag(ZoneObject* zone) {
  if (zone->time_type_count > 1 || !zone->rule_after_last.no_dst) return 0;
  if (zone->time_type_count == 0) return 1;
  return time_types_equal(&zone->time_types[0], &zone->rule_after_last.std_type);
}

}  // namespace

int finish_tables(ZoneObject* zone, LoadedTables& tables) {
  zone->transition_count = clamp_transition_times(
      zone->transitions_utc, tables.indices.get(), zone->transition_count);
  const size_t n = zone->transition_count;
  const size_t m = zone->time_type_count;
  const int64_t* const offsets = tables.offsets.get();
  const uint8_t* const is_dst = tables.is_dst.get();
  PyObject* const tz_string = tables.tz_string.get();
  WorkArray<TypeFacts> facts(m);
  if (!facts.get()) {
    PyErr_NoMemory();
    return -1;
  }
  for (size_t k = 0; k < m; ++k) {
    facts[k] = TypeFacts{offsets[k], nullptr, 0, is_dst[k]};
    facts[k].abbreviation =
        abbreviation_text(tables.abbreviations[k], &facts[k].abbreviation_size);
  }
  const size_t before_first = m ? type_before_first_index(is_dst, m) : 0;

  // The rule is read first: its standard offset is the last word on the
  // share of DST periods at the end of the data.
  const int has_tz_string = tz_string == Py_None ? 0 : PyObject_IsTrue(tz_string);
  if (has_tz_string < 0) return -1;
  if (has_tz_string) {
    if (parse_tz_string(*zone->context, tz_string, &zone->rule_after_last) < 0) return -1;
    zone->has_tz_string = 1;
  }
  OuterStandard outer{};
  if (m && !is_dst[before_first]) {
    outer.before = offsets[before_first];
    outer.has_before = true;
  }
  if (has_tz_string) {
    outer.after = zone->rule_after_last.std_type.utcoffset_seconds;
    outer.has_after = true;
  }
  size_t* const indices = tables.indices.get();
  SplitTypes split;
  if (!infer_dst_shares(indices, n, facts.get(), m, outer, &split)) {
    PyErr_NoMemory();
    return -1;
  }

  const size_t type_count = split.count();
  WorkArray<int64_t> split_offsets(type_count);
  if (!split_offsets.get()) {
    PyErr_NoMemory();
    return -1;
  }
  for (size_t k = 0; k < type_count; ++k) {
    split_offsets[k] = offsets[split.source(k)];
  }
  // The wall lists take the offset before the first transition from the same
  // type that the lookups use there.
  if (make_wall_transitions(indices, split_offsets.get(),
                            m ? offsets[before_first] : 0, zone) < 0) {
    return -1;
  }

  zone->time_type_count = type_count;
  zone->time_types = new_buffer<TimeType>(type_count);
  if (!zone->time_types) {
    PyErr_NoMemory();
    return -1;
  }
  for (size_t k = 0; k < type_count; ++k) {
    const size_t source = split.source(k);
    if (make_time_type(*zone->context, offsets[source], split.share(k),
                       tables.abbreviations[source],
                       &zone->time_types[k]) < 0) {
      return -1;
    }
  }

  // The split adds at most one type per transition, so that only data
  // far beyond any memory reaches a count that four bytes cannot number.
  const uint8_t width = type_index_width(type_count);
  zone->transition_type_indices =
      width ? PyMem_Calloc(n ? n : 1, width) : nullptr;
  if (!zone->transition_type_indices) {
    PyErr_NoMemory();
    return -1;
  }
  zone->type_index_width = width;
  store_type_indices(indices, n, width, zone->transition_type_indices);
  if (m) zone->type_before_first = &zone->time_types[before_first];

  if (!has_tz_string && rule_from_last_type(zone, indices) < 0) {
    return -1;
  }

  const int fixed = fixed_offset_flag(zone);
  if (fixed < 0) return -1;
  zone->is_fixed_offset = static_cast<uint8_t>(fixed);
  const PosixRule& rule = zone->rule_after_last;
  zone->rule_within_years = static_cast<uint8_t>(
      rule.no_dst || (date_rule_within_year(rule.dst_start) &&
                      date_rule_within_year(rule.dst_end)));
  if (n > 0) {
    const int64_t last = zone->transitions_utc[n - 1];
    const TimeType* after = rule_type_by_periods(rule, last + 1);
    zone->rule_breaks_last = static_cast<uint8_t>(
        after && after->utcoffset_seconds !=
                     transition_type(zone, n - 1)->utcoffset_seconds);
  }
  zone->rule_only_from_year = first_rule_only_year(zone);
  return 0;
}

namespace {

// A replaced loader's failure: the package reader's private error for data
// that is no TZif file at all becomes a plain ValueError with the same
// message, told apart by the result instead.
int loader_failed(PyObject* common) {
  PyRef error(PyErr_GetRaisedException());
  PyRef not_tzif(PyObject_GetAttrString(common, "_NotTZifError"));
  if (!not_tzif) return -1;
  if (!PyErr_GivenExceptionMatches(error.get(), not_tzif.get())) {
    PyErr_SetRaisedException(error.release());
    return -1;
  }
  PyRef message(PyObject_Str(error.get()));
  if (!message) return -1;
  PyErr_SetObject(PyExc_ValueError, message.get());
  return load_not_tzif;
}

// Through a load_data that is not the package's own: its result tuple.
int load_through(PyObject* loader, PyObject* common, ZoneObject* staging,
                 PyObject* file_obj) {
  PyRef data(PyObject_CallOneArg(loader, file_obj));
  if (!data) return loader_failed(common);
  LoadedTables tables;
  if (tables_from_result(staging, data.get(), &tables) < 0) return -1;
  return finish_tables(staging, tables);
}

// The package's own reading: the file's bytes straight into the tables.
int load_read_bytes(ZoneObject* staging, PyObject* file_obj) {
  PyRef data(PyObject_CallMethodNoArgs(file_obj, staging->context->read_name));
  if (!data) return -1;
  const char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(data.get())) {
    bytes = PyBytes_AS_STRING(data.get());
    size = PyBytes_GET_SIZE(data.get());
  } else if (PyByteArray_Check(data.get())) {
    bytes = PyByteArray_AS_STRING(data.get());
    size = PyByteArray_GET_SIZE(data.get());
  } else {
    PyRef name(PyType_GetName(Py_TYPE(data.get())));
    if (name) {
      PyErr_Format(PyExc_TypeError, "TZif data must be read as bytes, not %U",
                   name.get());
    }
    return -1;
  }
  // No interpreter code runs from here on, so the buffer stays as it is.
  return load_zone_bytes(staging, reinterpret_cast<const uint8_t*>(bytes),
                         static_cast<size_t>(size));
}

}  // namespace

int load_zone_bytes(ZoneObject* staging, const uint8_t* data, size_t size) {
  TzifView view;
  TzifFault fault;
  if (!read_tzif(data, size, &view, &fault)) {
    raise_tzif_fault(data, fault);
    return fault.not_tzif ? load_not_tzif : -1;
  }
  LoadedTables tables;
  if (tables_from_tzif(staging, view, &tables) < 0) return -1;
  return finish_tables(staging, tables);
}

int load_zone_data(ZoneObject* staging, PyObject* file_obj) {
  const ZoneContext& context = *staging->context;
  if (!context.ready()) return -1;
  PyRef common = PyRef::borrowed(context.common_module);
  PyRef loader(PyObject_GetAttrString(common.get(), "load_data"));
  if (!loader) return -1;
  // A replaced load_data is called as such; the package's own is not, as
  // its result would only be taken apart again.
  const int loaded = loader.get() == context.own_load_data
                         ? load_read_bytes(staging, file_obj)
                         : load_through(loader.get(), common.get(), staging, file_obj);
  if (loaded < 0) release_zone_tables(staging);
  return loaded;
}

}  // namespace horavik
