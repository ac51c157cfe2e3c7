// utcoffsets, to_local and to_utc: the array conversions' arguments, the
// kind of input (numpy array, Arrow data, buffer) and the result of each.
#include <sys/mman.h>

#include <cstdio>

#include "arrays/array_conversion.hpp"
#include "arrays/arrow_arrays.hpp"
#include "arrays/numpy_arrays.hpp"
#include "module/state.hpp"

namespace horavik {
namespace {

// A buffer held for the length of one call.
class HeldBuffer {
 public:
  HeldBuffer() = default;
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  int acquire(PyObject* obj, int flags) {
    if (PyObject_GetBuffer(obj, &view_, flags) < 0) return -1;
    held_ = true;
    return 0;
  }
  const Py_buffer& view() const { return view_; }
  size_t count() const {
    return static_cast<size_t>(view_.len / (view_.itemsize ? view_.itemsize : 1));
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// The item code of a buffer format in native order ("q", "<l", "=i"), or
// 0 for another order or a compound format.
char item_code(const char* format) {
  if (!format) return 'B';
  if (*format == '@' || *format == '=' ||
      (*format == '<' && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) {
    ++format;
  }
  return format[0] && !format[1] ? format[0] : 0;
}

// Whether the buffer holds signed integers of `size` bytes.
bool holds_signed(const Py_buffer& view, Py_ssize_t size) {
  const char code = item_code(view.format);
  return view.itemsize == size && (code == 'q' || code == 'l' || code == 'i' ||
                                   code == 'n' || code == 'h' || code == 'b');
}

// A call's arguments and conversion.
struct ArrayCall {
  PyObject* input = nullptr;
  PyObject* unit_text = nullptr;
  PyObject* out = nullptr;
  const char* method = "";
  const char* name = "";  // "instants" or "walls"
  Conversion conversion;
  // The caller's unit, or null when left out.
  const Unit* unit() const { return unit_text ? &conversion.unit : nullptr; }
};

// Lists and other sequences too: converting them would pick an item type
// and a unit for the caller.
int refuse_input(const ArrayCall& call) {
  PyErr_Format(PyExc_TypeError,
               "%s(): %s must be a numpy int64 or datetime64 array, an Arrow "
               "timestamp array or stream, or a buffer of signed 64-bit integers, "
               "not %.200s",
               call.method, call.name, Py_TYPE(call.input)->tp_name);
  return -1;
}

// A numpy scalar (a datetime64 shows its buffer as 8 bytes) is one value,
// not the array the methods take: -1 with the TypeError that says so.
int refuse_scalar(const ArrayCall& call) {
  PyRef ndim(PyObject_GetAttrString(call.input, "ndim"));
  if (!ndim) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
  }
  if (!PyLong_Check(ndim.get()) || PyLong_AsLong(ndim.get()) != 0) return 0;
  PyErr_Format(PyExc_TypeError,
               "%s(): %s must be an array, not a single %.200s: wrap the value, as "
               "in numpy.array([value])",
               call.method, call.name, Py_TYPE(call.input)->tp_name);
  return -1;
}

// The input's items when it is a buffer: of any shape and strides, read in
// C order.
int take_input(const ArrayCall& call, HeldBuffer* held, ItemView* view) {
  if (held->acquire(call.input, PyBUF_RECORDS_RO) < 0) {
    PyRef cause(PyErr_GetRaisedException());
    if (!PyErr_GivenExceptionMatches(cause.get(), PyExc_TypeError)) {
      PyErr_SetRaisedException(cause.release());
      return -1;
    }
    return refuse_input(call);
  }
  const Py_buffer& buffer = held->view();
  if (!holds_signed(buffer, 8)) {
    if (refuse_scalar(call) < 0) return -1;
    PyErr_Format(PyExc_TypeError,
                 "%s(): %s must hold signed 64-bit integers, not items of format "
                 "'%s' and %zd bytes%s",
                 call.method, call.name, buffer.format ? buffer.format : "B",
                 buffer.itemsize,
                 buffer.format && (buffer.format[0] == '>' || buffer.format[0] == '!')
                     ? " (big-endian)"
                     : "");
    return -1;
  }
  if (buffer.ndim > ItemView::max_dims) {
    PyErr_Format(PyExc_ValueError, "%s(): %s has more than %d dimensions", call.method,
                 call.name, ItemView::max_dims);
    return -1;
  }
  view->data = static_cast<const char*>(buffer.buf);
  view->count = held->count();
  view->ndim = buffer.ndim ? buffer.ndim : 1;
  view->shape[0] = 1;
  view->strides[0] = sizeof(int64_t);
  for (int dim = 0; dim < buffer.ndim; ++dim) {
    view->shape[dim] = buffer.shape[dim];
    view->strides[dim] = buffer.strides[dim];
  }
  return 0;
}

// Where the results go: `out`, or a new array.
struct Target {
  PyRef object;
  HeldBuffer held;  // when `out` is a buffer
  char* data = nullptr;
};

// `out` given as a buffer: C-contiguous, writable, `count` signed integers
// of the result's size.
int take_out_buffer(const ArrayCall& call, size_t count, Target* target) {
  const Py_ssize_t size = static_cast<Py_ssize_t>(call.conversion.result_size());
  if (target->held.acquire(call.out, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE) <
      0) {
    // The buffer protocol's own error says why (not a buffer, not
    // contiguous, read-only); it gains the argument's name.
    PyRef cause(PyErr_GetRaisedException());
    const bool type_error = PyErr_GivenExceptionMatches(cause.get(), PyExc_TypeError);
    PyErr_Format(type_error ? PyExc_TypeError : PyExc_ValueError,
                 "%s(): out must be a C-contiguous writable buffer of signed %d-bit "
                 "integers: %S",
                 call.method, static_cast<int>(size * 8), cause.get());
    return -1;
  }
  const Py_buffer& buffer = target->held.view();
  if (!holds_signed(buffer, size)) {
    PyErr_Format(PyExc_TypeError,
                 "%s(): out must hold signed %d-bit integers, not items of format "
                 "'%s' and %zd bytes",
                 call.method, static_cast<int>(size * 8),
                 buffer.format ? buffer.format : "B", buffer.itemsize);
    return -1;
  }
  if (target->held.count() != count) {
    PyErr_Format(PyExc_ValueError, "%s(): out holds %zu items, not %zu", call.method,
                 target->held.count(), count);
    return -1;
  }
  target->data = static_cast<char*>(buffer.buf);
  return 0;
}

// `out`, which the input must not overlap: each item is read before its
// own result is written, so the very same memory may serve as both, but
// any other overlap would read results.
int take_out(const ArrayCall& call, const ItemView& in, const char* numpy_dtype,
             Target* target) {
  const size_t size = call.conversion.result_size();
  const int taken = numpy_dtype && is_numpy_array(call.out)
                        ? numpy_out(call.out, numpy_dtype, size, in.count, call.method,
                                    &target->data)
                        : take_out_buffer(call, in.count, target);
  if (taken < 0) return -1;
  const char* begin = nullptr;
  const char* end = nullptr;
  in.extent(&begin, &end);
  const char* out_begin = target->data;
  const char* out_end = target->data + in.count * size;
  const bool same = out_begin == in.data && size == sizeof(int64_t) && in.contiguous();
  if (begin < out_end && out_begin < end && !same) {
    PyErr_Format(PyExc_ValueError, "%s(): out overlaps the input", call.method);
    return -1;
  }
  target->object = PyRef::borrowed(call.out);
  return 0;
}

// array.array's instance layout (Modules/arraymodule.c), unchanged since
// Python 3.4: a result made with a buffer of its own skips the fill that
// every public way of sizing an array does. Checked on the array itself
// before use; on any doubt the array is sized the public way.
struct ArrayLayout {
  PyObject_VAR_HEAD
  char* ob_item;
  Py_ssize_t allocated;
  const void* ob_descr;
  PyObject* weakreflist;
  Py_ssize_t ob_exports;
};

// Whether `array`, an array.array of one item, is laid out as ArrayLayout.
bool laid_out_as_known(PyObject* array, size_t item_size) {
  Py_buffer view;
  if (PyObject_GetBuffer(array, &view, PyBUF_SIMPLE) < 0) {
    PyErr_Clear();
    return false;
  }
  const auto* layout = reinterpret_cast<const ArrayLayout*>(array);
  const bool known = Py_SIZE(array) == 1 && layout->ob_item == view.buf &&
                     layout->allocated == 1 && layout->ob_exports == 1 &&
                     view.len == static_cast<Py_ssize_t>(item_size);
  PyBuffer_Release(&view);
  return known && layout->ob_exports == 0;
}

// Fresh memory is paid for page by page as the pass first writes it; as
// numpy does for its arrays, a large result asks for huge pages, where the
// system grants them on request, for a fraction of the faults.
void ask_huge_pages(void* items, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t huge_page = 1 << 21;
  if (bytes < 2 * huge_page) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(items) + huge_page - 1) & ~(huge_page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(items) + bytes) & ~(huge_page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)items;
  (void)bytes;
#endif
}

// A new array.array of `count` items of `typecode`, left as allocated.
PyObject* new_array(const char* typecode, size_t item_size, size_t count, char** data) {
  PyRef module(PyImport_ImportModule("array"));
  if (!module) return nullptr;
  PyRef array(PyObject_CallMethod(module.get(), "array", "s(i)", typecode, 0));
  if (!array) return nullptr;
  if (count == 0) {
    PyRef empty(PyObject_CallMethod(module.get(), "array", "s", typecode));
    if (!empty) return nullptr;
    *data = nullptr;
    return empty.release();
  }
  auto* layout = reinterpret_cast<ArrayLayout*>(array.get());
  if (laid_out_as_known(array.get(), item_size) &&
      count <= static_cast<size_t>(PY_SSIZE_T_MAX) / item_size) {
    void* items = PyMem_Realloc(layout->ob_item, count * item_size);
    if (!items) return PyErr_NoMemory();
    ask_huge_pages(items, count * item_size);
    layout->ob_item = static_cast<char*>(items);
    layout->allocated = static_cast<Py_ssize_t>(count);
    Py_SET_SIZE(array.get(), static_cast<Py_ssize_t>(count));
  } else {
    PyRef times(PyLong_FromSize_t(count));
    if (!times) return nullptr;
    array = PyRef(PyNumber_Multiply(array.get(), times.get()));
    if (!array) return nullptr;
    layout = reinterpret_cast<ArrayLayout*>(array.get());
  }
  *data = layout->ob_item;
  return array.release();
}

// The result of `call` over `in`, written into `target`.
PyObject* finish(PyObject* self, const ArrayCall& call, const ItemView& in,
                 Target* target) {
  const PassStop stop = convert_view(call.conversion, in, target->data);
  if (raise_view_stop(self, stop, in, call.method, call.name)) return nullptr;
  return target->object.release();
}

PyObject* convert_buffer(PyObject* self, const ArrayCall& call) {
  HeldBuffer input;
  ItemView in;
  if (take_input(call, &input, &in) < 0) return nullptr;
  Target target;
  if (call.out && call.out != Py_None) {
    if (take_out(call, in, nullptr, &target) < 0) return nullptr;
  } else {
    const bool offsets = call.conversion.method == Method::utcoffsets;
    target.object = PyRef(new_array(offsets ? "i" : "q", call.conversion.result_size(),
                                    in.count, &target.data));
    if (!target.object) return nullptr;
  }
  return finish(self, call, in, &target);
}

PyObject* convert_numpy(PyObject* self, ArrayCall call) {
  NumpyInput input;
  if (read_numpy_input(call.input, call.method, call.name, &input) < 0) return nullptr;
  Conversion& conversion = call.conversion;
  char dtype[24] = "int64";
  if (input.datetime) {
    if (call.unit() && *call.unit() != input.unit) {
      PyErr_Format(PyExc_ValueError, "%s(): unit='%s' contradicts the dtype datetime64[%s] of %s",
                   call.method, unit_name(*call.unit()), unit_name(input.unit),
                   call.name);
      return nullptr;
    }
    conversion.unit = input.unit;
    conversion.wide_offsets = conversion.method == Method::utcoffsets;
    if (conversion.wide_offsets) {
      std::snprintf(dtype, sizeof dtype, "timedelta64[s]");
    } else {
      std::snprintf(dtype, sizeof dtype, "datetime64[%s]", unit_name(input.unit));
    }
  } else if (conversion.method == Method::utcoffsets) {
    std::snprintf(dtype, sizeof dtype, "int32");
  }
  Target target;
  if (call.out && call.out != Py_None) {
    if (take_out(call, input.view, dtype, &target) < 0) return nullptr;
  } else {
    void* data = nullptr;
    target.object = PyRef(new_numpy_array(input.shape.get(), dtype, &data));
    if (!target.object) return nullptr;
    target.data = static_cast<char*>(data);
  }
  return finish(self, call, input.view, &target);
}

PyObject* convert(PyObject* self, ArrayCall& call) {
  call.conversion.zone = as_zone(self);
  if (is_numpy_array(call.input)) return convert_numpy(self, call);
  if (!PyObject_CheckBuffer(call.input)) {
    bool stream = false;
    const int arrow = arrow_source(call.input, &stream);
    if (arrow < 0) return nullptr;
    if (arrow) {
      if (call.out && call.out != Py_None) {
        PyErr_Format(PyExc_TypeError,
                     "%s(): out cannot receive the conversion of Arrow data, which "
                     "is returned in new Arrow arrays",
                     call.method);
        return nullptr;
      }
      return convert_arrow(self, call.input, stream, call.conversion, call.unit(),
                           call.method, call.name);
    }
  }
  return convert_buffer(self, call);
}

int read_unit(PyObject* text, const char* method, Unit* out) {
  static constexpr const char* names[] = {"s", "ms", "us", "ns"};
  if (text && PyUnicode_Check(text)) {
    for (int i = 0; i < 4; ++i) {
      if (PyUnicode_CompareWithASCIIString(text, names[i]) == 0) {
        *out = static_cast<Unit>(i);
        return 0;
      }
    }
  }
  if (!text) return 0;
  PyErr_Format(PyExc_ValueError, "%s(): unit must be 's', 'ms', 'us' or 'ns', not %R",
               method, text);
  return -1;
}

int parse(PyObject* args, PyObject* kwargs, const char* format, ArrayCall* call,
          PyObject** ambiguous = nullptr, PyObject** nonexistent = nullptr) {
  if (ambiguous) {
    static const char* keywords[] = {"walls", "unit", "ambiguous", "nonexistent",
                                     "out", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format,
                                     const_cast<char**>(keywords), &call->input,
                                     &call->unit_text, ambiguous, nonexistent,
                                     &call->out)) {
      return -1;
    }
  } else {
    static const char* keywords[] = {"instants", "unit", "out", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format,
                                     const_cast<char**>(keywords), &call->input,
                                     &call->unit_text, &call->out)) {
      return -1;
    }
  }
  if (call->unit_text == Py_None) call->unit_text = nullptr;
  return read_unit(call->unit_text, call->method, &call->conversion.unit);
}

}  // namespace

