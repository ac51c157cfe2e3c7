// numpy arrays in and out of the array conversions, through the array
// interface (numpy's datetime64 has no buffer format) and numpy.empty.
#include "arrays/numpy_arrays.hpp"

#include <cstdlib>
#include <cstring>

namespace horavik {
namespace {

constexpr char native_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '<' : '>';

// An array's __array_interface__: its items' type, shape, strides and memory.
struct Interface {
  PyRef dict;
  const char* typestr = nullptr;  // "<M8[ns]", "<i8"
  PyObject* shape = nullptr;      // borrowed from dict
  PyObject* strides = nullptr;    // borrowed; None when C-contiguous
  char* data = nullptr;
  bool readonly = false;
};

int read_interface(PyObject* array, Interface* out) {
  out->dict = PyRef(PyObject_GetAttrString(array, "__array_interface__"));
  if (!out->dict) return -1;
  PyObject* dict = out->dict.get();
  PyObject* typestr = PyDict_Check(dict) ? PyDict_GetItemString(dict, "typestr") : nullptr;
  PyObject* data = PyDict_Check(dict) ? PyDict_GetItemString(dict, "data") : nullptr;
  out->shape = PyDict_Check(dict) ? PyDict_GetItemString(dict, "shape") : nullptr;
  out->strides = PyDict_Check(dict) ? PyDict_GetItemString(dict, "strides") : nullptr;
  if (!typestr || !PyUnicode_Check(typestr) || !out->shape || !PyTuple_Check(out->shape) ||
      !data || !PyTuple_Check(data) || PyTuple_GET_SIZE(data) != 2 ||
      (out->strides && out->strides != Py_None && !PyTuple_Check(out->strides))) {
    PyErr_SetString(PyExc_TypeError, "numpy array with an unreadable __array_interface__");
    return -1;
  }
  out->typestr = PyUnicode_AsUTF8(typestr);
  if (!out->typestr) return -1;
  out->data = static_cast<char*>(PyLong_AsVoidPtr(PyTuple_GET_ITEM(data, 0)));
  if (PyErr_Occurred()) return -1;
  out->readonly = PyObject_IsTrue(PyTuple_GET_ITEM(data, 1)) == 1;
  return 0;
}

// The unit of a datetime64 typestr ("<M8[ns]"), false for any other.
bool datetime_unit(const char* typestr, Unit* unit) {
  static constexpr const char* forms[] = {"M8[s]", "M8[ms]", "M8[us]", "M8[ns]"};
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(typestr + 1, forms[i]) == 0) {
      *unit = static_cast<Unit>(i);
      return true;
    }
  }
  return false;
}

Py_ssize_t item_count(PyObject* shape) {
  Py_ssize_t count = 1;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape); ++i) {
    const Py_ssize_t extent = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, i));
    if (extent < 0) return -1;
    count *= extent;
  }
  return count;
}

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
  PyObject* shape = interface.shape;
  const Py_ssize_t ndim = PyTuple_GET_SIZE(shape);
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
  view.ndim = ndim ? static_cast<int>(ndim) : 1;
  view.shape[0] = 1;
  view.strides[0] = sizeof(int64_t);
  Py_ssize_t step = sizeof(int64_t);
  for (Py_ssize_t dim = ndim - 1; dim >= 0; --dim) {
    view.shape[dim] = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, dim));
    if (interface.strides && interface.strides != Py_None) {
      view.strides[dim] = PyLong_AsSsize_t(PyTuple_GET_ITEM(interface.strides, dim));
      if (view.strides[dim] == -1 && PyErr_Occurred()) return -1;
    } else {
      view.strides[dim] = step;
      step *= view.shape[dim];
    }
  }
  out->shape = PyRef::borrowed(shape);
  return 0;
}

PyObject* new_numpy_array(PyObject* shape, const char* dtype, void** data) {
  PyRef numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return nullptr;
  PyRef array(PyObject_CallMethod(numpy.get(), "empty", "Os", shape, dtype));
  if (!array) return nullptr;
  Interface interface;
  if (read_interface(array.get(), &interface) < 0) return nullptr;
  *data = interface.data;
  return array.release();
}

int numpy_out(PyObject* out, const char* dtype, size_t item_size, size_t count,
              const char* method, char** data) {
  Interface interface;
  if (read_interface(out, &interface) < 0) return -1;
  const char* typestr = interface.typestr;
  PyRef wanted_type(PyUnicode_FromString(dtype));
  if (!wanted_type) return -1;
  const bool same_type = typestr[0] == native_order && typestr[1] == 'i' &&
                         std::strtoul(typestr + 2, nullptr, 10) == item_size;
  PyRef out_dtype(PyObject_GetAttrString(out, "dtype"));
  if (!out_dtype) return -1;
  const int equal = same_type ? 1
                              : PyObject_RichCompareBool(out_dtype.get(),
                                                         wanted_type.get(), Py_EQ);
  if (equal < 0) return -1;
  if (!equal) {
    PyErr_Format(PyExc_TypeError, "%s(): out must hold items of dtype %s, not '%S'", method,
                 dtype, out_dtype.get());
    return -1;
  }
  if (interface.readonly || (interface.strides && interface.strides != Py_None)) {
    PyErr_Format(PyExc_ValueError, "%s(): out must be a C-contiguous writable array",
                 method);
    return -1;
  }
  const Py_ssize_t held = item_count(interface.shape);
  if (held < 0) return -1;
  if (static_cast<size_t>(held) != count) {
    PyErr_Format(PyExc_ValueError, "%s(): out holds %zd items, not %zu", method, held,
                 count);
    return -1;
  }
  *data = interface.data;
  return 0;
}

}  // namespace horavik
