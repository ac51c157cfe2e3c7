#include "zone/file_bytes.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace horavik {

FileBytes::~FileBytes() { std::free(heap_); }

bool FileBytes::reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  auto* grown = static_cast<uint8_t*>(std::realloc(heap_, capacity));
  if (!grown) return false;
  if (!heap_) std::memcpy(grown, inline_, size_);
  heap_ = grown;
  capacity_ = capacity;
  return true;
}

FileBytes::Step FileBytes::read_all(int fd, uint64_t expected, int* error) {
  // One byte more than expected, so that a file of the size fstat gave is
  // read whole by one read.
  if (expected >= SIZE_MAX / 2 || !reserve(static_cast<size_t>(expected) + 1)) {
    return Step::no_memory;
  }
  while (true) {
    if (size_ == capacity_ &&
        (capacity_ > SIZE_MAX / 2 || !reserve(capacity_ * 2))) {
      return Step::no_memory;
    }
    uint8_t* const buffer = heap_ ? heap_ : inline_;
    const ssize_t got = read(fd, buffer + size_, capacity_ - size_);
    if (got < 0) {
      if (errno == EINTR) return Step::interrupted;
      *error = errno;
      return Step::failed;
    }
    if (got == 0) return Step::done;
    size_ += static_cast<size_t>(got);
    // Just as long as fstat said: another read would only find the end.
    if (size_ == expected) return Step::done;
  }
}

}  // namespace horavik
