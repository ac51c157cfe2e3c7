// The passes over items laid out in any order, and the error of a pass that
// stopped: shared by every kind of input of the array conversions.
#include "arrays/array_conversion.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arrays/signal_watch.hpp"

namespace horavik {
namespace {

// Strided items are gathered into runs this long before a pass; utcoffsets
// widened to int64 goes through a run of int32 this long.
constexpr size_t gather_length = 2048;

// Walks the items of a view in C order.
class ItemCursor {
 public:
  // Keeps a reference to the view, which must outlive the cursor, and starts at the item whose
  // indices are all zero.
  explicit ItemCursor(const ItemView& view) : view_(view), at_(view.data) {}

  // Each call resumes where the previous one ended, so a caller can fetch the items run by run.
  // The view needs at least one dimension and no empty one, and the counts together must not
  // exceed the view's items.
  void gather(int64_t* out, size_t count) {
    const int last = view_.ndim - 1;
    for (size_t i = 0; i < count; ++i) {
      // Copied bytewise because the items of a strided view need not be aligned for int64.
      std::memcpy(&out[i], at_, sizeof(int64_t));
      at_ += view_.strides[last];
      if (++index_[last] < view_.shape[last]) continue;
      carry(last);
    }
  }

 private:
  // Called when dimension dim has run out: rewinds it to index 0 and steps the next outer one,
  // repeating while that runs out too. With shape 2 by 3 and strides 24 and 8, the third item
  // leaves at_ 24 bytes on; the carry takes those 24 off and adds the row stride of 24. After the
  // very last item the cursor is back at the first.
  void carry(int dim) {
    while (dim >= 0) {
      at_ -= view_.strides[dim] * view_.shape[dim];
      index_[dim] = 0;
      if (--dim < 0) return;
      at_ += view_.strides[dim];
      if (++index_[dim] < view_.shape[dim]) return;
    }
  }

