// Weighted sums of products of basis images: the normal matrix of a linear least-squares fit
// over the pixels of a fitting rectangle.
#ifndef DIA_NORMAL_MATRIX_H
#define DIA_NORMAL_MATRIX_H

#include <cstddef>
#include <memory>
#include <vector>

#include "orv/marray.h"

namespace dia_detail {

// The relative change |δ_p| / |x_p| that one more step of iterative improvement would make to
// unknown p of the solution x of a·x = b (indices 1 … n), with `inverse` the inverse of a: the
// residual a·x − b is formed in extended precision and δ = inverse·residual. A solve that holds
// x_p gives a change near the rounding of double; a near-singular a one near or above 1.
// Infinite when x_p is 0 or a value is not finite.
double improvementChange(const orv::MArray<double, 2>& a, const orv::MArray<double, 1>& b,
                         const orv::MArray<double, 1>& x, const orv::MArray<double, 2>& inverse, int p);

// The order of the sums, the same on every processor path: the pixels go in chunks of
// kSumChunk, and within a chunk lane l of kSumLanes sums the terms of the pixels k with
// k mod kSumLanes = l from 0 in pixel order, each term (t_ik·w_k)·t_jk in double; the lanes then
// add up in lane order, from 0, and that chunk sum is added to the result.
constexpr std::size_t kSumChunk = 512;
constexpr int kSumLanes = 4;

// The sums over usable pixels that come a block at a time (a few rows of an image each): the
// pixels of a block are written after those that the blocks before left over, every whole
// chunk is summed as soon as it is complete, and the pixels of the incomplete chunk at the end
// wait for the next block. However the pixels are split into blocks, the sums are those of all
// of them in one block, bit for bit.
//
// Basis values are held as one row of floats per basis image, and a double weight per pixel.
// Rows are padded to a multiple of 4 and the last chunk to a multiple of 8 pixels with zeros, so
// that the sums run in whole vector blocks; padding adds nothing to any sum. The storage of a
// small object is kept for the next one of the thread (fits over small boxes come by the
// thousand, and fresh pages for each would cost more than its sums).
class StreamedSums {
 public:
  explicit StreamedSums(int rows);
  ~StreamedSums();
  StreamedSums(const StreamedSums&) = delete;
  StreamedSums& operator=(const StreamedSums&) = delete;
  int rows() const { return rows_; }
  // Pixels added since the object was made or last finished.
  std::size_t pixels() const { return added_; }

  // Makes room for the next `pixels` pixels: row(i) and weights() then point at the first of
  // them, to be filled by the caller.
  void reserve(std::size_t pixels);
  float* row(int i) { return values_.get() + static_cast<std::size_t>(i) * stride_ + held_; }
  double* weights() { return weights_.get() + held_; }

  // The next `pixels` pixels (at most those reserved) are written: the whole chunks held are
  // summed. A count of pixels that is a multiple of kSumChunk leaves nothing held, and a
  // following reserve moves no values.
  void add(std::size_t pixels);

  // Sums the pixels still held and adds sums[i·rows + j] += Σ_k w_k·t_ik·t_jk, 0 ≤ i ≤ j < rows,
  // over every pixel added since the object was made or last finished, in double; then starts
  // anew.
  void finish(std::vector<double>& sums);

 private:
  int rows_;
  int paddedRows_;
  std::size_t stride_ = 0;  // values per row of the storage, a multiple of 8
  std::size_t held_ = 0;    // pixels at the start of every row, not summed yet
  std::size_t added_ = 0;
  std::vector<double> tiles_;                     // paddedRows² sums of the whole chunks so far
  std::size_t valuesSize_ = 0, weightsSize_ = 0;  // elements of the two blocks
  std::unique_ptr<float[]> values_;
  std::unique_ptr<double[]> weights_;
};

}  // namespace dia_detail

#endif
