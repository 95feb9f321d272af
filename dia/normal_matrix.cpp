// The normal-matrix sums in register tiles: four rows by two columns of the result are summed
// together over vectors of four pixels, each weighted row formed once per tile. The sums keep
// that layout of four lanes on every path: the baseline path holds each vector as two halves
// of 16 bytes, so every path gives the very bits of the plain loop in the header. No fused
// multiply-add.
#include "dia/normal_matrix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "orv/lanes.h"

namespace dia_detail {

double improvementChange(const orv::MArray<double, 2>& a, const orv::MArray<double, 1>& b,
                         const orv::MArray<double, 1>& x, const orv::MArray<double, 2>& inverse, int p) {
  const int n = a.isEmpty() ? 0 : a.last(1);
  long double delta = 0.0L;
  for (int i = 1; i <= n; ++i) {
    long double residual = -static_cast<long double>(b(i));
    for (int j = 1; j <= n; ++j) residual += static_cast<long double>(a(i, j)) * x(j);
    delta += static_cast<long double>(inverse(p, i)) * residual;
  }
  const double change = static_cast<double>(std::fabs(delta)) / std::fabs(x(p));
  return std::isfinite(change) ? change : std::numeric_limits<double>::infinity();
}

namespace {

// One spare block of T per thread and slot, kept from one use to the next up to kKeepBytes.
constexpr std::size_t kKeepBytes = std::size_t(8) << 20;
enum Slot { valuesSlot, weightsSlot, tilesSlot };

template <class T>
struct Block {
  std::unique_ptr<T[]> data;
  std::size_t size = 0;
};

template <class T, Slot S>
Block<T>& spare() {
  thread_local Block<T> block;
  return block;
}

// A block of at least n elements, of undefined content: the spare one when it is large enough.
template <class T, Slot S>
Block<T> takeBlock(std::size_t n) {
  Block<T>& kept = spare<T, S>();
  if (kept.size >= n) return std::exchange(kept, Block<T>{});
  return {std::make_unique_for_overwrite<T[]>(n), n};
}

// Keeps the block as the spare unless it is too large or the spare is larger.
template <class T, Slot S>
void giveBack(Block<T> block) {
  Block<T>& kept = spare<T, S>();
  if (block.size * sizeof(T) <= kKeepBytes && block.size > kept.size) kept = std::move(block);
}

// Pixels are taken in chunks: each chunk of every row is converted to double once, weighted
// once, and stays in cache while all the tiles use it.
constexpr std::size_t kChunk = kSumChunk;
constexpr int kLanes = kSumLanes;
using VD = orv::lanes::Vector<double, kLanes>;
using VF = orv::lanes::Vector<float, kLanes>;

inline __attribute__((always_inline)) void tileSums(const float* t, std::size_t stride, const double* w,
                                                    std::size_t pixels, int paddedRows,
                                                    std::vector<double>& out) {
  // Every element of both buffers that a tile reads is written first for its chunk.
  Block<double> buffers = takeBlock<double, tilesSlot>(2 * static_cast<std::size_t>(paddedRows) * kChunk);
  double* const weighted = buffers.data.get();
  double* const plain = weighted + static_cast<std::size_t>(paddedRows) * kChunk;
  for (std::size_t k0 = 0; k0 < pixels; k0 += kChunk) {
    const std::size_t n = std::min(pixels - k0, kChunk);
    for (int i = 0; i < paddedRows; ++i) {
      const float* src = t + i * stride + k0;
      double* p = plain + i * kChunk;
      double* q = weighted + i * kChunk;
      for (std::size_t k = 0; k < n; k += kLanes) {  // n is a multiple of 8
        VF f;
        VD weight;
        __builtin_memcpy(&f, src + k, sizeof(VF));
        __builtin_memcpy(&weight, w + k0 + k, sizeof(VD));
        const VD d = __builtin_convertvector(f, VD);
        const VD dw = d * weight;
        __builtin_memcpy(p + k, &d, sizeof(VD));
        __builtin_memcpy(q + k, &dw, sizeof(VD));
      }
    }
    for (int i0 = 0; i0 < paddedRows; i0 += 4) {
      const double* r0 = weighted + i0 * kChunk;
      const double* r1 = r0 + kChunk;
      const double* r2 = r1 + kChunk;
      const double* r3 = r2 + kChunk;
      for (int j0 = i0; j0 < paddedRows; j0 += 2) {
        const double* c0 = plain + j0 * kChunk;
        const double* c1 = c0 + kChunk;
        VD a00 = VD{} * 0.0, a01 = a00, a10 = a00, a11 = a00, a20 = a00, a21 = a00, a30 = a00, a31 = a00;
#pragma GCC unroll 2
        for (std::size_t k = 0; k < n; k += kLanes) {
          VD b0, b1, a;
          __builtin_memcpy(&b0, c0 + k, sizeof(VD));
          __builtin_memcpy(&b1, c1 + k, sizeof(VD));
          __builtin_memcpy(&a, r0 + k, sizeof(VD));
          a00 += a * b0;
          a01 += a * b1;
          __builtin_memcpy(&a, r1 + k, sizeof(VD));
          a10 += a * b0;
          a11 += a * b1;
          __builtin_memcpy(&a, r2 + k, sizeof(VD));
          a20 += a * b0;
          a21 += a * b1;
          __builtin_memcpy(&a, r3 + k, sizeof(VD));
          a30 += a * b0;
          a31 += a * b1;
        }
        const VD acc[4][2] = {{a00, a01}, {a10, a11}, {a20, a21}, {a30, a31}};
        for (int a = 0; a < 4; ++a)
          for (int b = 0; b < 2; ++b) {
            double s = 0.0;
            for (int l = 0; l < kLanes; ++l) s += acc[a][b][l];
            out[static_cast<std::size_t>(i0 + a) * paddedRows + j0 + b] += s;
          }
      }
    }
  }
  giveBack<double, tilesSlot>(std::move(buffers));
}

using TileFunction = void (*)(const float*, std::size_t, const double*, std::size_t, int,
                              std::vector<double>&);

void tileSumsBaseline(const float* t, std::size_t stride, const double* w, std::size_t pixels, int rows,
                      std::vector<double>& out) {
  tileSums(t, stride, w, pixels, rows, out);
}

ORV_LANES_AVX2 void tileSumsAvx2(const float* t, std::size_t stride, const double* w, std::size_t pixels,
                                 int rows, std::vector<double>& out) {
  tileSums(t, stride, w, pixels, rows, out);
}

ORV_LANES_AVX512 void tileSumsAvx512(const float* t, std::size_t stride, const double* w, std::size_t pixels,
                                     int rows, std::vector<double>& out) {
  tileSums(t, stride, w, pixels, rows, out);
}

}  // namespace

StreamedSums::StreamedSums(int rows)
    : rows_(rows),
      paddedRows_((rows + 3) / 4 * 4),
      tiles_(static_cast<std::size_t>(paddedRows_) * paddedRows_, 0.0) {}

StreamedSums::~StreamedSums() {
  giveBack<float, valuesSlot>({std::move(values_), valuesSize_});
  giveBack<double, weightsSlot>({std::move(weights_), weightsSize_});
}

void StreamedSums::reserve(std::size_t pixels) {
  const std::size_t stride = (held_ + pixels + 7) / 8 * 8;
  if (stride <= stride_) return;
  Block<float> values = takeBlock<float, valuesSlot>(static_cast<std::size_t>(paddedRows_) * stride);
  Block<double> weights = takeBlock<double, weightsSlot>(stride);
  // The pixels held move over; the padding rows are cleared once, here: nothing writes them.
  for (int i = 0; i < paddedRows_; ++i) {
    float* to = values.data.get() + static_cast<std::size_t>(i) * stride;
    if (i < rows_)
      std::copy_n(values_.get() + static_cast<std::size_t>(i) * stride_, held_, to);
    else
      std::fill_n(to, stride, 0.0f);
  }
  std::copy_n(weights_.get(), held_, weights.data.get());
  giveBack<float, valuesSlot>({std::exchange(values_, std::move(values.data)), valuesSize_});
  giveBack<double, weightsSlot>({std::exchange(weights_, std::move(weights.data)), weightsSize_});
  valuesSize_ = values.size;
  weightsSize_ = weights.size;
  stride_ = stride;
}

namespace {

TileFunction tileSumsOfPath() {
  return orv::lanes::pick<TileFunction>(tileSumsBaseline, tileSumsAvx2, tileSumsAvx512);
}

}  // namespace

void StreamedSums::add(std::size_t pixels) {
  held_ += pixels;
  added_ += pixels;
  const std::size_t whole = held_ / kChunk * kChunk;
  if (whole == 0) return;
  tileSumsOfPath()(values_.get(), stride_, weights_.get(), whole, paddedRows_, tiles_);
  // The incomplete chunk moves to the front, where the next block goes on from it.
  held_ -= whole;
  for (int i = 0; i < rows_; ++i) {
    float* r = values_.get() + static_cast<std::size_t>(i) * stride_;
    std::copy_n(r + whole, held_, r);
  }
  std::copy_n(weights_.get() + whole, held_, weights_.get());
}

void StreamedSums::finish(std::vector<double>& sums) {
  if (held_ > 0) {
    const std::size_t padded = (held_ + 7) / 8 * 8;
    for (int i = 0; i < rows_; ++i) std::fill(row(i), row(i) + (padded - held_), 0.0f);
    std::fill(weights(), weights() + (padded - held_), 0.0);
    tileSumsOfPath()(values_.get(), stride_, weights_.get(), padded, paddedRows_, tiles_);
  }
  for (int i = 0; i < rows_; ++i)
    for (int j = i; j < rows_; ++j)
      sums[static_cast<std::size_t>(i) * rows_ + j] += tiles_[static_cast<std::size_t>(i) * paddedRows_ + j];
  std::fill(tiles_.begin(), tiles_.end(), 0.0);
  held_ = 0;
  added_ = 0;
}

}  // namespace dia_detail