  const ItemView& view_;
  const char* at_;
  Py_ssize_t index_[ItemView::max_dims] = {};
};

// The loops below reach a checkpoint only at multiples of gather_length; this makes every multiple
// of checkpoint_interval one of them.
static_assert(checkpoint_interval % gather_length == 0);

PassStop offsets_widened(const Conversion& conversion, const int64_t* in, int64_t* out,
                         size_t count, Checkpoint checkpoint) {
  int32_t offsets[gather_length];
  for (size_t done = 0; done < count;) {
    if (!goes_on(checkpoint, done)) return {PassStop::interrupted, done};
    const size_t length = std::min(gather_length, count - done);
    // No checkpoint is handed on, since the loop itself polls before each run.
    PassStop stop =
        utcoffsets_pass(conversion.zone, in + done, offsets, length, conversion.unit);
    if (stop.kind != PassStop::done) {
      // The pass counts from the start of its run: a stop at 5 in the second run is item 2053 of
      // the input.
      stop.index += done;
      return stop;
    }
    for (size_t i = 0; i < length; ++i) {
      // The int32 marker for a missing value would widen to an ordinary number, so it is exchanged
      // for the int64 one.
      out[done + i] = offsets[i] == missing_offset ? missing_timestamp : offsets[i];
    }
    done += length;
  }
  return {};
}

}  // namespace

// The element type behind out follows the method: int32 for utcoffsets unless wide_offsets is set,
// int64 otherwise.
PassStop Conversion::run(const int64_t* in, void* out, size_t count,
                         Checkpoint checkpoint) const {
  switch (method) {
    case Method::utcoffsets:
      if (wide_offsets) {
        return offsets_widened(*this, in, static_cast<int64_t*>(out), count, checkpoint);
      }
      return utcoffsets_pass(zone, in, static_cast<int32_t*>(out), count, unit,
                             checkpoint);
    case Method::to_local:
      return to_local_pass(zone, in, static_cast<int64_t*>(out), count, unit, checkpoint);
    case Method::to_utc:
      return to_utc_pass(zone, in, static_cast<int64_t*>(out), count, unit, ambiguous,
                         nonexistent, checkpoint);
  }
  return {};
}

ItemView ItemView::flat(const void* data, size_t count) {
  ItemView view;
  view.data = static_cast<const char*>(data);
  view.shape[0] = static_cast<Py_ssize_t>(count);
  view.strides[0] = sizeof(int64_t);
  view.count = count;
  return view;
}

// True when the items can be read as a plain int64 array in C order. Shape 2 by 3 passes with
// strides 24 and 8 and fails with 8 and 16.
bool ItemView::contiguous() const {
  if (reinterpret_cast<uintptr_t>(data) % alignof(int64_t) != 0) return false;
  Py_ssize_t step = sizeof(int64_t);
  for (int dim = ndim - 1; dim >= 0; --dim) {
    // The stride of a dimension of length 1 is never stepped along, so its value doesn't matter.
    if (shape[dim] != 1 && strides[dim] != step) return false;
    step *= shape[dim];
  }
  return true;
}

// Splits the C-order position into indices, innermost first: 4 in shape 2 by 3 gives 4 % 3 = 1,
// then 4 / 3 = 1, the item [1, 1]. An empty dimension would divide by zero.
int64_t ItemView::at(size_t flat) const {
  const char* item = data;
  for (int dim = ndim - 1; dim >= 0; --dim) {
    const auto extent = static_cast<size_t>(shape[dim]);
    item += static_cast<Py_ssize_t>(flat % extent) * strides[dim];
    flat /= extent;
  }
  int64_t value;
  std::memcpy(&value, item, sizeof value);
  return value;
}

void ItemView::extent(const char** begin, const char** end) const {
  *begin = *end = data;
  // A dimension of length 0 would otherwise give a span of minus one stride.
  if (count == 0) return;
  const char* low = data;
  const char* high = data;
  for (int dim = 0; dim < ndim; ++dim) {
    // Negative strides lower the beginning, others raise the end: three items at stride -8 span
    // from data - 16 to data + 8.
    const Py_ssize_t span = strides[dim] * (shape[dim] - 1);
    (span < 0 ? low : high) += span;
  }
  *begin = low;
  *end = high + sizeof(int64_t);
}

void ItemView::index_text(size_t flat, char* text, size_t size) const {
  size_t index[max_dims];
  for (int dim = ndim - 1; dim >= 0; --dim) {
    const auto extent = static_cast<size_t>(shape[dim]);
    index[dim] = flat % extent;
    flat /= extent;
  }
  size_t used = 0;
  for (int dim = 0; dim < ndim && used < size; ++dim) {
    const int wrote = std::snprintf(text + used, size - used, "%s%zu",
                                    dim ? ", " : "[", index[dim]);
    // snprintf returns the length it needed, so used may pass size when the text is cut; the loop
    // condition and the last check then keep size - used from wrapping.
    used += wrote > 0 ? static_cast<size_t>(wrote) : 0;
  }
  if (used < size) std::snprintf(text + used, size - used, "]");
}

// The results are written densely in C order whatever the layout of the input.
PassStop convert_view(const Conversion& conversion, const ItemView& in, void* out) {
  if (in.count == 0) return {};
  if (in.contiguous()) {
    return without_lock(in.count, [&](Checkpoint checkpoint) {
      return conversion.run(reinterpret_cast<const int64_t*>(in.data), out, in.count,
                            checkpoint);
    });
  }
  return without_lock(in.count, [&](Checkpoint checkpoint) {
    int64_t items[gather_length];
    ItemCursor cursor(in);
    char* written = static_cast<char*>(out);
    const size_t size = conversion.result_size();
    for (size_t done = 0; done < in.count;) {
      if (!goes_on(checkpoint, done)) return PassStop{PassStop::interrupted, done};
      const size_t length = std::min(gather_length, in.count - done);
      cursor.gather(items, length);
      PassStop stop = conversion.run(items, written + done * size, length);
      if (stop.kind != PassStop::done) {
        stop.index += done;
        return stop;
      }
      done += length;
    }
    return PassStop{};
  });
}

// Returns false only for a finished pass; otherwise the caller has an error to pass on.
bool raise_stop(PyObject* self, const PassStop& stop, int64_t value, const char* method,
                const char* where, size_t index) {
  if (stop.kind == PassStop::done) return false;
  if (stop.kind == PassStop::interrupted) return true;  // the signal's error
  if (stop.kind == PassStop::out_of_range) {
    PyErr_Format(PyExc_ValueError,
                 "%s(): %s = %lld lies outside the years 1 to 9999 (or its "
                 "result outside int64)",
                 method, where, static_cast<long long>(value));
    return true;
  }
  char lead[ItemView::max_dims * 24];
  std::snprintf(lead, sizeof lead, "%s(): %s: ", method, where);
  raise_for_wall(self, nullptr, stop.wall, stop.micro, stop.reading, lead,
                 static_cast<Py_ssize_t>(index));
  return true;
}

bool raise_view_stop(PyObject* self, const PassStop& stop, const ItemView& in,
                     const char* method, const char* name) {
  // These stops name no offending item, and looking one up in an empty view would divide by zero.
  if (stop.kind == PassStop::done || stop.kind == PassStop::interrupted) {
    return raise_stop(self, stop, 0, method, name, stop.index);
  }
  char where[ItemView::max_dims * 22];
  const int used = std::snprintf(where, sizeof where, "%s", name);
  in.index_text(stop.index, where + used, sizeof where - static_cast<size_t>(used));
  return raise_stop(self, stop, in.at(stop.index), method, where, stop.index);
}

const char* unit_name(Unit unit) {
  // Indexed by the enumerator's value, so the order must follow that of Unit.
  static constexpr const char* names[] = {"s", "ms", "us", "ns"};
  return names[static_cast<int>(unit)];
}

}  // namespace horavik
