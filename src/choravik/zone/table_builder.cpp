// Filling a fresh zone record from the companion loader's result: the
// transitions, the inferred daylight-saving shares, the wall-clock lists of
// both folds, the time types, and the rule after the last transition.
#include <algorithm>
#include <cstring>

#include "module/state.hpp"
#include "query/query.hpp"

namespace horavik {
namespace {

// Bounds on the loader's numbers, so that sums and differences of times and
// offsets cannot overflow.
constexpr int64_t max_transition_time = int64_t{1} << 60;
constexpr int64_t max_utc_offset = int64_t{1} << 40;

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

// The daylight-saving share of each DST type, from the offset change at a
// transition into it (from the standard type before it, else the standard
// type after it); one hour where neither tells.
void infer_dst_offsets(const size_t* indices, const int64_t* offsets,
                       int64_t* dst_offsets, const uint8_t* is_dst, size_t n,
                       size_t m) {
  if (m == 0) return;
  for (size_t i = 1; i < n; ++i) {
    const size_t k = indices[i];
    if (!is_dst[k] || dst_offsets[k] != 0) continue;
    const size_t p = indices[i - 1];
    if (!is_dst[p] && offsets[k] != offsets[p]) {
      dst_offsets[k] = offsets[k] - offsets[p];
      continue;
    }
    if (k < m - 1 && i < n - 1) {
      const size_t q = indices[i + 1];
      if (!is_dst[q] && offsets[k] != offsets[q]) {
        dst_offsets[k] = offsets[k] - offsets[q];
      }
    }
  }
  for (size_t k = 0; k < m; ++k) {
    if (is_dst[k] && dst_offsets[k] == 0) dst_offsets[k] = 3600;
  }
}

// Local timestamps of each transition. Where clocks go forward, fold 0 holds
// the end of the gap and fold 1 its start; where they go back, fold 0 holds
// the end of the repeated interval and fold 1 its start.
int build_wall_transitions(const size_t* indices, const int64_t* utc,
                           const int64_t* offsets, int64_t offset_before_first,
                           int64_t* wall[2], size_t n) {
  if (n == 0) return 0;
  wall[0] = new_buffer<int64_t>(n);
  wall[1] = new_buffer<int64_t>(n);
  if (!wall[0] || !wall[1]) {
    PyErr_NoMemory();
    return -1;
  }
  std::memcpy(wall[0], utc, n * sizeof(int64_t));
  std::memcpy(wall[1], utc, n * sizeof(int64_t));
  for (size_t i = 0; i < n; ++i) {
    const int64_t after = offsets[indices[i]];
    const int64_t before = i ? offsets[indices[i - 1]] : offset_before_first;
    wall[0][i] += std::max(before, after);
    wall[1][i] += std::min(before, after);
  }
  return 0;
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
    // Far beyond any calendar (2**60 s is 36 billion years) but with room
    // for the offsets added to it.
    if (when < -max_transition_time || when > max_transition_time) {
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
  WorkArray<int64_t> dst_offsets(m);
  if (!offsets.get() || !is_dst.get() || !dst_offsets.get()) {
    PyErr_NoMemory();
    return -1;
  }
  size_t before_first = 0;  // the first standard type, else type 0
  bool found_standard = false;
  for (size_t k = 0; k < m; ++k) {
    const long offset = PyLong_AsLong(PyTuple_GET_ITEM(utc_offsets, k));
    if (offset == -1 && PyErr_Occurred()) return -1;
    if (offset <= -max_utc_offset || offset >= max_utc_offset) {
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
    if (!truth && !found_standard) {
      before_first = k;
      found_standard = true;
    }
  }

  infer_dst_offsets(indices.get(), offsets.get(), dst_offsets.get(),
                    is_dst.get(), n, m);
  // The wall lists take the offset before the first transition from the same
  // type that the lookups use there.
  if (build_wall_transitions(indices.get(), zone->transitions_utc, offsets.get(),
                             m ? offsets[before_first] : 0,
                             zone->transitions_wall, n) < 0) {
    return -1;
  }

  zone->time_types = new_buffer<TimeType>(m);
  if (!zone->time_types) {
    PyErr_NoMemory();
    return -1;
  }
  for (size_t k = 0; k < m; ++k) {
    PyObject* abbreviation = tuple_item(abbreviations, k);
    if (!abbreviation) return -1;
    if (make_time_type(offsets[k], dst_offsets[k], abbreviation,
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

  const int has_tz_string = tz_string == Py_None ? 0 : PyObject_IsTrue(tz_string);
  if (has_tz_string < 0) return -1;
  if (has_tz_string) {
    if (parse_tz_string(tz_string, &zone->rule_after_last) < 0) return -1;
  } else if (rule_from_last_type(zone, indices.get()) < 0) {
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

}  // namespace

int load_zone_data(ZoneObject* staging, PyObject* file_obj) {
  if (!module_state_ready()) return -1;
  PyRef common = PyRef::borrowed(common_module);
  PyRef data(PyObject_CallMethod(common.get(), "load_data", "O", file_obj));
  if (!data) return -1;
  if (fill_tables(staging, data.get()) < 0) {
    release_zone_tables(staging);
    return -1;
  }
  return 0;
}

}  // namespace horavik
