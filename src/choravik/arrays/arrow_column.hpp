// The result of an array conversion of Arrow input: its converted chunks in
// memory of their own, handed out through the Arrow C data interface to as
// many consumers as ask, without copying.
#pragma once

#include <atomic>

#include "arrays/arrow_abi.hpp"
#include "py_ref.hpp"

namespace horavik {

struct ArrowChunk {
  int64_t length = 0;
  int64_t null_count = 0;
  uint8_t* validity = nullptr;  // null when no value is null
  int64_t* values = nullptr;
};

// Shared by the result object and every array, schema and stream exported
// from it; freed with the last of them, by whichever thread releases it
// (so no interpreter call, and plain malloc).
class ArrowColumn {
 public:
  // A column of Arrow type `format` ("tsn:", "tsu:UTC", "tDs") with no
  // chunks and one reference; null when memory ran out.
  static ArrowColumn* create(const char* format);
  void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void drop();

  // A new last chunk of `length` values, left as allocated, no null; null
  // when memory ran out.
  ArrowChunk* add_chunk(int64_t length);
  // Gives the chunk validity bits, left as allocated; false when memory
  // ran out.
  static bool add_validity(ArrowChunk* chunk);

  const char* format() const { return format_; }
  size_t chunk_count() const { return count_; }
  const ArrowChunk& chunk(size_t i) const { return chunks_[i]; }

 private:
  ArrowColumn() = default;
  ~ArrowColumn();

  std::atomic<long> refs_{1};
  char format_[16] = {};
  ArrowChunk* chunks_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// The Python object of a result: it takes over the caller's reference to
// `column`. With `single_array` it offers __arrow_c_array__ as well as
// __arrow_c_stream__; `type_text` ("timestamp[ns]") is its `type`.
PyObject* arrow_result(ArrowColumn* column, bool single_array, const char* type_text,
                       int64_t length);

}  // namespace horavik
