#include "dia/products/bands.h"

#include <algorithm>
#include <cstring>

namespace dia_detail {

ProductBands::ProductBands(int bandRows) : bandRows_(std::max(1, bandRows)) {}

void ProductBands::planBoxes(std::vector<SweepBox> boxes) {
  planned_ = true;
  plan_ = std::move(boxes);
  columns_.clear();
}

namespace {

// Columns closer than this are held as one span: a run more costs more than converting them.
constexpr int kSpanGap = 64;

}  // namespace

const ProductBands::Columns& ProductBands::columns__(int index, int width) {
  const long key = static_cast<long>(index) * (1L << 32) + width;
  auto found = columns_.find(key);
  if (found != columns_.end()) return found->second;
  const int first = index * bandRows_ + 1, last = first + bandRows_ - 1;
  Columns columns;
  if (!planned_) {
    columns.firstRow = first;
    columns.lastRow = last;
    columns.spans.push_back({1, width, 0});
  } else {
    // The rows from the first box row in the band to the last, and the boxes' columns.
    std::vector<Span> spans;
    columns.firstRow = last + 1;
    columns.lastRow = first - 1;
    for (const SweepBox& b : plan_)
      if (b.y0 <= last && b.y1 >= first && b.y0 <= b.y1 && b.x0 <= width && b.x1 >= 1 && b.x0 <= b.x1) {
        spans.push_back({std::max(b.x0, 1), std::min(b.x1, width), 0});
        columns.firstRow = std::min(columns.firstRow, std::max(b.y0, first));
        columns.lastRow = std::max(columns.lastRow, std::min(b.y1, last));
      }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    for (const Span& sp : spans)
      if (!columns.spans.empty() && sp.x0 <= columns.spans.back().x1 + kSpanGap)
        columns.spans.back().x1 = std::max(columns.spans.back().x1, sp.x1);
      else
        columns.spans.push_back(sp);
  }
  for (Span& sp : columns.spans) {
    sp.offset = columns.rowElements;
    columns.rowElements += sp.x1 - sp.x0 + 1;
  }
  return columns_.emplace(key, std::move(columns)).first->second;
}

const ProductBands::Span* ProductBands::spanOf__(const Columns& columns, int x, int y, int count) {
  if (y < columns.firstRow || y > columns.lastRow) return nullptr;
  // The last span that begins at or before x: the spans are in ascending order and apart.
  auto after = std::upper_bound(columns.spans.begin(), columns.spans.end(), x,
                                [](int x, const Span& sp) { return x < sp.x0; });
  if (after == columns.spans.begin()) return nullptr;
  const Span& sp = *(after - 1);
  return x + (count - 1L) <= sp.x1 ? &sp : nullptr;
}

void ProductBands::releaseBefore(int y) {
  firstRow_ = std::max(firstRow_, y);
  for (FileBands& held : files_)
    while (!held.bands.empty() && (held.bands.front().index + 1L) * bandRows_ < firstRow_) {
      held_ -= held.bands.front().bytes;
      held.bands.pop_front();
    }
  // No read asks for the columns of those bands again.
  std::erase_if(columns_,
                [&](const auto& entry) { return ((entry.first >> 32) + 1) * bandRows_ < firstRow_; });
}

template <class T>
const ProductBands::Band& ProductBands::band__(ProductFile& file, FileBands& held, int y) {
  const int index = (y - 1) / bandRows_;
  auto at = std::lower_bound(held.bands.begin(), held.bands.end(), index,
                             [](const Band& b, int i) { return b.index < i; });
  if (at != held.bands.end() && at->index == index) return *at;
  // The columns of the band's rows that it holds, read as runs of the file (one block where they
  // are whole rows) into the band, each row's columns one after the other.
  const int width = file.header().getNaxis(1), height = file.header().getNaxis(2);
  const Columns& columns = columns__(index, width);
  const int first = columns.firstRow, last = std::min(height, columns.lastRow);
  std::vector<PixelRun> runs;
  for (int r = first; r <= last; ++r)
    for (const Span& sp : columns.spans) runs.push_back({sp.x0, r, sp.x1 - sp.x0 + 1});
  // Its own storage, freed when the band is released: bands differ in size with their boxes, and
  // the heap serves later bands from the freed ones without keeping any that no later band fits.
  const std::size_t bytes =
      static_cast<std::size_t>(std::max(0, last - first + 1)) * columns.rowElements * sizeof(T);
  Band band{index, bytes, std::make_unique_for_overwrite<unsigned char[]>(bytes), &columns};
  if (!runs.empty()) file.readRuns<T>(runs, reinterpret_cast<T*>(band.values.get()));
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  ++bandsRead_;
  return *held.bands.insert(at, std::move(band));
}

template <class T>
bool ProductBands::readRuns(int product, ProductFile& file, const std::vector<PixelRun>& runs, T* out) {
  const orv::FitsHeader& header = file.header();
  if (header.getNaxis() != 2) return false;
  const long width = header.getNaxis(1), height = header.getNaxis(2);
  // The span of each run, found before any pixel is read; consecutive runs mostly share a band.
  spans_.clear();
  const Columns* columns = nullptr;
  int columnsIndex = -1;
  for (const PixelRun& r : runs) {
    const Span* span = nullptr;
    if (r.count >= 1 && r.x >= 1 && r.x + (r.count - 1L) <= width && r.y >= firstRow_ && r.y <= height) {
      const int index = (r.y - 1) / bandRows_;
      if (index != columnsIndex) {
        columns = &columns__(index, static_cast<int>(width));
        columnsIndex = index;
      }
      span = spanOf__(*columns, r.x, r.y, r.count);
    }
    if (span == nullptr) {
      ++notServed_;
      return false;
    }
    spans_.push_back(span);
  }
  if (static_cast<std::size_t>(product) >= files_.size())
    files_.resize(static_cast<std::size_t>(product) + 1);
  FileBands& held = files_[static_cast<std::size_t>(product)];
  if (held.type == nullptr) held.type = &typeid(T);
  if (*held.type != typeid(T)) {
    ++notServed_;
    return false;
  }
  // A band read for a run may move the bands held, so only the last one asked for is kept.
  const Band* band = nullptr;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const PixelRun& r = runs[k];
    if (band == nullptr || band->index != (r.y - 1) / bandRows_) band = &band__<T>(file, held, r.y);
    const Span& span = *spans_[k];
    const T* row = reinterpret_cast<const T*>(band->values.get()) +
                   static_cast<std::size_t>(r.y - band->columns->firstRow) * band->columns->rowElements;
    std::memcpy(out, row + span.offset + (r.x - span.x0), static_cast<std::size_t>(r.count) * sizeof(T));
    out += r.count;
  }
  return true;
}

template bool ProductBands::readRuns<float>(int, ProductFile&, const std::vector<PixelRun>&, float*);
template bool ProductBands::readRuns<short>(int, ProductFile&, const std::vector<PixelRun>&, short*);

}  // namespace dia_detail
