// Names of the reference product files of difference imaging. Each name follows the reference
// path unchanged; the engine writes and reads these files, and a program checks its outputs
// against the same list.
#ifndef DIA_PRODUCTS_NAMES_H
#define DIA_PRODUCTS_NAMES_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dia/parameter_layout.h"

namespace dia_detail {

inline constexpr const char* modifiedReference = "image_r.fits";
inline constexpr const char* referenceVariance = "e2.image_r.fits";
inline constexpr const char* calcMask = "rmask_calc.fits";
inline constexpr const char* convMask = "rmask_conv.fits";
inline constexpr const char* varianceConvMask = "e.rmask_conv.fits";

// refpath followed by the pattern formatted with the numbers alone: refpath never passes
// through a format string.
inline std::string productName(const std::string& refpath, const char* pattern, int a, int b = 0) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, a, b);
  return refpath + name;
}

// The background term x^i·y^j.
inline std::string backgroundTermName(const std::string& refpath, int i, int j) {
  return productName(refpath, "bb%2.2i%2.2i.fits", i, j);
}
// The basis image of kernel parameter nbg + q, and its variance.
inline std::string basisImageName(const std::string& refpath, int q) {
  return productName(refpath, "cc%4.4i.fits", q);
}
inline std::string basisVarianceName(const std::string& refpath, int q) {
  return productName(refpath, "e2.cc%4.4i.fits", q);
}

// The two files of a kernel parameter: its basis image and that image's variance. A background
// term has its image only.
enum class ParameterFile { image, variance };

// The file that holds parameter p (1 … nbg + kernel parameters) of a layout whose background
// terms are these: term p for p ≤ nbg, else the basis image of kernel parameter p − nbg or, for
// ParameterFile::variance, its variance.
inline std::string parameterFile(const std::string& refpath,
                                 const std::vector<dia_detail::BackgroundTerm>& background, int p,
                                 ParameterFile file = ParameterFile::image) {
  const int nbg = static_cast<int>(background.size());
  if (p <= nbg) return backgroundTermName(refpath, background[p - 1].i, background[p - 1].j);
  return file == ParameterFile::image ? basisImageName(refpath, p - nbg)
                                      : basisVarianceName(refpath, p - nbg);
}

// The basis products of a reference step, in the order it makes them: the background terms, then
// each kernel parameter's basis image followed, with variances, by its variance.
inline std::vector<std::string> basisProducts(const std::string& refpath,
                                              const std::vector<dia_detail::BackgroundTerm>& background,
                                              int kernelParameters, bool withVariances) {
  const int nbg = static_cast<int>(background.size());
  std::vector<std::string> names;
  for (int p = 1; p <= nbg + kernelParameters; ++p) {
    names.push_back(parameterFile(refpath, background, p));
    if (p > nbg && withVariances)
      names.push_back(parameterFile(refpath, background, p, ParameterFile::variance));
  }
  return names;
}

// Every file of a reference step with the background terms and kernelParameters kernel
// parameters written to files: the modified reference, its variance and the three masks, then
// the basis products with their variances.
inline std::vector<std::string> referenceProducts(const std::string& refpath,
                                                  const std::vector<dia_detail::BackgroundTerm>& background,
                                                  int kernelParameters) {
  std::vector<std::string> names;
  for (const char* name : {modifiedReference, referenceVariance, calcMask, convMask, varianceConvMask})
    names.push_back(refpath + name);
  for (std::string& name : basisProducts(refpath, background, kernelParameters, true))
    names.push_back(std::move(name));
  return names;
}

// The files a kernel fit reads (calc_kern with the basis images on disk): the calculation mask,
// the reference variance when the fit weighs by it, the background terms and each kernel
// parameter's basis image.
inline std::vector<std::string> fitProducts(const std::string& refpath,
                                            const std::vector<dia_detail::BackgroundTerm>& background,
                                            int kernelParameters, bool weighedByVariance) {
  std::vector<std::string> names{refpath + calcMask};
  if (weighedByVariance) names.push_back(refpath + referenceVariance);
  for (int p = 1; p <= static_cast<int>(background.size()) + kernelParameters; ++p)
    names.push_back(parameterFile(refpath, background, p));
  return names;
}

// Both lists for the settings of a layout: no engine needs to be built to learn them.
inline std::vector<std::string> referenceProducts(const std::string& refpath,
                                                  const dia_detail::ParameterLayout& layout) {
  return referenceProducts(refpath, layout.background(), layout.kernelCount());
}
inline std::vector<std::string> fitProducts(const std::string& refpath,
                                            const dia_detail::ParameterLayout& layout,
                                            bool weighedByVariance) {
  return fitProducts(refpath, layout.background(), layout.kernelCount(), weighedByVariance);
}

// Both lists for background order bgOrder (terms i outer) and kernelParameters kernel parameters.
inline std::vector<std::string> referenceProducts(const std::string& refpath, int bgOrder,
                                                  int kernelParameters) {
  return referenceProducts(refpath, dia_detail::backgroundTerms(bgOrder), kernelParameters);
}
inline std::vector<std::string> fitProducts(const std::string& refpath, int bgOrder, int kernelParameters,
                                            bool weighedByVariance) {
  return fitProducts(refpath, dia_detail::backgroundTerms(bgOrder), kernelParameters, weighedByVariance);
}

}  // namespace dia_detail

#endif