PyObject* zone_utcoffsets(PyObject* self, PyObject* args, PyObject* kwargs) {
  ArrayCall call{.method = "utcoffsets", .name = "instants"};
  call.conversion.method = Method::utcoffsets;
  if (parse(args, kwargs, "O|$OO:utcoffsets", &call) < 0) return nullptr;
  return convert(self, call);
}

PyObject* zone_to_local(PyObject* self, PyObject* args, PyObject* kwargs) {
  ArrayCall call{.method = "to_local", .name = "instants"};
  call.conversion.method = Method::to_local;
  if (parse(args, kwargs, "O|$OO:to_local", &call) < 0) return nullptr;
  return convert(self, call);
}

PyObject* zone_to_utc(PyObject* self, PyObject* args, PyObject* kwargs) {
  ArrayCall call{.method = "to_utc", .name = "walls"};
  call.conversion.method = Method::to_utc;
  PyObject* ambiguous_text = nullptr;
  PyObject* nonexistent_text = nullptr;
  if (parse(args, kwargs, "O|$OOOO:to_utc", &call, &ambiguous_text,
            &nonexistent_text) < 0) {
    return nullptr;
  }
  constexpr unsigned repeat_choices =
      choice_set({Choice::raise, Choice::earlier, Choice::later, Choice::missing});
  constexpr unsigned gap_choices =
      choice_set({Choice::raise, Choice::earlier, Choice::later, Choice::shift_forward,
                  Choice::shift_backward, Choice::missing});
  Conversion& conversion = call.conversion;
  if ((ambiguous_text && read_choice(ambiguous_text, "to_utc", "ambiguous",
                                     repeat_choices, &conversion.ambiguous) < 0) ||
      (nonexistent_text && read_choice(nonexistent_text, "to_utc", "nonexistent",
                                       gap_choices, &conversion.nonexistent) < 0)) {
    return nullptr;
  }
  return convert(self, call);
}

}  // namespace horavik
