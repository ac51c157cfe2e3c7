// A converted Arrow column and its exports: ArrowSchema, ArrowArray and
// ArrowArrayStream structs that share the column's buffers, each released
// by its consumer, in PyCapsules as the Arrow PyCapsule interface names them.
#include "arrays/arrow_column.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace horavik {
namespace {

// Arrow asks for buffers aligned to 64 bytes, for its vector kernels.
constexpr size_t buffer_alignment = 64;

// Large buffers are laid on huge pages where the system gives them, as
// numpy lays its own: one page fault for 2 MiB in place of one for 4 KiB.
constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t huge_threshold = size_t{4} << 20;

size_t rounded_up(size_t bytes, size_t alignment) {
  return (bytes + alignment - 1) / alignment * alignment;
}

void* new_buffer(size_t bytes) {
  if (bytes < huge_threshold) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 163 / 64
    // * 64 = 128. Zero bytes still get one 64-byte block, so that null means out of memory even
    // for an empty chunk.
    return std::aligned_alloc(buffer_alignment,
                              bytes ? rounded_up(bytes, buffer_alignment) : buffer_alignment);
  }
  // Aligned to the huge page, so that every page of it can be one.
  const size_t rounded = rounded_up(bytes, huge_page);
  // A request of 5 MiB takes 6 MiB here. Both branches return memory that plain free() gives back,
  // so ~ArrowColumn need not know which one served a buffer.
  void* buffer = std::aligned_alloc(huge_page, rounded);
  // Advice only: refused, the buffer keeps small pages.
  if (buffer) madvise(buffer, rounded, MADV_HUGEPAGE);
  return buffer;
}

const char empty_name[] = "";

// Runs when the consumer is done with the struct, on whichever thread that is. A null release is
// how the Arrow C interface marks a struct as released, and free_capsule tests the same mark.
void release_schema(ArrowSchema* schema) {
  static_cast<ArrowColumn*>(schema->private_data)->drop();
  schema->release = nullptr;
}

void export_schema(ArrowColumn* column, ArrowSchema* out) {
  column->retain();
  *out = ArrowSchema{
      .format = column->format(),
      .name = empty_name,
      .metadata = nullptr,
      .flags = ARROW_FLAG_NULLABLE,
      .n_children = 0,
      .children = nullptr,
      .dictionary = nullptr,
      .release = release_schema,
      .private_data = column,
  };
}

// What an exported array owns: a reference to the column, and the buffer
// pointers the struct points at.
struct ExportedArray {
  ArrowColumn* column;
  // Kept here and not beside the ArrowArray, because a consumer may move that struct by copying
  // its bytes; the pointer to this heap block stays right after the move. Validity comes first,
  // then values, the order Arrow sets for fixed-width types.
  const void* buffers[2];
};

void release_array(ArrowArray* array) {
  auto* exported = static_cast<ExportedArray*>(array->private_data);
  exported->column->drop();
  std::free(exported);
  array->release = nullptr;
}

// False when memory ran out.
bool export_array(ArrowColumn* column, size_t index, ArrowArray* out) {
  // Allocated before retain(), so a failure returns with the reference count and `out` untouched.
  auto* exported = static_cast<ExportedArray*>(std::malloc(sizeof(ExportedArray)));
  if (!exported) return false;
  const ArrowChunk& chunk = column->chunk(index);
  column->retain();
  *exported = ExportedArray{column, {chunk.validity, chunk.values}};
  *out = ArrowArray{
      .length = chunk.length,
      .null_count = chunk.null_count,
      .offset = 0,
      .n_buffers = 2,
      .n_children = 0,
      .buffers = exported->buffers,
      .children = nullptr,
      .dictionary = nullptr,
      .release = release_array,
      .private_data = exported,
  };
  return true;
}

struct StreamState {
  // The stream holds a reference of its own and each array it hands out takes another, so the
  // arrays can outlive the stream.
  ArrowColumn* column;
  size_t next;
};

int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  export_schema(static_cast<StreamState*>(stream->private_data)->column, out);
  return 0;
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto* state = static_cast<StreamState*>(stream->private_data);
  if (state->next == state->column->chunk_count()) {
    out->release = nullptr;  // the end of the stream
    return 0;
  }
  if (!export_array(state->column, state->next, out)) return ENOMEM;
  // Moves on only after a successful export, so a call that ran out of memory skips no chunk.
  ++state->next;
  return 0;
}

