// numpy arrays in and out of the array conversions, through the array
// interface (numpy's datetime64 has no buffer format) and numpy.empty.
#include "arrays/numpy_arrays.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "py_compat.hpp"

namespace horavik {
namespace {

// numpy starts a typestr with the byte order: '<' for little, '>' for big, '|' where order does
// not apply.
constexpr char native_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '<' : '>';

// An array's __array_interface__: its items' type, shape, strides and memory.
struct Interface {
  PyRef dict;
  PyRef typestr_text;
  // Points into the UTF-8 text cached by typestr_text, so it is valid only while that string is
  // held. `data` belongs to the array, to which this struct holds no reference: callers keep the
  // array alive.
  const char* typestr = nullptr;  // "<M8[ns]", "<i8"
  PyRef shape;
  PyRef strides;  // null when C-contiguous
  char* data = nullptr;
  bool readonly = false;
};

int unreadable_interface() {
  PyErr_SetString(PyExc_TypeError, "numpy array with an unreadable __array_interface__");
  return -1;
}

// The interface's item `name` into `item`, null when it has none; -1 with
// the lookup's own error (a failed allocation, say), which must not pass
// for a missing item: no strides would read as C order.
int interface_item(PyObject* dict, const char* name, PyRef* item) {
  PyObject* found = nullptr;
  // Gives 1 for found, 0 for missing and -1 for an error. `found` is a new reference that the
  // PyRef takes over, null in the last two cases.
  const int got = PyDict_GetItemStringRef(dict, name, &found);
  *item = PyRef(found);
  return got < 0 ? -1 : 0;
}

int read_interface(PyObject* array, Interface* out) {
  out->dict = PyRef(PyObject_GetAttrString(array, "__array_interface__"));
  if (!out->dict) return -1;
  PyObject* dict = out->dict.get();
  if (!PyDict_Check(dict)) return unreadable_interface();
  PyRef data;
  if (interface_item(dict, "typestr", &out->typestr_text) < 0 ||
      interface_item(dict, "data", &data) < 0 ||
      interface_item(dict, "shape", &out->shape) < 0 ||
      interface_item(dict, "strides", &out->strides) < 0) {
    return -1;
  }
  // numpy gives None for a C-contiguous array. From here on null strides mean just that, and
  // read_numpy_input and numpy_out rely on it.
  if (out->strides.get() == Py_None) out->strides = PyRef();
  PyObject* typestr = out->typestr_text.get();
  // Later code indexes without asking again: two typestr characters for byte order and kind, two
  // data items for address and read-only flag, and one stride for each dimension.
  if (!typestr || !PyUnicode_Check(typestr) || PyUnicode_GET_LENGTH(typestr) < 2 ||
      !out->shape || !PyTuple_Check(out->shape.get()) || !data ||
      !PyTuple_Check(data.get()) || PyTuple_GET_SIZE(data.get()) != 2 ||
      (out->strides && (!PyTuple_Check(out->strides.get()) ||
                        PyTuple_GET_SIZE(out->strides.get()) !=
                            PyTuple_GET_SIZE(out->shape.get())))) {
    return unreadable_interface();
  }
  out->typestr = PyUnicode_AsUTF8(typestr);
  if (!out->typestr) return -1;
  out->data = static_cast<char*>(PyLong_AsVoidPtr(PyTuple_GET_ITEM(data.get(), 0)));
  // Null can be a converted address as well as a failure, so the error flag decides.
  if (PyErr_Occurred()) return -1;
  const int readonly = PyObject_IsTrue(PyTuple_GET_ITEM(data.get(), 1));
  if (readonly < 0) return -1;
  out->readonly = readonly;
  return 0;
}

// The unit of a datetime64 typestr ("<M8[ns]"), false for any other.
bool datetime_unit(const char* typestr, Unit* unit) {
  // The index is cast to Unit, so the order here must match its enumerators. The match is exact:
  // "<M8[ms]" gives index 1, while "<M8[D]" and a bare "<M8" give false. The byte order is
  // skipped, as the caller has tested it.
  static constexpr const char* forms[] = {"M8[s]", "M8[ms]", "M8[us]", "M8[ns]"};
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(typestr + 1, forms[i]) == 0) {
      *unit = static_cast<Unit>(i);
      return true;
    }
  }
  return false;
}

// The number of items of `shape`; -1 with an error set.
Py_ssize_t item_count(PyObject* shape) {
  // Starting from 1 makes the shape () of a zero-dimensional array count one item; (2, 3) gives 6.
  // A negative extent or a product too large for Py_ssize_t is refused.
  Py_ssize_t count = 1;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape); ++i) {
    const Py_ssize_t extent = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, i));
    if (extent == -1 && PyErr_Occurred()) return -1;
    if (extent < 0 || __builtin_mul_overflow(count, extent, &count)) {
      return unreadable_interface();
    }
  }
  return count;
}

// Whether `typestr` ("<M8[ns]") is the native form of the dtype named
// `dtype` ("datetime64[ns]"). Read from the strings, not by comparing
// dtypes: numpy's comparison answers "unequal" when it fails.
bool typestr_names(const char* typestr, const char* dtype) {
  static constexpr struct {
    const char* name;
    const char* code;
  } kinds[] = {{"datetime64", "M8"}, {"timedelta64", "m8"}, {"int64", "i8"}, {"int32", "i4"}};
  if (typestr[0] != native_order) return false;
  for (const auto& kind : kinds) {
    const size_t name_size = std::strlen(kind.name);
    const size_t code_size = std::strlen(kind.code);
    if (std::strncmp(dtype, kind.name, name_size) == 0) {
      // What follows the kind must agree: "<M8[ns]" and "datetime64[ns]" both leave "[ns]", and
      // "<i8" and "int64" both leave nothing.
      return std::strncmp(typestr + 1, kind.code, code_size) == 0 &&
             std::strcmp(typestr + 1 + code_size, dtype + name_size) == 0;
    }
  }
  return false;
}

