// The check of the reference products that the fits of a difference-imaging run read.
#include "tarvole/dia_product_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <system_error>

#include "dia/products.h"
#include "orv/fits/fits_image.h"
#include "tarvole/dia_engine.h"
#include "tarvole/masking.h"
#include "tarvole/method_choice.h"
#include "tarvole/names.h"
#include "util/open_files.h"

namespace {

std::string extent(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// What a product must record for this run, with the words that describe this run's settings
// in a message.
struct WantedOrigin {
  dia::ProductOrigin origin;  // its set empty: any one run of the step, the same for all
  std::string reference_name;
  ReferenceStep step;
  std::string mask_text;      // this run's mask file of the step
  std::string error_text;     // this run's error image of the reference
  std::string error_derived;  // checksum of the errors from the square root of the reference
};

// How a product made with the error image of checksum `recorded` was made.
std::string error_made(const std::string& recorded, const WantedOrigin& w) {
  if (recorded == dia::noneRecorded) return "without an error image";
  if (recorded == w.error_derived) return "without -e (errors from the square root of the reference)";
  return "with -e (an error image of checksum " + recorded + ")";
}

// The words for the first field in which the origin a product records differs from the one this
// run wants, as the rest of a sentence that begins with the product's name.
std::string origin_difference(dia::OriginField field, const dia::ProductOrigin& origin, const WantedOrigin& w,
                              const Pliste& P) {
  const dia::ProductOrigin& wanted = w.origin;
  switch (field) {
    case dia::OriginField::reference:
      return " was made from another reference (" + extent(origin.referenceWidth, origin.referenceHeight) +
             " pixels, checksum " + origin.referenceChecksum + ") than " + w.reference_name + " (" +
             extent(wanted.referenceWidth, wanted.referenceHeight) + " pixels, checksum " +
             wanted.referenceChecksum + ")";
    case dia::OriginField::step:
      return " was made by the reference step for " + reference_step_purpose(origin.step, P) +
             ", this run does " + w.step.purpose;
    case dia::OriginField::backgroundOrder:
      return " was made with --ordsky " + std::to_string(origin.backgroundOrder) +
             ", this run has --ordsky " + std::to_string(wanted.backgroundOrder) +
             " (a run reads the products with the --ordsky of the step)";
    case dia::OriginField::kernel:
      return " was made with another kernel (" + origin.kernel + ", this run's: " + wanted.kernel + ")";
    case dia::OriginField::fitArea:
      return " was made over the fit area " + origin.fitArea + ", this run's " + w.step.area_text +
             " gives the fit area " + wanted.fitArea;
    case dia::OriginField::mask:
      return " was made " +
             (origin.maskChecksum == dia::noneRecorded
                  ? std::string("without --varmask")
                  : "with a --varmask of checksum " + origin.maskChecksum) +
             ", this run has " + w.mask_text;
    case dia::OriginField::errorImage:
      return " was made " + error_made(origin.errorChecksum, w) + ", this run has " + w.error_text;
    case dia::OriginField::set:
      break;
  }
  return " was replaced by another run of the reference step (" + origin.set + ") before this run's step (" +
         wanted.set + ") was done with it";
}

// What does not match in one product, as the rest of a sentence that begins with its name; empty
// when it is of the reference's extent and made for this run. `set` is the run of the step that
// the products checked before belong to (empty before the first, unless the run wants its own
// step's), `first` the first of them; a product of the first sets it.
std::string product_mismatch(const dia::ProductFile& file, const WantedOrigin& w, const Pliste& P,
                             std::string& set, std::string& first) {
  const orv::FitsHeader& header = file.header();
  const dia::ProductOrigin& wanted = w.origin;
  if (header.getNaxis() != 2) return " is not a two-dimensional image";
  if (header.getNaxis(1) != wanted.referenceWidth || header.getNaxis(2) != wanted.referenceHeight)
    return " has " + extent(header.getNaxis(1), header.getNaxis(2)) + " pixels, the reference " +
           w.reference_name + " " + extent(wanted.referenceWidth, wanted.referenceHeight);
  if (!file.holdsData()) return " is shorter than its header says";
  const auto origin = dia::readOriginCards(header);
  if (!origin) {
    const std::string missing = dia::missingOriginCard(header);
    if (missing == "DIASET")
      return " does not carry the cards of the reference step (such as DIASET): the step did not write it";
    return " belongs to a set made by an older version of the reference step (it carries DIASET but not " +
           missing + "), which this version cannot check";
  }
  if (const auto field = dia::firstOriginDifference(*origin, wanted))
    return origin_difference(*field, *origin, w, P);
  if (set.empty()) {
    set = origin->set;
    first = file.name();
  } else if (origin->set != set) {
    return " and " + first + " were made by two runs of the reference step (" + origin->set + ", " + set +
           "): the products are a mix of two sets";
  }
  return "";
}

// The descriptors a run opens beside the reference products, which it holds from their check to
// its end: its images, error images and outputs are read and written one file at a time.
constexpr long files_beside_products = 1;

// Why the run cannot hold `products` more reference products open, with the descriptors it holds
// now, and open its other files beside them: the limit of open files it needs and the limit it
// has. Empty when the limit allows it.
std::string descriptor_shortage(std::size_t products, std::size_t all_products) {
  const long needed = util::openFileLimitFor(static_cast<long>(products) + files_beside_products);
  const long limit = util::openFileLimit();
  if (needed <= limit) return "";
  return "the run holds its " + std::to_string(all_products) + " reference products open at once and needs " +
         std::to_string(needed) + " file descriptors, more than the limit of " + std::to_string(limit) +
         " open files (ulimit -n)";
}

// Opens every product that the fits of the step read and checks it against `wanted`: the first
// problem as a message, or none with the open files in `files`. A product the system fails to
// open or read is not the step's fault: its message names the file and the system's reason, and
// running out of descriptors gives the limit the run needs.
std::string open_products(const WantedOrigin& wanted, const Pliste& P,
                          std::shared_ptr<dia::ProductSet>& files) {
  std::vector<std::unique_ptr<dia::ProductFile>> opened;
  std::string set, first;
  const std::vector<std::string> names = dia_fit_products(wanted.step, P);
  for (const std::string& name : names) {
    std::string mismatch;
    std::error_code error;
    if (!std::filesystem::exists(name, error)) {
      mismatch = " is missing (the reference step makes it)";
    } else {
      try {
        opened.push_back(std::make_unique<dia::ProductFile>(name));
        mismatch = product_mismatch(*opened.back(), wanted, P, set, first);
      } catch (const dia::ProductReadError& e) {
        const std::string shortage =
            e.error() == EMFILE ? descriptor_shortage(names.size() - opened.size(), names.size()) : "";
        return shortage.empty() ? "reference product " + name + " " + e.failure() : shortage;
      } catch (const std::bad_alloc&) {
        throw;  // memory ran out: nothing wrong with the product
      } catch (const std::exception& e) {
        mismatch = " cannot be read (" + std::string(e.what()) + ")";
      }
    }
    if (!mismatch.empty())
      return "reference product " + name + mismatch + "; run the reference step again (--ref)";
  }
  files = std::make_shared<dia::ProductSet>(P.refdir, dia_engine_layout(wanted.step.bg_order), true,
                                            std::move(opened));
  return "";
}

// What the products must record for a run under P that reads them, made from R and eR, with
// its mask file `mask` (empty for none).
WantedOrigin wanted_origin(const ReferenceStep& step, const Pliste& P, const std::string& reference_name,
                           const Image& R, const Image& eR, const orv::MArray<short, 2>& mask) {
  util::Region area = step.area;
  WantedOrigin w{
      reference_step_engine(step, P)->product_origin(R, eR, area, mask), reference_name, step, "", "", ""};
  w.mask_text = step.varmask.empty()
                    ? "no --varmask"
                    : "--varmask " + step.varmask + " (checksum " + w.origin.maskChecksum + ")";
  // Without -e the run's error image is that one.
  w.error_derived = P.error ? dia::pixelChecksum(error_from_values(R)) : w.origin.errorChecksum;
  w.error_text =
      P.error ? "-e (" + error_image_name(reference_name) + ", checksum " + w.origin.errorChecksum + ")"
              : "no -e (errors from the square root of the reference)";
  return w;
}

}  // namespace

bool run_dia_reference_step(const ReferenceStep& step, const std::string& reference_name, const Image& R,
                            const Image& eR, const Pliste& P, RunState& state) {
  const auto made = make_dia_reference_products(step, R, eR, P);
  if (!made) return false;
  // The fits read the products that this step made, opened now: a step run meanwhile in the
  // same directory may have replaced some already, but none can after this. Every setting is
  // the step's own; its products differ from another step's by the identifier alone.
  const WantedOrigin own{*made, reference_name, step, "", "", ""};
  const std::string problem = open_products(own, P, state.reference_products);
  if (!problem.empty()) {
    std::cerr << problem << std::endl;
    return false;
  }
  return true;
}

std::string dia_product_problem(const ReferenceStep& step, const Pliste& P, const std::string& reference_name,
                                CheckedDiaProducts& checked) {
  checked = CheckedDiaProducts();
  // Difference imaging of stars without a star table ends before its first fit.
  if (step.reads_star_table && P.inputtab.empty()) return "";
  // The fits hold every product they read open, those of a reference step in this run as well:
  // a limit of open files too low for them is told before the step and before any output.
  const std::size_t products = dia_fit_products(step, P).size();
  const std::string shortage = descriptor_shortage(products, products);
  if (!shortage.empty()) return shortage;
  // A reference step in this run makes the products anew.
  if (P.ref) return "";
  const Image R = orv::readFitsImage<float>(reference_name, true, false);
  Image eR;
  if (P.error) {
    eR.makeReference(orv::readFitsImage<float>(error_image_name(reference_name), true, false));
    if (eR.length(1) != R.length(1) || eR.length(2) != R.length(2)) return "";
  } else {
    eR.makeReference(error_from_values(R));
  }
  const std::string& varmask = step.varmask;
  orv::MArray<short, 2> mask;
  if (!varmask.empty()) {
    try {
      mask.makeReference(orv::readFitsImage<short>(varmask, true, false));
    } catch (const std::exception& e) {
      return "the --varmask file " + varmask + " cannot be read (" + e.what() +
             "); the reference products record the mask file of their step";
    }
  }
  const WantedOrigin wanted = wanted_origin(step, P, reference_name, R, eR, mask);
  const std::string problem = open_products(wanted, P, checked.files);
  if (!problem.empty()) return problem;
  checked.reference_checksum = wanted.origin.referenceChecksum;
  checked.error_checksum = wanted.origin.errorChecksum;
  checked.reference.makeReference(R);
  checked.reference_error.makeReference(eR);
  checked.error_derived = !P.error;
  return "";
}

namespace {

// Whether a and b have the same extent, index bases and pixel bits.
bool same_bits(const Image& a, const Image& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  for (int d = 1; d <= 2; ++d)
    if (a.first(d) != b.first(d) || a.length(d) != b.length(d)) return false;
  for (int y = a.first(2); y <= a.last(2); ++y) {
    if (a.stride(1) == 1 && b.stride(1) == 1) {
      if (std::memcmp(&a(a.first(1), y), &b(b.first(1), y),
                      sizeof(float) * static_cast<std::size_t>(a.length(1))) != 0)
        return false;
      continue;
    }
    for (int x = a.first(1); x <= a.last(1); ++x)
      if (std::memcmp(&a(x, y), &b(x, y), sizeof(float)) != 0) return false;
  }
  return true;
}

}  // namespace

Image derived_reference_error(const CheckedDiaProducts& checked, const Image& R) {
  if (checked.error_derived && same_bits(R, checked.reference)) return checked.reference_error;
  return error_from_values(R);
}

std::string dia_reference_changed(const CheckedDiaProducts& checked, const std::string& reference_name,
                                  const Image& R, const Image& eR, const Pliste& P) {
  if (!checked.files) return "";
  // The same bits as the checked images have their checksums (the error image's, when one was
  // recorded for it); only others are summed again.
  const bool same_error =
      checked.error_checksum != dia::noneRecorded && same_bits(eR, checked.reference_error);
  std::string changed;
  if (!same_bits(R, checked.reference) && dia::pixelChecksum(R) != checked.reference_checksum)
    changed = "the reference " + reference_name;
  else if (!same_error && dia::pixelChecksum(eR) != checked.error_checksum)
    changed =
        P.error ? "the error image " + error_image_name(reference_name) : "the reference " + reference_name;
  if (changed.empty()) return "";
  return changed + " changed after its reference products were checked; run the reference step again (--ref)";
}
