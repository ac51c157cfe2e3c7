// The block loops of sorted input: blocks of an array pass that lie wholly
// in one run, each checked against the run's bounds and then converted.
// Built for the baseline and, on x86-64, for AVX2 too (whose 64-bit
// compares the baseline lacks), chosen by the CPU the pass runs on, so
// that one build serves every machine. Free of the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace horavik {

inline constexpr size_t block_length = 64;

// From `values` on, up to `blocks` blocks of block_length values, each
// converted while all of its values lie in [low, high): `out` receives
// value + shift (shift_blocks) or `offset` (offset_blocks). Returns the
// number of values converted, whole blocks.
size_t shift_blocks(const int64_t* values, int64_t* out, size_t blocks, int64_t low,
                    int64_t high, int64_t shift);
size_t offset_blocks(const int64_t* values, int32_t* out, size_t blocks, int64_t low,
                     int64_t high, int32_t offset);

}  // namespace horavik
