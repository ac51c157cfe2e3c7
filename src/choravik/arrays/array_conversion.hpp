// What the array conversions share across their kinds of input (buffers,
// numpy arrays, Arrow arrays): the items read, the pass run over them, and
// the error of a pass that stopped.
#pragma once

#include "query/array_passes.hpp"

namespace horavik {

enum class Method : uint8_t { utcoffsets, to_local, to_utc };

// One call's conversion: which pass, and its options.
struct Conversion {
  const ZoneObject* zone = nullptr;
  Method method = Method::to_local;
  Unit unit = Unit::seconds;
  Choice ambiguous = Choice::raise;
  Choice nonexistent = Choice::raise;
  // utcoffsets written as int64 seconds (timedelta64[s], duration[s]).
  bool wide_offsets = false;

  size_t result_size() const {
    return method == Method::utcoffsets && !wide_offsets ? 4 : 8;
  }
  // The pass over `count` contiguous items; `out` may be `in` itself.
  PassStop run(const int64_t* in, void* out, size_t count,
               Checkpoint checkpoint = {}) const;
};

// Whether a pass of short runs goes on after `done` items: the checkpoint
// is asked at the interval a pass over the whole array would ask it.
inline bool goes_on(Checkpoint checkpoint, size_t done) {
  return done == 0 || done % checkpoint_interval != 0 || checkpoint.reached();
}

// int64 items laid out in memory as numpy lays out an N-d array: strides in
// bytes, in any order and sign. Read in C order (the last index fastest).
struct ItemView {
  static constexpr int max_dims = 64;
  const char* data = nullptr;
  int ndim = 1;
  Py_ssize_t shape[max_dims] = {};
  Py_ssize_t strides[max_dims] = {};
  size_t count = 0;

  // `count` items one after another from `data`.
  static ItemView flat(const void* data, size_t count);
  // C-contiguous and aligned: the pass can read the memory directly.
  bool contiguous() const;
  // The item at index `flat` in C order.
  int64_t at(size_t flat) const;
  // The lowest and one past the highest byte the items occupy.
  void extent(const char** begin, const char** end) const;
  // "[7]" or, for N-d, "[1, 2]": index `flat` in C order as the caller
  // would write it.
  void index_text(size_t flat, char* text, size_t size) const;
};

// Converts every item of `in` into the contiguous result `out` (C order),
// without the interpreter lock when the array is large; a signal stops it
// between chunks (PassStop::interrupted, with the signal's error set).
PassStop convert_view(const Conversion& conversion, const ItemView& in, void* out);

// The error of a pass that stopped; false when it converted every item.
// `where` names the item ("instants[7]" or "instants[1, 2]"), `value` is
// what it held, `index` its place in C order (a wall-time error's index).
bool raise_stop(PyObject* self, const PassStop& stop, int64_t value, const char* method,
                const char* where, size_t index);
// The same for a pass over `in`, whose index `stop.index` names the item of
// argument `name` ("instants", "walls").
bool raise_view_stop(PyObject* self, const PassStop& stop, const ItemView& in,
                     const char* method, const char* name);

// "s", "ms", "us" or "ns".
const char* unit_name(Unit unit);

}  // namespace horavik
