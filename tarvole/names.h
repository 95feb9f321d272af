// File names derived from an image name.
#ifndef TARVOLE_NAMES_H
#define TARVOLE_NAMES_H

#include <string>

// `prefix` put in front of the file name part of `name` (after its last '/'); the extension
// stays. newname("dir/img.fits", "b") is "dir/bimg.fits".
std::string newname(std::string name, std::string prefix);

// The error image that -e reads beside an image or the reference: "e." before its name.
std::string error_image_name(const std::string& image);

// The files a run writes for one image with the output prefix of -p, beside the image: the
// calibrated image and its error image, and the masked image and its error image of verbosity
// above 2, named after the calibrated image.
struct ImageOutputNames {
  std::string output;       // prefix before the image's name
  std::string error;        // "e." and prefix before it
  std::string masked;       // "ima_new-" before the output's name
  std::string maskedError;  // "e.ima_new-" before the output's name
};
ImageOutputNames image_output_names(const std::string& image, const std::string& prefix);

// The masked reference and its error image, written in the working directory at verbosity
// above 2.
inline constexpr const char* masked_reference_name = "ref_new.fits";
inline constexpr const char* masked_reference_error_name = "e.ref_new.fits";

#endif