const char* stream_error(ArrowArrayStream*) { return nullptr; }

void release_stream(ArrowArrayStream* stream) {
  auto* state = static_cast<StreamState*>(stream->private_data);
  state->column->drop();
  std::free(state);
  stream->release = nullptr;
}

// Capsule destructors: what no consumer moved out is released here.
template <typename Struct>
void free_capsule(PyObject* capsule, const char* name) {
  auto* exported = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (!exported) {
    PyErr_WriteUnraisable(capsule);
    return;
  }
  // A consumer that takes the struct moves its contents out and leaves release null, so the
  // contents are released once, by whoever holds them. The outer block came from calloc in
  // new_capsule and is freed either way.
  if (exported->release) exported->release(exported);
  std::free(exported);
}
void free_schema_capsule(PyObject* capsule) {
  free_capsule<ArrowSchema>(capsule, schema_capsule_name);
}
void free_array_capsule(PyObject* capsule) {
  free_capsule<ArrowArray>(capsule, array_capsule_name);
}
void free_stream_capsule(PyObject* capsule) {
  free_capsule<ArrowArrayStream>(capsule, stream_capsule_name);
}

// A capsule of a new zeroed `Struct`, filled by `fill` (false: no memory).
template <typename Struct, class Fill>
PyObject* new_capsule(const char* name, PyCapsule_Destructor destructor, Fill fill) {
  auto* exported = static_cast<Struct*>(std::calloc(1, sizeof(Struct)));
  if (!exported) return PyErr_NoMemory();
  PyRef capsule(PyCapsule_New(exported, name, destructor));
  if (!capsule) {
    std::free(exported);
    return nullptr;
  }
  // The capsule already owns `exported`, so a failed fill needs no free here: dropping the capsule
  // runs its destructor, which finds release still null from calloc and frees just the block.
  if (!fill(exported)) return PyErr_NoMemory();
  return capsule.release();
}

// A capsule keeps this pointer and not a copy of the text, so the name needs static storage.
const char column_capsule_name[] = "vantrel.horavik.ArrowColumn";

ArrowColumn* column_of(PyObject* capsule) {
  return static_cast<ArrowColumn*>(PyCapsule_GetPointer(capsule, column_capsule_name));
}

void free_column_capsule(PyObject* capsule) {
  if (ArrowColumn* column = column_of(capsule)) column->drop();
}

// The consumer's requested_schema, which a producer may leave unmet: the
// column has one type.
bool parse_request(PyObject* args, PyObject* kwargs, const char* format) {
  static const char* keywords[] = {"requested_schema", nullptr};
  PyObject* requested = nullptr;
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                     &requested);
}

// `capsule` is the function's self, bound in arrow_result, and keeps the column alive during the
// call. Chunk 0 must exist by then, so single_array is for columns that have a chunk.
PyObject* column_array(PyObject* capsule, PyObject* args, PyObject* kwargs) {
  if (!parse_request(args, kwargs, "|O:__arrow_c_array__")) return nullptr;
  ArrowColumn* column = column_of(capsule);
  if (!column) return nullptr;
  PyRef schema(new_capsule<ArrowSchema>(schema_capsule_name, free_schema_capsule,
                                        [&](ArrowSchema* out) {
                                          export_schema(column, out);
                                          return true;
                                        }));
  if (!schema) return nullptr;
  PyRef array(new_capsule<ArrowArray>(
      array_capsule_name, free_array_capsule,
      [&](ArrowArray* out) { return export_array(column, 0, out); }));
  if (!array) return nullptr;
  return PyTuple_Pack(2, schema.get(), array.get());
}

PyObject* column_stream(PyObject* capsule, PyObject* args, PyObject* kwargs) {
  if (!parse_request(args, kwargs, "|O:__arrow_c_stream__")) return nullptr;
  ArrowColumn* column = column_of(capsule);
  if (!column) return nullptr;
  return new_capsule<ArrowArrayStream>(
      stream_capsule_name, free_stream_capsule, [&](ArrowArrayStream* out) {
        auto* state = static_cast<StreamState*>(std::malloc(sizeof(StreamState)));
        if (!state) return false;
        column->retain();
        *state = StreamState{column, 0};
        *out = ArrowArrayStream{
            .get_schema = stream_schema,
            .get_next = stream_next,
            .get_last_error = stream_error,
            .release = release_stream,
            .private_data = state,
        };
        return true;
      });
}

