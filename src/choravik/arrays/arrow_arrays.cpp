// Arrow timestamp input of the array conversions: the schema's type read
// and checked, and each chunk converted into the result in one pass, its
// nulls read as the missing value and marked again in the result.
#include "arrays/arrow_arrays.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arrays/arrow_column.hpp"
#include "arrays/signal_watch.hpp"
#include "py_compat.hpp"

namespace horavik {
namespace {

// A struct of the C data interface that this code consumes, released when
// it goes out of scope (unless it was never filled or already released).
template <typename Struct>
struct Consumed {
  Struct value{};
  Consumed() = default;
  Consumed(const Consumed&) = delete;
  Consumed& operator=(const Consumed&) = delete;
  ~Consumed() {
    if (value.release) value.release(&value);
  }
};

struct TimestampType {
  Unit unit = Unit::seconds;
  const char* zone = "";  // "" for wall-clock timestamps
};

// Reads "tsu:Europe/Paris" and its like.
bool read_timestamp(const ArrowSchema& schema, TimestampType* out) {
  const char* format = schema.format;
  if (!format || std::strncmp(format, "ts", 2) != 0 || !format[2] || format[3] != ':' ||
      schema.n_children != 0 || schema.dictionary) {
    return false;
  }
  static constexpr char codes[] = {'s', 'm', 'u', 'n'};
  for (int i = 0; i < 4; ++i) {
    if (format[2] == codes[i]) {
      out->unit = static_cast<Unit>(i);
      out->zone = format + 4;
      return true;
    }
  }
  return false;
}

// Checks the input's type against the method and `unit`; sets the
// conversion's unit. -1 with an error on a mismatch.
int check_type(const ArrowSchema& schema, const Unit* unit, const char* method,
               const char* name, Conversion* conversion) {
  TimestampType type;
  if (!read_timestamp(schema, &type)) {
    PyErr_Format(PyExc_TypeError,
                 "%s(): %s must be an Arrow timestamp array, not one of format '%s'",
                 method, name, schema.format ? schema.format : "");
    return -1;
  }
  const bool zoned = type.zone[0] != '\0';
  if (conversion->method == Method::to_utc && zoned) {
    PyErr_Format(PyExc_TypeError,
                 "%s(): %s must be wall times, timestamps without a time zone, not "
                 "timestamp[%s, tz=%s]",
                 method, name, unit_name(type.unit), type.zone);
    return -1;
  }
  if (conversion->method != Method::to_utc && !zoned) {
    PyErr_Format(PyExc_TypeError,
                 "%s(): %s must be timestamps with a time zone (instants); "
                 "timestamp[%s] without one holds wall times, which to_utc reads",
                 method, name, unit_name(type.unit));
    return -1;
  }
  if (unit && *unit != type.unit) {
    PyErr_Format(PyExc_ValueError, "%s(): unit='%s' contradicts the type timestamp[%s] of %s",
                 method, unit_name(*unit), unit_name(type.unit), name);
    return -1;
  }
  conversion->unit = type.unit;
  return 0;
}

bool is_valid(const uint8_t* bits, size_t i) { return (bits[i / 8] >> (i % 8)) & 1; }

// to_utc told to answer NaT: valid input can have a missing result.
bool misses_valid_input(const Conversion& conversion) {
  return conversion.method == Method::to_utc &&
         (conversion.ambiguous == Choice::missing || conversion.nonexistent == Choice::missing);
}

// A chunk with nulls is converted a block at a time, each block's nulls
// read as the missing value and marked in the result while it is in cache.
constexpr size_t block_length = 4096;
static_assert(checkpoint_interval % block_length == 0 && block_length % 8 == 0);

// Copies `count` values from `values`, nulls (by `in_bits` from bit `first`
// on) as the missing value, and their validity to `out_bits` from bit 0.
// Returns how many are null.
size_t read_block(const int64_t* values, const uint8_t* in_bits, size_t first,
                  size_t count, int64_t* items, uint8_t* out_bits) {
  size_t nulls = 0;
  for (size_t byte_start = 0; byte_start < count; byte_start += 8) {
    const size_t end = std::min(count, byte_start + 8);
    uint8_t byte = 0;
    for (size_t i = byte_start; i < end; ++i) {
      const bool valid = is_valid(in_bits, first + i);
      items[i] = valid ? values[i] : missing_timestamp;
      nulls += !valid;
      byte |= static_cast<uint8_t>(valid << (i - byte_start));
    }
    out_bits[byte_start / 8] = byte;
  }
  return nulls;
}

// Sets the validity bits of `count` results from bit 0 of `bits`: a missing
// result is null. Returns how many are.
size_t mark_missing(const int64_t* results, size_t count, uint8_t* bits) {
  size_t missing = 0;
  for (size_t byte_start = 0; byte_start < count; byte_start += 8) {
    const size_t end = std::min(count, byte_start + 8);
    uint8_t byte = 0;
    for (size_t i = byte_start; i < end; ++i) {
      const bool valid = results[i] != missing_timestamp;
      missing += !valid;
      byte |= static_cast<uint8_t>(valid << (i - byte_start));
    }
    bits[byte_start / 8] = byte;
  }
  return missing;
}

// The pass over one chunk's values into `chunk`; `in_bits` is their
// validity from bit `in_offset` on, null when no value is null. A chunk
// whose results have validity bits gets them filled, and `nulls` counts
// them. Input with no nulls is converted as numpy's is, in one pass; a
// value equal to the missing value passes through as numpy's NaT does.
PassStop convert_values(const Conversion& conversion, const int64_t* values,
                        const uint8_t* in_bits, size_t in_offset, ArrowChunk* chunk,
                        size_t* nulls, Checkpoint checkpoint) {
  const auto length = static_cast<size_t>(chunk->length);
  if (!chunk->validity) return conversion.run(values, chunk->values, length, checkpoint);
  const bool misses_valid = misses_valid_input(conversion);
  int64_t items[block_length];
  for (size_t done = 0; done < length;) {
    if (!goes_on(checkpoint, done)) return {PassStop::interrupted, done};
    const size_t count = std::min(block_length, length - done);
    const int64_t* source = values + done;
    uint8_t* bits = chunk->validity + done / 8;
    size_t block_nulls = 0;
    if (in_bits) {
      block_nulls = read_block(source, in_bits, in_offset + done, count, items, bits);
      source = items;
    }
    int64_t* results = chunk->values + done;
    PassStop stop = conversion.run(source, results, count);
    if (stop.kind != PassStop::done) {
      stop.index += done;
      return stop;
    }
    // Input nulls are missing results too: this counts them again.
    if (misses_valid) block_nulls = mark_missing(results, count, bits);
    *nulls += block_nulls;
    done += count;
  }
  return {};
}

// Converts one chunk into a new chunk of `column`; `start` is its first
// item's index in the whole input, for errors.
int convert_chunk(PyObject* self, const Conversion& conversion, const ArrowArray& in,
                  int64_t start, ArrowColumn* column, const char* method,
                  const char* name) {
  if (in.length < 0 || in.offset < 0 || in.n_buffers != 2 || !in.buffers ||
      (in.length > 0 && !in.buffers[1])) {
    PyErr_Format(PyExc_ValueError, "%s(): %s is not a well-formed Arrow timestamp array",
                 method, name);
    return -1;
  }
  ArrowChunk* chunk = column->add_chunk(in.length);
  const auto* values = static_cast<const int64_t*>(in.buffers[1]) + in.offset;
  const auto* bits =
      in.null_count != 0 ? static_cast<const uint8_t*>(in.buffers[0]) : nullptr;
  // The result's validity bits are filled as its values are converted.
  const bool has_nulls = bits || misses_valid_input(conversion);
  if (!chunk || (has_nulls && !ArrowColumn::add_validity(chunk))) {
    PyErr_NoMemory();
    return -1;
  }
  size_t nulls = 0;
  const auto offset = static_cast<size_t>(in.offset);
  const PassStop stop =
      without_lock(static_cast<size_t>(in.length), [&](Checkpoint checkpoint) {
        return convert_values(conversion, values, bits, offset, chunk, &nulls, checkpoint);
      });
  if (stop.kind != PassStop::done) {
    const auto index = static_cast<size_t>(start) + stop.index;
    char where[64];
    std::snprintf(where, sizeof where, "%s[%zu]", name, index);
    raise_stop(self, stop, values[stop.index], method, where, index);
    return -1;
  }
  chunk->null_count = static_cast<int64_t>(nulls);
  return 0;
}

// The Arrow type of the result, as a format and as pyarrow writes it.
void result_type(const Conversion& conversion, char* format, char* text) {
  static constexpr char codes[] = {'s', 'm', 'u', 'n'};
  const char code = codes[static_cast<int>(conversion.unit)];
  const char* unit = unit_name(conversion.unit);
  switch (conversion.method) {
    case Method::utcoffsets:
      std::snprintf(format, 16, "tDs");
      std::snprintf(text, 32, "duration[s]");
      return;
    case Method::to_local:
      std::snprintf(format, 16, "ts%c:", code);
      std::snprintf(text, 32, "timestamp[%s]", unit);
      return;
    case Method::to_utc:
      std::snprintf(format, 16, "ts%c:UTC", code);
      std::snprintf(text, 32, "timestamp[%s, tz=UTC]", unit);
      return;
  }
}

PyObject* finish(ArrowColumn* column, bool single_array, const Conversion& conversion,
                 int64_t length) {
  char unused_format[16];
  char text[32];
  result_type(conversion, unused_format, text);
  return arrow_result(column, single_array, text, length);
}

// The stream's error, as its producer words it.
void raise_stream_error(ArrowArrayStream* stream, int code, const char* method,
                        const char* name) {
  const char* message = stream->get_last_error ? stream->get_last_error(stream) : nullptr;
  PyErr_Format(PyExc_OSError, "%s(): reading the Arrow stream %s failed (%d): %s", method,
               name, code, message ? message : std::strerror(code));
}

// A new column of the result's type; null with MemoryError.
ArrowColumn* new_column(const Conversion& conversion) {
  char format[16];
  char text[32];
  result_type(conversion, format, text);
  ArrowColumn* column = ArrowColumn::create(format);
  if (!column) PyErr_NoMemory();
  return column;
}

// Drops the column unless handed on.
struct ColumnHolder {
  ArrowColumn* column;
  ~ColumnHolder() {
    if (column) column->drop();
  }
  ArrowColumn* release() { return std::exchange(column, nullptr); }
};

// The pointer of `capsule`, which must be a capsule of the name `wanted`;
// anything else is a TypeError that says what `source` should have given.
void* capsule_pointer(PyObject* capsule, const char* wanted, const char* method,
                      const char* name, const char* source) {
  if (PyCapsule_IsValid(capsule, wanted)) return PyCapsule_GetPointer(capsule, wanted);
  if (!PyCapsule_CheckExact(capsule)) {
    PyErr_Format(PyExc_TypeError, "%s(): %s.%s() must give a capsule named '%s', not %.200s",
                 method, name, source, wanted, Py_TYPE(capsule)->tp_name);
    return nullptr;
  }
  const char* given = PyCapsule_GetName(capsule);
  if (!given && PyErr_Occurred()) return nullptr;
  PyErr_Format(PyExc_TypeError,
               "%s(): %s.%s() must give a capsule named '%s', not one named %s%s%s",
               method, name, source, wanted, given ? "'" : "", given ? given : "NULL",
               given ? "'" : "");
  return nullptr;
}

PyObject* convert_array(PyObject* self, PyObject* obj, Conversion conversion,
                        const Unit* unit, const char* method, const char* name) {
  PyRef pair(PyObject_CallMethod(obj, "__arrow_c_array__", nullptr));
  if (!pair) return nullptr;
  if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
    PyErr_Format(PyExc_TypeError, "%s(): %s.__arrow_c_array__() must return a pair",
                 method, name);
    return nullptr;
  }
  auto* schema = static_cast<ArrowSchema*>(
      capsule_pointer(PyTuple_GET_ITEM(pair.get(), 0), schema_capsule_name, method, name,
                      "__arrow_c_array__"));
  if (!schema) return nullptr;
  auto* array = static_cast<ArrowArray*>(
      capsule_pointer(PyTuple_GET_ITEM(pair.get(), 1), array_capsule_name, method, name,
                      "__arrow_c_array__"));
  if (!array) return nullptr;
  if (check_type(*schema, unit, method, name, &conversion) < 0) return nullptr;
  ColumnHolder column{new_column(conversion)};
  if (!column.column) return nullptr;
  if (convert_chunk(self, conversion, *array, 0, column.column, method, name) < 0) {
    return nullptr;
  }
  return finish(column.release(), true, conversion, array->length);
}

PyObject* convert_stream(PyObject* self, PyObject* obj, Conversion conversion,
                         const Unit* unit, const char* method, const char* name) {
  PyRef capsule(PyObject_CallMethod(obj, "__arrow_c_stream__", nullptr));
  if (!capsule) return nullptr;
  auto* stream = static_cast<ArrowArrayStream*>(capsule_pointer(
      capsule.get(), stream_capsule_name, method, name, "__arrow_c_stream__"));
  if (!stream) return nullptr;
  if (!stream->release) {
    PyErr_Format(PyExc_ValueError, "%s(): %s gave a released Arrow stream", method, name);
    return nullptr;
  }
  Consumed<ArrowSchema> schema;
  if (const int code = stream->get_schema(stream, &schema.value)) {
    raise_stream_error(stream, code, method, name);
    return nullptr;
  }
  if (check_type(schema.value, unit, method, name, &conversion) < 0) return nullptr;
  ColumnHolder column{new_column(conversion)};
  if (!column.column) return nullptr;
  int64_t length = 0;
  for (;;) {
    Consumed<ArrowArray> chunk;
    if (const int code = stream->get_next(stream, &chunk.value)) {
      raise_stream_error(stream, code, method, name);
      return nullptr;
    }
    if (!chunk.value.release) break;
    if (convert_chunk(self, conversion, chunk.value, length, column.column, method,
                      name) < 0) {
      return nullptr;
    }
    length += chunk.value.length;
  }
  return finish(column.release(), false, conversion, length);
}

}  // namespace

int arrow_source(PyObject* obj, bool* stream) {
  // Protocols are looked up on the type, as the interpreter does.
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  static constexpr const char* names[] = {"__arrow_c_array__", "__arrow_c_stream__"};
  for (const char* text : names) {
    PyRef name(PyUnicode_InternFromString(text));
    if (!name) return -1;
    PyObject* found = nullptr;
    const int got = PyObject_GetOptionalAttr(type, name.get(), &found);
    Py_XDECREF(found);
    if (got != 0) {
      *stream = text == names[1];
      return got;
    }
  }
  return 0;
}

PyObject* convert_arrow(PyObject* self, PyObject* obj, bool stream, Conversion conversion,
                        const Unit* unit, const char* method, const char* name) {
  if (conversion.method == Method::utcoffsets) conversion.wide_offsets = true;
  return stream ? convert_stream(self, obj, conversion, unit, method, name)
                : convert_array(self, obj, conversion, unit, method, name);
}

}  // namespace horavik
