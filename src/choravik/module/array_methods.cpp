// utcoffsets, to_local and to_utc: the array conversions' arguments, their
// buffers, the result, and the errors of a pass. The passes run without
// the interpreter lock on large arrays; a zone is read-only.
#include <cstdio>

#include "module/state.hpp"
#include "query/array_passes.hpp"

namespace horavik {
namespace {

// Arrays this long are converted with the interpreter lock released.
constexpr size_t release_threshold = 1 << 14;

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
  template <typename T>
  T* items() const {
    return static_cast<T*>(view_.buf);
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

int take_buffer(PyObject* obj, bool writable, Py_ssize_t item_size, const char* method,
                const char* name, HeldBuffer* out) {
  const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
  if (out->acquire(obj, flags) < 0) {
    // The buffer protocol's own error says why (not a buffer, not
    // contiguous, read-only); it gains the argument's name.
    PyObject* cause = PyErr_GetRaisedException();
    const bool type_error = PyErr_GivenExceptionMatches(cause, PyExc_TypeError);
    PyErr_Format(type_error ? PyExc_TypeError : PyExc_ValueError,
                 "%s(): %s must be a C-contiguous%s buffer of signed %d-bit "
                 "integers: %S",
                 method, name, writable ? " writable" : "",
                 static_cast<int>(item_size * 8), cause);
    Py_DECREF(cause);
    return -1;
  }
  if (!holds_signed(out->view(), item_size)) {
    PyErr_Format(PyExc_TypeError,
                 "%s(): %s must hold signed %d-bit integers, not items of format "
                 "'%s' and %zd bytes",
                 method, name, static_cast<int>(item_size * 8),
                 out->view().format ? out->view().format : "B", out->view().itemsize);
    return -1;
  }
  return 0;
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

// A new array.array of `count` zeros of `typecode`.
PyObject* new_array(const char* typecode, size_t count) {
  PyRef module(PyImport_ImportModule("array"));
  if (!module) return nullptr;
  PyRef one(PyObject_CallMethod(module.get(), "array", "s(i)", typecode, 0));
  if (!one) return nullptr;
  PyRef times(PyLong_FromSize_t(count));
  if (!times) return nullptr;
  return PyNumber_Multiply(one.get(), times.get());
}

bool overlap(const Py_buffer& a, const Py_buffer& b) {
  const auto* a_begin = static_cast<const char*>(a.buf);
  const auto* b_begin = static_cast<const char*>(b.buf);
  return a_begin < b_begin + b.len && b_begin < a_begin + a.len;
}

// The result: `out`, checked against the input, or a new array. The
// returned reference is the caller's; `held` holds its buffer.
PyObject* result_for(PyObject* out, const HeldBuffer& input, Py_ssize_t item_size,
                     const char* typecode, const char* method, HeldBuffer* held) {
  const size_t count = input.count();
  PyRef result(out && out != Py_None ? Py_NewRef(out) : new_array(typecode, count));
  if (!result) return nullptr;
  if (take_buffer(result.get(), true, item_size, method, "out", held) < 0) {
    return nullptr;
  }
  if (held->count() != count) {
    PyErr_Format(PyExc_ValueError, "%s(): out holds %zu items, not %zu", method,
                 held->count(), count);
    return nullptr;
  }
  // Each element is read before its own result is written, so the very
  // same memory may serve as both; any other overlap would read results.
  const Py_buffer& a = input.view();
  const Py_buffer& b = held->view();
  if (overlap(a, b) && !(a.buf == b.buf && a.itemsize == b.itemsize)) {
    PyErr_Format(PyExc_ValueError, "%s(): out overlaps the input", method);
    return nullptr;
  }
  return result.release();
}

// Between chunks of a pass: signals are taken (Ctrl-C stops a long pass),
// with the interpreter lock taken back for that alone when the pass runs
// without it.
struct SignalCheck {
  PyThreadState* released = nullptr;
  static bool go_on(void* context) {
    auto* check = static_cast<SignalCheck*>(context);
    if (check->released) PyEval_RestoreThread(check->released);
    const bool go_on = PyErr_CheckSignals() == 0;
    if (check->released) check->released = PyEval_SaveThread();
    return go_on;
  }
};

// Runs `pass` with the interpreter lock released for a large array.
template <class Pass>
PassStop run_pass(size_t count, Pass pass) {
  SignalCheck check;
  const Checkpoint checkpoint{SignalCheck::go_on, &check};
  if (count < release_threshold) return pass(checkpoint);
  check.released = PyEval_SaveThread();
  const PassStop stop = pass(checkpoint);
  PyEval_RestoreThread(check.released);
  return stop;
}

// The error of a pass that stopped; false when it did not.
bool raise_stop(PyObject* self, const PassStop& stop, const HeldBuffer& input,
                const char* method, const char* name) {
  if (stop.kind == PassStop::done) return false;
  if (stop.kind == PassStop::interrupted) return true;  // the signal's error
  if (stop.kind == PassStop::out_of_range) {
    PyErr_Format(PyExc_ValueError,
                 "%s(): %s[%zu] = %lld lies outside the years 1 to 9999 (or its "
                 "result outside int64)",
                 method, name, stop.index,
                 static_cast<long long>(input.items<int64_t>()[stop.index]));
    return true;
  }
  char lead[96];
  std::snprintf(lead, sizeof lead, "%s(): %s[%zu]: ", method, name, stop.index);
  raise_for_wall(self, nullptr, stop.wall, stop.micro, stop.reading, lead,
                 static_cast<Py_ssize_t>(stop.index));
  return true;
}

struct ArrayCall {
  PyObject* input = nullptr;
  PyObject* unit_text = nullptr;
  PyObject* out = nullptr;
  Unit unit = Unit::seconds;
};

template <typename Item, class Pass>
PyObject* convert(PyObject* self, const ArrayCall& call, const char* method,
                  const char* name, const char* typecode, Pass pass) {
  HeldBuffer input;
  if (take_buffer(call.input, false, 8, method, name, &input) < 0) return nullptr;
  HeldBuffer output;
  PyRef result(result_for(call.out, input, sizeof(Item), typecode, method, &output));
  if (!result) return nullptr;
  const ZoneObject* zone = as_zone(self);
  const int64_t* items = input.items<int64_t>();
  Item* written = output.items<Item>();
  const size_t count = input.count();
  const PassStop stop =
      run_pass(count, [&](Checkpoint checkpoint) {
        return pass(zone, items, written, count, checkpoint);
      });
  if (raise_stop(self, stop, input, method, name)) return nullptr;
  return result.release();
}

int parse(PyObject* args, PyObject* kwargs, const char* format, const char* name,
          ArrayCall* call, PyObject** ambiguous = nullptr,
          PyObject** nonexistent = nullptr) {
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
  return read_unit(call->unit_text, name, &call->unit);
}

}  // namespace

PyObject* zone_utcoffsets(PyObject* self, PyObject* args, PyObject* kwargs) {
  ArrayCall call;
  if (parse(args, kwargs, "O|$OO:utcoffsets", "utcoffsets", &call) < 0) {
    return nullptr;
  }
  return convert<int32_t>(
      self, call, "utcoffsets", "instants", "i",
      [&](const ZoneObject* zone, const int64_t* in, int32_t* out, size_t count,
          Checkpoint checkpoint) {
        return utcoffsets_pass(zone, in, out, count, call.unit, checkpoint);
      });
}

PyObject* zone_to_local(PyObject* self, PyObject* args, PyObject* kwargs) {
  ArrayCall call;
  if (parse(args, kwargs, "O|$OO:to_local", "to_local", &call) < 0) return nullptr;
  return convert<int64_t>(
      self, call, "to_local", "instants", "q",
      [&](const ZoneObject* zone, const int64_t* in, int64_t* out, size_t count,
          Checkpoint checkpoint) {
        return to_local_pass(zone, in, out, count, call.unit, checkpoint);
      });
}

PyObject* zone_to_utc(PyObject* self, PyObject* args, PyObject* kwargs) {
  ArrayCall call;
  PyObject* ambiguous_text = nullptr;
  PyObject* nonexistent_text = nullptr;
  if (parse(args, kwargs, "O|$OOOO:to_utc", "to_utc", &call, &ambiguous_text,
            &nonexistent_text) < 0) {
    return nullptr;
  }
  constexpr unsigned repeat_choices =
      choice_set({Choice::raise, Choice::earlier, Choice::later, Choice::missing});
  constexpr unsigned gap_choices =
      choice_set({Choice::raise, Choice::earlier, Choice::later, Choice::shift_forward,
                  Choice::shift_backward, Choice::missing});
  Choice ambiguous = Choice::raise;
  Choice nonexistent = Choice::raise;
  if ((ambiguous_text && read_choice(ambiguous_text, "to_utc", "ambiguous",
                                     repeat_choices, &ambiguous) < 0) ||
      (nonexistent_text && read_choice(nonexistent_text, "to_utc", "nonexistent",
                                       gap_choices, &nonexistent) < 0)) {
    return nullptr;
  }
  return convert<int64_t>(
      self, call, "to_utc", "walls", "q",
      [&](const ZoneObject* zone, const int64_t* in, int64_t* out, size_t count,
          Checkpoint checkpoint) {
        return to_utc_pass(zone, in, out, count, call.unit, ambiguous, nonexistent,
                           checkpoint);
      });
}

}  // namespace horavik
