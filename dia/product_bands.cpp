/*
 * Holds bands of whole image rows of each product file, each read once and served to every run
 * that falls inside it, and drops them as a sweep moves down. readRuns checks a request, binds the
 * file to its pixel type, and copies each run out of the band that band__ finds or reads.
 * releaseBefore raises the first row served and recycles the bands lying wholly above it, and
 * storage__ hands their storage to later bands of the same size.
 */
#include "dia/product_bands.h"

#include <algorithm>
#include <cstring>

namespace dia_products {

ProductBands::ProductBands(int bandRows) : bandRows_(std::max(1, bandRows)) {}

void ProductBands::releaseBefore(int y) {
  firstRow_ = std::max(firstRow_, y);
  for (auto& [file, held] : files_)
    while (!held.bands.empty() && (held.bands.front().index + 1L) * bandRows_ < firstRow_) {
      recycle__(held.bands.front());
      held.bands.pop_front();
    }
}

std::unique_ptr<unsigned char[]> ProductBands::storage__(std::size_t bytes) {
  // Only a spare of exactly the size asked for is reused; the full-height bands of one file all
  // share a size.
  for (std::size_t k = 0; k < spare_.size(); ++k)
    if (spare_[k].bytes == bytes) {
      std::unique_ptr<unsigned char[]> values = std::move(spare_[k].values);
      spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(k));
      return values;
    }
  return std::make_unique_for_overwrite<unsigned char[]>(bytes);
}

void ProductBands::recycle__(Band& band) {
  held_ -= band.bytes;
  // A few spares serve a whole sweep: at most as many bands are released at once as files are held.
  if (spare_.size() < 2 * files_.size() + 2) spare_.push_back(std::move(band));
}

template <class T>
const ProductBands::Band& ProductBands::band__(ProductFile& file, FileBands& held, int y) {
  // Rows count from 1: with 64 rows, y = 130 gives band 2, rows 129 … 192, cut at the image's last
  // row.
  const int index = (y - 1) / bandRows_;
  auto at = std::lower_bound(held.bands.begin(), held.bands.end(), index,
                             [](const Band& b, int i) { return b.index < i; });
  if (at != held.bands.end() && at->index == index) return *at;
  // The whole rows of the band, read as one block of the file.
  const int width = file.header().getNaxis(1), height = file.header().getNaxis(2);
  const int first = index * bandRows_ + 1, last = std::min(height, first + bandRows_ - 1);
  std::vector<PixelRun> rows;
  for (int r = first; r <= last; ++r) rows.push_back({1, r, width});
  const std::size_t bytes = static_cast<std::size_t>(last - first + 1) * width * sizeof(T);
  Band band{index, bytes, storage__(bytes)};
  file.readRuns<T>(rows, reinterpret_cast<T*>(band.values.get()));
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  ++bandsRead_;
  return *held.bands.insert(at, std::move(band));
}

template <class T>
bool ProductBands::readRuns(ProductFile& file, const std::vector<PixelRun>& runs, T* out) {
  const orv::FitsHeader& header = file.header();
  if (header.getNaxis() != 2) return false;
  const long width = header.getNaxis(1), height = header.getNaxis(2);
  for (const PixelRun& r : runs)
    if (r.count < 1 || r.x < 1 || r.x + (r.count - 1L) > width || r.y < firstRow_ || r.y > height)
      return false;
  auto found = files_.find(&file);
  if (found == files_.end()) found = files_.emplace(&file, FileBands{std::type_index(typeid(T)), {}}).first;
  FileBands& held = found->second;
  // A file's bands hold the type of its first read, and a read of it as another type is refused.
  if (held.type != std::type_index(typeid(T))) return false;
  for (const PixelRun& r : runs) {
    const Band& band = band__<T>(file, held, r.y);
    const T* row = reinterpret_cast<const T*>(band.values.get()) +
                   static_cast<std::size_t>(r.y - 1 - band.index * bandRows_) * width;
    std::memcpy(out, row + (r.x - 1), static_cast<std::size_t>(r.count) * sizeof(T));
    out += r.count;
  }
  return true;
}

template bool ProductBands::readRuns<float>(ProductFile&, const std::vector<PixelRun>&, float*);
template bool ProductBands::readRuns<short>(ProductFile&, const std::vector<PixelRun>&, short*);

}  // namespace dia_products
