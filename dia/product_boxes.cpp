#include "dia/product_boxes.h"

#include "orv/fits/fits_exception.h"

namespace dia_products {

ProductBoxes::ProductBoxes(std::vector<std::unique_ptr<ProductFile>> files) : closed_(true) {
  for (auto& file : files) {
    const std::string name = file->name();
    files_.emplace(name, std::move(file));
  }
}

ProductFile& ProductBoxes::file__(const std::string& name) {
  auto found = files_.find(name);
  if (found != files_.end()) return *found->second;
  if (closed_)
    throw orv::FitsException("file '" + name + "' is not one of the reference products opened for this run");
  return *files_.emplace(name, std::make_unique<ProductFile>(name)).first->second;
}

template <class T>
orv::MArray<T, 2> ProductBoxes::read(const std::string& file, int x0, int x1, int y0, int y1) {
  return file__(file).read<T>(x0, x1, y0, y1);
}

void ProductBoxes::checkBox(const std::string& file, int x0, int x1, int y0, int y1) {
  file__(file).checkBox(x0, x1, y0, y1);
}

template <class T>
void ProductBoxes::readRuns(const std::string& file, const std::vector<PixelRun>& runs, T* out) {
  file__(file).readRuns<T>(runs, out);
}

template void ProductBoxes::readRuns<float>(const std::string&, const std::vector<PixelRun>&, float*);
template void ProductBoxes::readRuns<short>(const std::string&, const std::vector<PixelRun>&, short*);
template orv::MArray<float, 2> ProductBoxes::read<float>(const std::string&, int, int, int, int);
template orv::MArray<short, 2> ProductBoxes::read<short>(const std::string&, int, int, int, int);

}  // namespace dia_products
