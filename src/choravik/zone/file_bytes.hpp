// The whole content of an open file, read without the interpreter. A usual
// zone file fits the buffer inside the object; a larger one goes to the
// heap. A file that grows or shrinks while it is read gives what the reads
// found, up to its end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace horavik {

class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  enum class Step : uint8_t { done, interrupted, failed, no_memory };
  // Reads `fd` to its end; `expected` is its size by fstat. After
  // `interrupted` (a signal) a call goes on where the last one stopped;
  // after `failed`, *error is the read's errno.
  Step read_all(int fd, uint64_t expected, int* error);

  const uint8_t* data() const { return heap_ ? heap_ : inline_; }
  size_t size() const { return size_; }

 private:
  bool reserve(size_t capacity);

  uint8_t* heap_ = nullptr;
  size_t capacity_ = sizeof inline_;
  size_t size_ = 0;
  uint8_t inline_[8192];
};

}  // namespace horavik