// Returns -1 on every path, for the caller to pass on. Byte order is tested first, so on a
// little-endian machine ">i8" gets the advice to convert, while "<f8" gets the list of accepted
// types.
int refuse_dtype(PyObject* array, const Interface& interface, const char* method,
                 const char* name) {
  PyRef dtype(PyObject_GetAttrString(array, "dtype"));
  if (!dtype) return -1;
  if (interface.typestr[0] != native_order && interface.typestr[0] != '|') {
    PyErr_Format(PyExc_TypeError,
                 "%s(): %s holds items of dtype '%S' in the other byte order; "
                 "convert it first with a.astype(a.dtype.newbyteorder('='))",
                 method, name, dtype.get());
    return -1;
  }
  PyErr_Format(PyExc_TypeError,
               "%s(): %s must hold int64 or datetime64[s|ms|us|ns] items, not "
               "items of dtype '%S'",
               method, name, dtype.get());
  return -1;
}

}  // namespace

bool is_numpy_array(PyObject* obj) {
  // Types are compared by name, so the question needs no numpy import; walking the method
  // resolution order also finds subclasses.
  PyObject* mro = Py_TYPE(obj)->tp_mro;
  if (!mro || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    const auto* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (std::strcmp(type->tp_name, "numpy.ndarray") == 0) return true;
  }
  return false;
}

int read_numpy_input(PyObject* array, const char* method, const char* name,
                     NumpyInput* out) {
  Interface interface;
  if (read_interface(array, &interface) < 0) return -1;
  const char* typestr = interface.typestr;
  const bool native = typestr[0] == native_order;
  out->datetime = native && datetime_unit(typestr, &out->unit);
  if (!out->datetime && !(native && std::strcmp(typestr + 1, "i8") == 0)) {
    return refuse_dtype(array, interface, method, name);
  }
  PyObject* shape = interface.shape.get();
  const Py_ssize_t ndim = PyTuple_GET_SIZE(shape);
  // Must come before the loop below, which writes one shape and one stride per dimension into the
  // view.
  if (ndim > ItemView::max_dims) {
    PyErr_Format(PyExc_ValueError, "%s(): %s has more than %d dimensions", method, name,
                 ItemView::max_dims);
    return -1;
  }
  const Py_ssize_t count = item_count(shape);
  if (count < 0) return -1;
  ItemView& view = out->view;
  view.data = interface.data;
  view.count = static_cast<size_t>(count);
  // A zero-dimensional array is shown as one dimension of one item, since the loop below does not
  // run for it.
  view.ndim = ndim ? static_cast<int>(ndim) : 1;
  view.shape[0] = 1;
  view.strides[0] = sizeof(int64_t);
  Py_ssize_t step = sizeof(int64_t);
  // Goes from the last dimension to the first, so that `step` grows from the item size: shape (2,
  // 3) without strides gives strides 24 and 8. item_count has already converted each extent, so
  // the extents need no second error test.
  for (Py_ssize_t dim = ndim - 1; dim >= 0; --dim) {
    view.shape[dim] = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, dim));
    if (interface.strides) {
      view.strides[dim] = PyLong_AsSsize_t(PyTuple_GET_ITEM(interface.strides.get(), dim));
      if (view.strides[dim] == -1 && PyErr_Occurred()) return -1;
    } else {
      view.strides[dim] = step;
      step *= view.shape[dim];
    }
  }
  out->shape = std::move(interface.shape);
  return 0;
}

PyObject* new_numpy_array(PyObject* shape, const char* dtype, void** data) {
  PyRef numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return nullptr;
  PyRef array(PyObject_CallMethod(numpy.get(), "empty", "Os", shape, dtype));
  if (!array) return nullptr;
  Interface interface;
  // Read only for the address, which stays valid after `interface` is gone because the array owns
  // the memory.
  if (read_interface(array.get(), &interface) < 0) return nullptr;
  *data = interface.data;
  return array.release();
}

int numpy_out(PyObject* out, const char* dtype, size_t item_size, size_t count,
              const char* method, char** data) {
  Interface interface;
  if (read_interface(out, &interface) < 0) return -1;
  const char* typestr = interface.typestr;
  // Lets "<i8" pass for a `dtype` of "datetime64[ns]" when item_size is 8; any other typestr has
  // to name `dtype` itself.
  const bool signed_of_size = typestr[0] == native_order && typestr[1] == 'i' &&
                              std::strtoul(typestr + 2, nullptr, 10) == item_size;
  if (!signed_of_size && !typestr_names(typestr, dtype)) {
    PyRef out_dtype(PyObject_GetAttrString(out, "dtype"));
    if (!out_dtype) return -1;
    PyErr_Format(PyExc_TypeError, "%s(): out must hold items of dtype %s, not '%S'", method,
                 dtype, out_dtype.get());
    return -1;
  }
  if (interface.readonly || interface.strides) {
    PyErr_Format(PyExc_ValueError, "%s(): out must be a C-contiguous writable array",
                 method);
    return -1;
  }
  const Py_ssize_t held = item_count(interface.shape.get());
  if (held < 0) return -1;
  // Only the total is compared, so an `out` of shape (2, 3) takes 6 items whatever shape the input
  // had.
  if (static_cast<size_t>(held) != count) {
    PyErr_Format(PyExc_ValueError, "%s(): out holds %zd items, not %zu", method, held,
                 count);
    return -1;
  }
  *data = interface.data;
  return 0;
}

}  // namespace horavik
