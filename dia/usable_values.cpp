/*
 * Masks a row of floats by a flag byte per value, through whichever of three copies of one lane
 * loop fits the chosen path. Each block of 16 flags is widened by byte interleaves to 32-bit
 * masks, and each value's bits are anded with its mask. A flag of 0xff keeps the value and a flag
 * of 0 gives +0.0. Fewer than 16 values left over go to the plain loop.
 */
#include "dia/usable_values.h"

#include <cstring>

#include "orv/lanes.h"

namespace dia_detail {

namespace {

using Bytes16 = orv::lanes::Vector<std::uint8_t, 16>;
using Halves8 = orv::lanes::Vector<std::uint16_t, 8>;
using Bits4 = orv::lanes::Vector<std::uint32_t, 4>;

// to[k + 0 … 3] = from[k + 0 … 3] and the four masks of `spread`.
inline __attribute__((always_inline)) void keepFour(const float* from, float* to, int k, Halves8 spread) {
  // The and is done on 32-bit integers, so it acts on the bits and never on float values.
  Bits4 value, mask;
  std::memcpy(&value, from + k, sizeof(Bits4));
  std::memcpy(&mask, &spread, sizeof(Bits4));
  value &= mask;
  std::memcpy(to + k, &value, sizeof(Bits4));
}

inline __attribute__((always_inline)) void keepUsableLanes(const float* from, const std::uint8_t* keep,
                                                           float* to, int n) {
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    // Each flag byte spread over the four bytes of its value by interleaving it with itself
    // twice.
    Bytes16 f;
    std::memcpy(&f, keep + k, sizeof(Bytes16));
    // Interleaving f with itself turns flag i into bytes 2i and 2i+1. low then holds flags 0..7 as
    // 16-bit halves of 0xffff or 0.
    const Bytes16 low = __builtin_shufflevector(f, f, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const Bytes16 high =
        __builtin_shufflevector(f, f, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    Halves8 l, h;
    std::memcpy(&l, &low, sizeof l);
    std::memcpy(&h, &high, sizeof h);
    // A second self-interleave, for example of halves 0..3, gives four 32-bit lanes of 0xffffffff
    // or 0, one each for values k..k+3.
    keepFour(from, to, k, __builtin_shufflevector(l, l, 0, 8, 1, 9, 2, 10, 3, 11));
    keepFour(from, to, k + 4, __builtin_shufflevector(l, l, 4, 12, 5, 13, 6, 14, 7, 15));
    keepFour(from, to, k + 8, __builtin_shufflevector(h, h, 0, 8, 1, 9, 2, 10, 3, 11));
    keepFour(from, to, k + 12, __builtin_shufflevector(h, h, 4, 12, 5, 13, 6, 14, 7, 15));
  }
  // Handles the fewer than 16 values at the end of the row.
  keepUsablePlain(from + k, keep + k, to + k, n - k);
}

using KeepFunction = void (*)(const float*, const std::uint8_t*, float*, int);

void keepUsableBaseline(const float* from, const std::uint8_t* keep, float* to, int n) {
  keepUsableLanes(from, keep, to, n);
}

// Same body as the baseline, built under the AVX2 attribute so the compiler may use wider
// instructions.
ORV_LANES_AVX2 void keepUsableAvx2(const float* from, const std::uint8_t* keep, float* to, int n) {
  keepUsableLanes(from, keep, to, n);
}

ORV_LANES_AVX512 void keepUsableAvx512(const float* from, const std::uint8_t* keep, float* to, int n) {
  keepUsableLanes(from, keep, to, n);
}

}  // namespace

// The path's function is picked on every call, then run over the whole row.
void keepUsable(const float* from, const std::uint8_t* keep, float* to, int n) {
  orv::lanes::pick<KeepFunction>(keepUsableBaseline, keepUsableAvx2, keepUsableAvx512)(from, keep, to, n);
}

}  // namespace dia_detail
