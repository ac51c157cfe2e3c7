// Filling a fresh zone record from the companion loader's result: the
// transitions, the inferred daylight-saving shares, the wall-clock lists of
// both folds, the time types, and the rule after the last transition.

#include "module/state.hpp"
#include "query/query.hpp"
#include "zone/dst_shares.hpp"
#include "zone/table_arrays.hpp"

namespace horavik {
namespace {

// A zero-filled working array from the interpreter's allocator.
template <typename T>
class WorkArray {
 public:
  explicit WorkArray(size_t count)
      : data_(static_cast<T*>(PyMem_Calloc(count ? count : 1, sizeof(T)))) {}
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  ~WorkArray() { PyMem_Free(data_); }
  T* get() const { return data_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_;
};

template <typename T>
T* new_buffer(size_t count) {
  return static_cast<T*>(PyMem_Calloc(count ? count : 1, sizeof(T)));
}

// The wall-clock lists of both folds, in new buffers of the record.
int make_wall_transitions(const size_t* indices, const int64_t* offsets,
                          int64_t offset_before_first, ZoneObject* zone) {
  const size_t n = zone->transition_count;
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

// Item `index` of a tuple that must hold it; an IndexError otherwise.
PyObject* tuple_item(PyObject* tuple, size_t index) {
  return PyTuple_GetItem(tuple, static_cast<Py_ssize_t>(index));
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
  if (make_posix_rule(source.tzname, nullptr, source.utcoffset_seconds, 0,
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

int fill_tables(ZoneObject* zone, PyObject* data) {
  if (!PyTuple_CheckExact(data)) {
    PyErr_Format(PyExc_TypeError, "Invalid data result type: %R", data);
    return -1;
  }
  PyObject* items[6];
  for (size_t i = 0; i < 6; ++i) {
    if (!(items[i] = tuple_item(data, i))) return -1;
  }
  PyObject* const type_indices = items[0];
  PyObject* const transition_times = items[1];
  PyObject* const utc_offsets = items[2];
  PyObject* const dst_flags = items[3];
  PyObject* const abbreviations = items[4];
  PyObject* const tz_string = items[5];
  for (size_t i = 0; i < 5; ++i) {
    if (!PyTuple_Check(items[i])) {
      PyErr_Format(PyExc_TypeError,
                   "Invalid data result: item %zu must be a tuple, not %.200s",
                   i, Py_TYPE(items[i])->tp_name);
      return -1;
    }
  }

  const size_t n = static_cast<size_t>(PyTuple_GET_SIZE(transition_times));
  const size_t m = static_cast<size_t>(PyTuple_GET_SIZE(utc_offsets));
  zone->transition_count = n;
  zone->time_type_count = m;

  zone->transitions_utc = new_buffer<int64_t>(n);
  WorkArray<size_t> indices(n);
  if (!zone->transitions_utc || !indices.get()) {
    PyErr_NoMemory();
    return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    const long long when = PyLong_AsLongLong(PyTuple_GET_ITEM(transition_times, i));
    if (when == -1 && PyErr_Occurred()) return -1;
    if (!transition_time_in_range(when)) {
      PyErr_Format(PyExc_ValueError,
                   "Transition time out of range while reading TZif: %lld", when);
      return -1;
    }
    // The lookups bisect the transitions.
    if (i > 0 && when <= zone->transitions_utc[i - 1]) {
      PyErr_Format(PyExc_ValueError,
                   "Transition times do not ascend while reading TZif: %lld "
                   "follows %lld",
                   when, static_cast<long long>(zone->transitions_utc[i - 1]));
      return -1;
    }
    zone->transitions_utc[i] = when;
    PyObject* index_obj = tuple_item(type_indices, i);
    if (!index_obj) return -1;
    const Py_ssize_t index = PyLong_AsSsize_t(index_obj);
    if (index == -1 && PyErr_Occurred()) return -1;
    if (static_cast<size_t>(index) >= m) {
      PyErr_Format(PyExc_ValueError,
                   "Invalid transition index found while reading TZif: %zd",
                   index);
      return -1;
    }
    indices[i] = static_cast<size_t>(index);
  }

  WorkArray<int64_t> offsets(m);
  WorkArray<uint8_t> is_dst(m);
  WorkArray<TypeFacts> facts(m);
  if (!offsets.get() || !is_dst.get() || !facts.get()) {
    PyErr_NoMemory();
    return -1;
  }
  for (size_t k = 0; k < m; ++k) {
    const long offset = PyLong_AsLong(PyTuple_GET_ITEM(utc_offsets, k));
    if (offset == -1 && PyErr_Occurred()) return -1;
    if (!utc_offset_in_range(offset)) {
      PyErr_Format(PyExc_ValueError,
                   "UTC offset out of range while reading TZif: %ld", offset);
      return -1;
    }
    offsets[k] = offset;
    PyObject* flag = tuple_item(dst_flags, k);
    if (!flag) return -1;
    const int truth = PyObject_IsTrue(flag);
    if (truth < 0) return -1;
    is_dst[k] = static_cast<uint8_t>(truth);
  }
  for (size_t k = 0; k < m; ++k) {
    PyObject* abbreviation = tuple_item(abbreviations, k);
    if (!abbreviation) return -1;
    facts[k] = TypeFacts{offsets[k], nullptr, 0, is_dst[k]};
    facts[k].abbreviation = abbreviation_text(abbreviation, &facts[k].abbreviation_size);
  }
  const size_t before_first = m ? type_before_first_index(is_dst.get(), m) : 0;

  // The rule is read first: its standard offset is the last word on the
  // share of DST periods at the end of the data.
  const int has_tz_string = tz_string == Py_None ? 0 : PyObject_IsTrue(tz_string);
  if (has_tz_string < 0) return -1;
  if (has_tz_string) {
    if (parse_tz_string(tz_string, &zone->rule_after_last) < 0) return -1;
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
  SplitTypes split;
  if (!infer_dst_shares(indices.get(), n, facts.get(), m, outer, &split)) {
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
  if (make_wall_transitions(indices.get(), split_offsets.get(),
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
    if (make_time_type(offsets[source], split.share(k),
                       PyTuple_GET_ITEM(abbreviations, source),
                       &zone->time_types[k]) < 0) {
      return -1;
    }
  }

  zone->transition_types = new_buffer<TimeType*>(n);
  if (!zone->transition_types) {
    PyErr_NoMemory();
    return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    zone->transition_types[i] = &zone->time_types[indices[i]];
  }
  if (m) zone->type_before_first = &zone->time_types[before_first];

  if (!has_tz_string && rule_from_last_type(zone, indices.get()) < 0) {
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
    const TimeType* after = rule_type_at_utc(zone, last + 1);
    zone->rule_breaks_last = static_cast<uint8_t>(
        after && after->utcoffset_seconds !=
                     zone->transition_types[n - 1]->utcoffset_seconds);
  }
  return 0;
}

// The reader's failure: its private error for data that is no TZif file at
// all becomes a plain ValueError with the same message, told apart by the
// result instead.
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

}  // namespace

int load_zone_data(ZoneObject* staging, PyObject* file_obj) {
  if (!module_state_ready()) return -1;
  PyRef common = PyRef::borrowed(common_module);
  PyRef data(PyObject_CallMethod(common.get(), "load_data", "O", file_obj));
  if (!data) return loader_failed(common.get());
  if (fill_tables(staging, data.get()) < 0) {
    release_zone_tables(staging);
    return -1;
  }
  return 0;
}

}  // namespace horavik
