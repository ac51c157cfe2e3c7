// numpy arrays as the array conversions read and make them: known by their
// type's name, read through __array_interface__, made by numpy.empty. numpy
// is never imported unless the caller handed one of its arrays.
#pragma once

#include "arrays/array_conversion.hpp"

namespace horavik {

// Whether `obj` is a numpy.ndarray or one of its subclasses.
bool is_numpy_array(PyObject* obj);

struct NumpyInput {
  ItemView view;
  PyRef shape;           // the input's shape, a tuple
  bool datetime = false;  // datetime64 rather than int64
  Unit unit = Unit::seconds;  // datetime64's unit
};

// Reads an int64 or datetime64[s|ms|us|ns] array of any shape and strides;
// -1 with a TypeError naming the dtype for any other item type, or for
// items in the other byte order.
int read_numpy_input(PyObject* array, const char* method, const char* name,
                     NumpyInput* out);

// A new C-order ndarray of `shape` and `dtype` ("int64", "datetime64[ns]"...),
// its items left as they were allocated; `*data` is where they lie.
PyObject* new_numpy_array(PyObject* shape, const char* dtype, void** data);

// `out` when a numpy array: its items' memory, if it is C-contiguous,
// writable, `count` items long and of `dtype` (or signed integers of
// `item_size` bytes); -1 with an error naming what is wrong otherwise.
int numpy_out(PyObject* out, const char* dtype, size_t item_size, size_t count,
              const char* method, char** data);

}  // namespace horavik
