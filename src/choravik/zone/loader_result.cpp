// Taking the numbers of a load_data result: the six-item tuple that a
// replaced loader gives, read item by item with the interpreter's
// conversions.
#include "zone/loaded_tables.hpp"
#include "zone/table_arrays.hpp"

namespace horavik {
namespace {

// Item `index` of a tuple that must hold it; an IndexError otherwise.
PyObject* tuple_item(PyObject* tuple, size_t index) {
  // The reference is borrowed: the tuple keeps the item alive, and a caller that stores it must
  // take its own.
  return PyTuple_GetItem(tuple, static_cast<Py_ssize_t>(index));
}

}  // namespace

int LoadedTables::allocate(ZoneObject* zone, size_t n, size_t m) {
  zone->transition_count = n;
  zone->time_type_count = m;
  // An empty list still asks for one element, so a null here means that memory ran out.
  zone->transitions_utc = static_cast<int64_t*>(PyMem_Calloc(n ? n : 1, sizeof(int64_t)));
  if (!zone->transitions_utc || !indices.allocate(n) || !offsets.allocate(m) ||
      !is_dst.allocate(m) || !abbreviations.allocate(m)) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

// Entries must arrive in order from 0, since each is compared with the one stored before it. After
// 100, both 100 and 99 raise ValueError and 101 is stored.
int take_transition(ZoneObject* zone, size_t i, long long when) {
  // The lookups bisect the transitions.
  if (i > 0 && when <= zone->transitions_utc[i - 1]) {
    PyErr_Format(PyExc_ValueError,
                 "Transition times do not ascend while reading TZif: %lld "
                 "follows %lld",
                 when, static_cast<long long>(zone->transitions_utc[i - 1]));
    return -1;
  }
  zone->transitions_utc[i] = when;
  return 0;
}

int take_type_index(Py_ssize_t index, size_t type_count, size_t* out) {
  // One comparison refuses both ends: a negative index turns into a huge size_t. With three types,
  // 0 to 2 pass, while 3 and -1 fail; with no types every index fails.
  if (static_cast<size_t>(index) >= type_count) {
    PyErr_Format(PyExc_ValueError,
                 "Invalid transition index found while reading TZif: %zd", index);
    return -1;
  }
  *out = static_cast<size_t>(index);
  return 0;
}

int take_utc_offset(long offset, int64_t* out) {
  if (!utc_offset_in_range(offset)) {
    PyErr_Format(PyExc_ValueError,
                 "UTC offset out of range while reading TZif: %ld", offset);
    return -1;
  }
  *out = offset;
  return 0;
}

int tables_from_result(ZoneObject* zone, PyObject* data, LoadedTables* tables) {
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
  for (size_t i = 0; i < 5; ++i) {
    if (!PyTuple_Check(items[i])) {
      PyErr_Format(PyExc_TypeError,
                   "Invalid data result: item %zu must be a tuple, not %.200s",
                   i, Py_TYPE(items[i])->tp_name);
      return -1;
    }
  }

  // These two tuples set the lengths for the rest. A shorter partner tuple ends in tuple_item's
  // IndexError; surplus items in a longer one are not read.
  const size_t n = static_cast<size_t>(PyTuple_GET_SIZE(transition_times));
  const size_t m = static_cast<size_t>(PyTuple_GET_SIZE(utc_offsets));
  if (tables->allocate(zone, n, m) < 0) return -1;
  for (size_t i = 0; i < n; ++i) {
    const long long when = PyLong_AsLongLong(PyTuple_GET_ITEM(transition_times, i));
    // -1 is also a real time, one second before the epoch, so only a pending exception marks a
    // failed conversion.
    if (when == -1 && PyErr_Occurred()) return -1;
    if (take_transition(zone, i, when) < 0) return -1;
    PyObject* index_obj = tuple_item(type_indices, i);
    if (!index_obj) return -1;
    const Py_ssize_t index = PyLong_AsSsize_t(index_obj);
    if (index == -1 && PyErr_Occurred()) return -1;
    if (take_type_index(index, m, &tables->indices[i]) < 0) return -1;
  }
  for (size_t k = 0; k < m; ++k) {
    const long offset = PyLong_AsLong(PyTuple_GET_ITEM(utc_offsets, k));
    if (offset == -1 && PyErr_Occurred()) return -1;
    if (take_utc_offset(offset, &tables->offsets[k]) < 0) return -1;
    PyObject* flag = tuple_item(dst_flags, k);
    if (!flag) return -1;
    // Any object with a truth value serves as the flag, and a negative result means that its own
    // test raised.
    const int truth = PyObject_IsTrue(flag);
    if (truth < 0) return -1;
    tables->is_dst[k] = static_cast<uint8_t>(truth);
  }
  for (size_t k = 0; k < m; ++k) {
    PyObject* abbreviation = tuple_item(abbreviations, k);
    if (!abbreviation) return -1;
    // The table owns a new reference, as the borrowed one lasts only as long as the tuple. The
    // count grows right after each store, so that on an early return it covers exactly the slots
    // that hold a reference.
    tables->abbreviations[k] = Py_NewRef(abbreviation);
    tables->abbreviation_count = k + 1;
  }
  // The sixth item is kept as it came; its type was not tested with the other five.
  tables->tz_string = PyRef::borrowed(items[5]);
  return 0;
}

}  // namespace horavik
