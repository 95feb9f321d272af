// File names derived from an image name, by the suite's rule for derived files.
#include "tarvole/names.h"

#include <utility>

#include "util/derived_name.h"

std::string newname(std::string name, std::string prefix) {
  return util::derivedName(std::move(name), prefix);
}

std::string error_image_name(const std::string& image) { return newname(image, "e."); }

ImageOutputNames image_output_names(const std::string& image, const std::string& prefix) {
  ImageOutputNames names;
  names.output = newname(image, prefix);
  names.error = newname(image, "e." + prefix);
  names.masked = newname(names.output, "ima_new-");
  names.maskedError = newname(names.output, "e.ima_new-");
  return names;
}
