// A loader's numbers, taken and checked, on their way into a zone's tables:
// from the result tuple of a replaced `load_data`, or straight from the
// bytes of a TZif file.
#pragma once

#include "zone/zone_record.hpp"
#include "zone/tzif_reader.hpp"

namespace horavik {

// A zero-filled working array from the interpreter's allocator.
template <typename T>
class WorkArray {
 public:
  WorkArray() = default;
  explicit WorkArray(size_t count) { allocate(count); }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  ~WorkArray() { PyMem_Free(data_); }
  bool allocate(size_t count) {
    PyMem_Free(data_);
    data_ = static_cast<T*>(PyMem_Calloc(count ? count : 1, sizeof(T)));
    return data_ != nullptr;
  }
  T* get() const { return data_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
};

// The numbers of each time type and transition; the transition times go
// straight into the zone record.
struct LoadedTables {
  LoadedTables() = default;
  LoadedTables(const LoadedTables&) = delete;
  LoadedTables& operator=(const LoadedTables&) = delete;
  ~LoadedTables() {
    for (size_t k = 0; k < abbreviation_count; ++k) Py_XDECREF(abbreviations[k]);
  }
  // Sizes the zone's transition list and the working arrays; 0, or -1 with
  // a MemoryError.
  int allocate(ZoneObject* zone, size_t transition_count, size_t type_count);

  WorkArray<size_t> indices;
  WorkArray<int64_t> offsets;
  WorkArray<uint8_t> is_dst;
  WorkArray<PyObject*> abbreviations;  // owned, the first abbreviation_count
  size_t abbreviation_count = 0;
  PyRef tz_string;  // None, or bytes
};

// The checks of each number, shared by both routes so that both refuse the
// same data with the same message. Each returns 0, or -1 with an error set.
int take_transition(ZoneObject* zone, size_t i, long long when);
int take_type_index(Py_ssize_t index, size_t type_count, size_t* out);
int take_utc_offset(long offset, int64_t* out);

// Fill `tables` and the zone's transition list from a load_data result
// (tables_from_result) or from read TZif bytes (tables_from_tzif). Both
// return 0, or -1 with an error set.
int tables_from_result(ZoneObject* zone, PyObject* data, LoadedTables* tables);
int tables_from_tzif(ZoneObject* zone, const TzifView& view,
                     LoadedTables* tables);

// The rest of the build from the taken numbers: the DST shares, the wall
// lists, the time types, the rule and the flags.
int finish_tables(ZoneObject* zone, LoadedTables& tables);

// A ValueError with the message of `fault` in the bytes `data`.
void raise_tzif_fault(const uint8_t* data, const TzifFault& fault);

}  // namespace horavik
