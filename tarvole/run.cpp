// The run of the sky program: options, reference, then every image in turn through masking, the
// chosen fitting method and the result stage.
#include "tarvole/run.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <list>
#include <new>
#include <optional>
#include <string>

#include "orv/fits/fits_image.h"
#include "tarvole/dia_product_check.h"
#include "tarvole/masking.h"
#include "tarvole/method_choice.h"
#include "tarvole/names.h"
#include "tarvole/new_image.h"
#include "tarvole/options.h"
#include "tarvole/output_check.h"
#include "tarvole/result_stage.h"
#include "tarvole/star_table.h"
#include "util/directory_part.h"
#include "util/out_of_memory.h"
#include "util/output_clash.h"

namespace {

bool same_extent(const Image& a, const Image& b) {
  return a.first(1) == b.first(1) && a.last(1) == b.last(1) && a.first(2) == b.first(2) &&
         a.last(2) == b.last(2);
}

std::string extent_text(const Image& a) {
  return std::to_string(a.length(1)) + " x " + std::to_string(a.length(2));
}

// A copy with the blank value replaced by 0, for the masked images written at high verbosity.
void write_with_blanks_as_zero(const std::string& name, const Image& a, float blank) {
  Image copy(a.getShape());
  copy = a;
  for (float* p = copy.firstElement(); p != copy.firstElement() + copy.numElements(); ++p)
    if (*p == blank) *p = 0.0f;
  orv::writeFitsImage(name, copy);
}

// Every file the run will write (the configuration file, images, error images, diagnostic images
// and reference products) against every file it reads and every reference product of the
// method's step, and each where it can be made; then the reference products of an earlier
// reference step that the fits will read, held open in `products` for the run.
std::string check_planned_files(const Pliste& P, const std::list<std::string>& files,
                                CheckedDiaProducts& products) {
  Pliste planned = P;
  planned.refdir = util::directoryPart(files.front());
  const std::list<std::string> images(std::next(files.begin()), files.end());
  const MethodRow& method = choose_method(planned);
  std::vector<std::string> outputs = planned_outputs(planned, images, method);
  std::vector<std::string> inputs = run_inputs(planned, files.front(), images);
  if (!P.write_config_file.empty()) outputs.insert(outputs.begin(), P.write_config_file);
  if (!P.read_config_file.empty()) inputs.push_back(P.read_config_file);
  std::string clash = find_output_clash(inputs, outputs);
  if (clash.empty()) clash = find_product_clash(planned, method, outputs);
  if (!clash.empty()) return clash;
  const std::string unwritable = util::findUnwritableOutput(outputs);
  if (!unwritable.empty()) return unwritable;
  const auto step = run_products(method, planned);
  return step ? dia_product_problem(*step, planned, files.front(), products) : "";
}

// A fit whose coefficients, errors or zero-point offset are not finite determined nothing: it
// fails like a singular one. The absorption must be positive for the zero-point offset.
void check_fit_values(const Coefficients& c, const Pliste& P, RunState& state) {
  for (int i = 1; i <= 6; ++i)
    if (!std::isfinite(c(i))) return fail_fit(state, "coefficient " + std::to_string(i) + " is not finite");
  const bool skyErrorExpected = !state.sky_error_undefined;
  if (!std::isfinite(P.abserr) || (skyErrorExpected && !std::isfinite(P.skyerr)))
    return fail_fit(state, "fit errors are not finite");
  if (!(c(1) > 0.0)) fail_fit(state, "absorption " + std::to_string(c(1)) + " is not positive");
}

// What every image of a run is calibrated against: the reference with its error image, their
// masked copies, and the stars of the star table (one position 0 without a table).
struct RunReference {
  std::string name;
  Image R, eR, MR, MeR;
  orv::MArray<double, 1> starX = orv::MArray<double, 1>(1), starY = orv::MArray<double, 1>(1);
};

// An image and its error image, read; false, after a line that it is skipped, when either's
// extent is not the reference's.
bool read_image(const std::string& name, const Image& R, const Pliste& P, orv::FitsIn& in, Image& I,
                Image& eI) {
  in >> I;
  const std::string ename = error_image_name(name);
  std::cout << ename << std::endl;
  if (!same_extent(I, R)) {
    std::cerr << "image " << name << " has the extent " << extent_text(I) << ", the reference "
              << extent_text(R) << ": skipped" << std::endl;
    return false;
  }
  if (P.error) {
    eI = Image();
    eI.makeReference(orv::readFitsImage<float>(ename, false, true));
    if (!same_extent(eI, I)) {
      std::cerr << "error image " << ename << " has the extent " << extent_text(eI) << ", the image "
                << extent_text(I) << ": skipped" << std::endl;
      return false;
    }
  } else {
    eI.makeReference(error_from_values(I));
  }
  return true;
}

// The failed fit of an image, on the error stream: its cause, and every earlier output of this
// run's names, which stays (the program never destroys a file it could not replace) but must not
// pass for this run's result.
void report_failed_fit(const std::string& name, const Pliste& P, const RunState& state) {
  std::cerr << name << ": " << state.fail_cause << ", no output written";
  for (const std::string& earlier : {P.outname, P.errname})
    if ((earlier == P.outname || P.error) && std::filesystem::exists(earlier))
      std::cerr << "; " << earlier << " is an earlier file, not this run's result";
  std::cerr << std::endl;
}

// One image: read, mask, fit, write. Returns false when the image failed (skipped for its extent,
// a failed fit, a card left out); a failed fit writes nothing.
bool run_image(const std::string& name, const RunReference& ref, const MethodRow& method, Pliste& P,
               RunState& state) {
  std::cout << name << std::endl;
  orv::FitsIn in(name, false, true);
  Image I, eI;
  if (!read_image(name, ref.R, P, in, I, eI)) return false;
  const ImageOutputNames own = image_output_names(name, P.prefix);
  P.outname = own.output;
  P.errname = own.error;

  Image MI, MeI;
  mask_bad_pixels(I, eI, MI, MeI, P.blank);
  if (P.verbose > 2) {
    write_with_blanks_as_zero(own.masked, MI, P.blank);
    write_with_blanks_as_zero(own.maskedError, MeI, P.blank);
  }

  orv::MArray<double, 1> c(6);
  Image A = new_image_like(I), S = new_image_like(I);
  A = P.blank;
  S = P.blank;
  P.abserr = 0.0;
  P.skyerr = 0.0;
  state.startFit();
  if (method.announcement != nullptr) std::cout << method.announcement << std::endl;
  FitArguments args{ref.MR, ref.MeR, MI, MeI, A, S, ref.starX, ref.starY, c, P, state};
  method.call(args);
  if (!state.fit_failed) check_fit_values(c, P, state);
  if (state.fit_failed) {
    report_failed_fit(name, P, state);
    return false;
  }
  return result_stage(ref.R, ref.eR, I, eI, ref.MR, MI, A, S, c, ref.name, name, in, P);
}

// The reference and its error image, read: the error image of -e, of the reference's extent, or
// the one the products were checked with. The run's exit status when it ends here: a reference
// or error image replaced since the products were checked.
std::optional<int> read_reference(RunReference& ref, const Pliste& P, CheckedDiaProducts& products) {
  std::cout << ref.name << std::endl;
  // Its values were checked against the reference before the options wrote anything.
  ref.R = orv::readFitsImage<float>(ref.name, false, false);
  if (P.error) {
    const std::string ename = error_image_name(ref.name);
    std::cout << ename << std::endl;
    ref.eR.makeReference(orv::readFitsImage<float>(ename, false, false));
    if (!same_extent(ref.eR, ref.R)) {
      std::cerr << "error image " << ename << " has the extent " << extent_text(ref.eR) << ", the reference "
                << extent_text(ref.R) << std::endl;
      return 1;
    }
  } else {
    ref.eR.makeReference(derived_reference_error(products, ref.R));
  }
  const std::string changed = dia_reference_changed(products, ref.name, ref.R, ref.eR, P);
  // The run holds R and eR from here on; the checked copies go.
  products.reference.makeReference(Image());
  products.reference_error.makeReference(Image());
  if (!changed.empty()) {
    std::cerr << changed << std::endl;
    return 1;
  }
  return std::nullopt;
}

// The centre and the reference's directory into P, the centre printed, with a warning when it
// lies outside the reference.
void place_centre(const RunReference& ref, Pliste& P) {
  P.cx = P.galcenter[0];
  P.cy = P.galcenter[1];
  P.refdir = util::directoryPart(ref.name);
  std::cout << "center: " << P.cx << " " << P.cy << std::endl;
  if (P.cx < ref.R.first(1) || P.cx > ref.R.last(1) || P.cy < ref.R.first(2) || P.cy > ref.R.last(2))
    std::cerr << "warning: the center " << P.cx << " " << P.cy << " lies outside the reference " << ref.name
              << " (" << extent_text(ref.R) << ")" << std::endl;
}

// The star table of difference imaging of stars; the run's exit status when it ends without one.
// The method announces itself before the table is read.
std::optional<int> read_stars(RunReference& ref, const MethodRow& method, const Pliste& P) {
  ref.starX = 0.0;
  ref.starY = 0.0;
  if (!reads_star_table(method, P)) return std::nullopt;
  if (method.announcement != nullptr) std::cout << method.announcement << std::endl;
  if (P.inputtab.empty()) {
    std::cout << "missing table for DIA" << std::endl;
    return 255;
  }
  std::cout << P.inputtab << std::endl;
  read_star_table(P.inputtab, ref.starX, ref.starY);
  return std::nullopt;
}

// The reference step of the difference-imaging method that will run, when --ref asks for one;
// both steps write the same product names, so only that one runs. False when it failed.
bool run_reference_step(const RunReference& ref, const MethodRow& method, const Pliste& P, RunState& state) {
  if (!P.ref || !method.differenceImaging) return true;
  const auto step = reference_step(method, P);
  if (!step) {
    std::cout << " note: " << method.name << " uses no difference-imaging reference step" << std::endl;
    return true;
  }
  return run_dia_reference_step(*step, ref.name, ref.R, ref.eR, P, state);
}

// The masked reference and its error image, written at verbosity above 2.
void mask_reference(RunReference& ref, const Pliste& P) {
  mask_bad_pixels(ref.R, ref.eR, ref.MR, ref.MeR, P.blank);
  if (P.verbose > 2) {
    write_with_blanks_as_zero(masked_reference_name, ref.MR, P.blank);
    write_with_blanks_as_zero(masked_reference_error_name, ref.MeR, P.blank);
  }
}

int run(Pliste& P, const std::list<std::string>& files, CheckedDiaProducts& products) {
  RunReference ref;
  ref.name = files.front();
  const std::list<std::string> images(std::next(files.begin()), files.end());
  const MethodRow& method = choose_method(P);
  // A lone file name is most often an image whose name an option took as its value
  // ("-p ref.fits img.fits"): say that nothing will be calibrated. A reference step alone is work.
  if (images.empty() && !(P.ref && method.differenceImaging)) std::cerr << "no image given" << std::endl;

  // Memory that runs out is said so, naming the image worked on.
  const std::string onReference = "working on the reference '" + ref.name + "'";
  if (const auto status =
          util::sayingMemoryRanOut(onReference, [&] { return read_reference(ref, P, products); }))
    return *status;
  RunState state;
  state.reference_products = products.files;
  place_centre(ref, P);
  if (const auto status = read_stars(ref, method, P)) return *status;
  // Every planned file was checked before the options wrote anything.
  if (!util::sayingMemoryRanOut(onReference, [&] { return run_reference_step(ref, method, P, state); }))
    return 1;
  util::sayingMemoryRanOut(onReference, [&] { mask_reference(ref, P); });

  bool all_succeeded = true;
  for (const std::string& name : images) {
    const auto image = [&] { return run_image(name, ref, method, P, state); };
    if (!util::sayingMemoryRanOut("working on image '" + name + "'", image)) all_succeeded = false;
    // Every image, written, skipped or failed, leaves standard output as the result stage of a
    // written one does, in fixed notation: the next image prints alike whatever became of this one.
    std::cout << std::fixed;
  }
  return all_succeeded ? 0 : 1;
}

}  // namespace

int tarvole_main(int argc, char** argv) {
  try {
    Pliste P;
    std::list<std::string> files;
    CheckedDiaProducts products;
    const auto check = [&products](const Pliste& planned, const std::list<std::string>& arguments) {
      const std::string checking = arguments.empty()
                                       ? "checking the run's files"
                                       : "checking the run's files against '" + arguments.front() + "'";
      return util::sayingMemoryRanOut(checking,
                                      [&] { return check_planned_files(planned, arguments, products); });
    };
    const int status = read_run_options(argc, argv, P, files, check);
    if (status >= 0) return status;
    P.blank = blank_value;
    if (files.empty()) {
      std::cerr << std::endl << "please use fits files" << std::endl << std::endl;
      return 255;
    }
    return run(P, files, products);
  } catch (const std::bad_alloc&) {
    report_caught_exception("memory ran out");  // before any image, or between them
    return 1;
  } catch (const std::exception& ex) {
    report_caught_exception(ex.what());
    return 1;
  } catch (...) {
    report_caught_exception("unknown failure");
    return 1;
  }
}