// PyCFunction_New keeps a pointer to the definition, so both definitions are static. The cast by
// way of void (*)() avoids the compiler's warning about unlike function types; METH_KEYWORDS makes
// Python pass the third argument.
PyMethodDef column_array_def = {
    "__arrow_c_array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(column_array)),
    METH_VARARGS | METH_KEYWORDS, "The column's one chunk as (schema, array) capsules."};
PyMethodDef column_stream_def = {
    "__arrow_c_stream__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(column_stream)),
    METH_VARARGS | METH_KEYWORDS, "The column's chunks as an array stream capsule."};

}  // namespace

ArrowColumn* ArrowColumn::create(const char* format) {
  // malloc and placement new: the extension links no C++ run-time library.
  void* memory = std::malloc(sizeof(ArrowColumn));
  if (!memory) return nullptr;
  auto* column = new (memory) ArrowColumn;
  // At most 15 characters are copied, and format_ starts out zeroed, so its last byte stays the
  // terminator.
  std::strncpy(column->format_, format, sizeof column->format_ - 1);
  return column;
}

ArrowColumn::~ArrowColumn() {
  for (size_t i = 0; i < count_; ++i) {
    std::free(chunks_[i].validity);
    std::free(chunks_[i].values);
  }
  std::free(chunks_);
}

void ArrowColumn::drop() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // acq_rel makes what other threads did before their own drop visible to the thread that frees.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  this->~ArrowColumn();
  std::free(this);
}

// Capacity grows 0, 4, 8, 16. realloc may move the chunk records, so a pointer returned earlier
// must not be used after the next call; the value buffers themselves stay where they are.
ArrowChunk* ArrowColumn::add_chunk(int64_t length) {
  if (count_ == capacity_) {
    const size_t capacity = capacity_ ? 2 * capacity_ : 4;
    void* grown = std::realloc(chunks_, capacity * sizeof(ArrowChunk));
    if (!grown) return nullptr;
    chunks_ = static_cast<ArrowChunk*>(grown);
    capacity_ = capacity;
  }
  auto* values = static_cast<int64_t*>(new_buffer(static_cast<size_t>(length) * 8));
  if (!values) return nullptr;
  chunks_[count_] = ArrowChunk{length, 0, nullptr, values};
  return &chunks_[count_++];
}

bool ArrowColumn::add_validity(ArrowChunk* chunk) {
  // One bit per value, rounded up to whole bytes: 10 values need (10 + 7) / 8 = 2. Call it once
  // per chunk, as the pointer is overwritten; null_count is left for the caller to set.
  const size_t bytes = (static_cast<size_t>(chunk->length) + 7) / 8;
  chunk->validity = static_cast<uint8_t*>(new_buffer(bytes));
  return chunk->validity != nullptr;
}

// The reference moves to the capsule, which gives it up in free_column_capsule. Until the capsule
// exists a failure must drop it by hand; afterwards the PyRefs unwind it. Each method object holds
// the capsule as its self, so the column lives as long as either method does.
PyObject* arrow_result(ArrowColumn* column, bool single_array, const char* type_text,
                       int64_t length) {
  PyRef capsule(PyCapsule_New(column, column_capsule_name, free_column_capsule));
  if (!capsule) {
    column->drop();
    return nullptr;
  }
  PyRef array(single_array ? PyCFunction_New(&column_array_def, capsule.get())
                           : Py_NewRef(Py_None));
  PyRef stream(PyCFunction_New(&column_stream_def, capsule.get()));
  if (!array || !stream) return nullptr;
  PyRef module(PyImport_ImportModule("vantrel.horavik._arrow"));
  if (!module) return nullptr;
  return PyObject_CallMethod(module.get(), "result", "OOsL", array.get(), stream.get(),
                             type_text, static_cast<long long>(length));
}

}  // namespace horavik
