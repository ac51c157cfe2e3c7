// The block loops, with no branch within a block, so that the compiler
// vectorizes them for whichever instruction set each version is built for.
#include "query/array_blocks.hpp"

namespace horavik {
namespace {

[[gnu::always_inline]] inline bool block_inside(const int64_t* values, int64_t low,
                                                int64_t high) {
  // A reduction over 64-bit lanes, which vectorizes where a bool's would not.
  int64_t outside = 0;
  for (size_t j = 0; j < block_length; ++j) {
    outside |= static_cast<int64_t>(values[j] < low) | static_cast<int64_t>(values[j] >= high);
  }
  return outside == 0;
}

template <typename Out, class Convert>
[[gnu::always_inline]] inline size_t blocks_loop(const int64_t* values, Out* out,
                                                 size_t blocks, int64_t low,
                                                 int64_t high, Convert convert) {
  size_t done = 0;
  for (size_t b = 0; b < blocks; ++b, done += block_length) {
    if (!block_inside(values + done, low, high)) break;
    for (size_t j = 0; j < block_length; ++j) {
      out[done + j] = convert(values[done + j]);
    }
  }
  return done;
}

size_t shift_blocks_baseline(const int64_t* values, int64_t* out, size_t blocks,
                             int64_t low, int64_t high, int64_t shift) {
  return blocks_loop(values, out, blocks, low, high,
                     [shift](int64_t value) { return value + shift; });
}

size_t offset_blocks_baseline(const int64_t* values, int32_t* out, size_t blocks,
                              int64_t low, int64_t high, int32_t offset) {
  return blocks_loop(values, out, blocks, low, high, [offset](int64_t) { return offset; });
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] size_t shift_blocks_avx2(const int64_t* values, int64_t* out,
                                                 size_t blocks, int64_t low,
                                                 int64_t high, int64_t shift) {
  return blocks_loop(values, out, blocks, low, high,
                     [shift](int64_t value) { return value + shift; });
}

[[gnu::target("avx2")]] size_t offset_blocks_avx2(const int64_t* values, int32_t* out,
                                                  size_t blocks, int64_t low,
                                                  int64_t high, int32_t offset) {
  return blocks_loop(values, out, blocks, low, high, [offset](int64_t) { return offset; });
}

// The AVX2 version where the CPU has it (which the runtime library reads
// before any of the module's code runs), else the baseline's.
#define HORAVIK_BEST(name) (__builtin_cpu_supports("avx2") ? name##_avx2 : name##_baseline)
#else
#define HORAVIK_BEST(name) name##_baseline
#endif

}  // namespace

size_t shift_blocks(const int64_t* values, int64_t* out, size_t blocks, int64_t low,
                    int64_t high, int64_t shift) {
  return HORAVIK_BEST(shift_blocks)(values, out, blocks, low, high, shift);
}

size_t offset_blocks(const int64_t* values, int32_t* out, size_t blocks, int64_t low,
                     int64_t high, int32_t offset) {
  return HORAVIK_BEST(offset_blocks)(values, out, blocks, low, high, offset);
}

}  // namespace horavik
