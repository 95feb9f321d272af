// PSF files: the fine-grid PSF, the pixel-grid PSF and the shift tables as
// single-precision FITS images, each with its error image under an "e." name.

#include <cstdio>
#include <iostream>

#include "numerics/convert.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/fits_image.h"
#include "psf/korven_lib.h"
#include "psf/psf_steps.h"
#include "util/replacing_file.h"

namespace {

// Directory part (up to and with the last '/', empty without one) and base of a name.
void split_name(const std::string& name, std::string& dir, std::string& base) {
  const std::string::size_type slash = name.rfind('/');
  dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  base = slash == std::string::npos ? name : name.substr(slash + 1);
}

// The error file of a name with "e." put before the base, after the directory.
std::string error_name_after_dir(const std::string& name) {
  std::string dir, base;
  split_name(name, dir, base);
  return dir + "e." + base;
}

// The name that records the oversampling factor: dir + "psf_%4.4i_" + base.
std::string oversampling_name(const std::string& name, int subgrid) {
  std::string dir, base;
  split_name(name, dir, base);
  char tag[32];
  std::snprintf(tag, sizeof tag, "psf_%4.4i_", subgrid);
  return dir + tag + base;
}

// Writes a PSF image to name and its error image to errorName, in single precision. Both names
// are checked first, so that a name that cannot take a file refuses the pair before either file
// is written; a write of the error image that fails anyway says that the PSF image was written
// without it.
template <class A>
void write_pair(const std::string& name, const A& image, const std::string& errorName, const A& error) {
  for (const std::string* file : {&name, &errorName})
    if (const std::string why = util::replacementRefusalReason(*file); !why.empty())
      throw orv::FitsException("cannot open file '" + *file + "' for writing: " + why);
  orv::writeFitsImage(name, image, -32);
  try {
    orv::writeFitsImage(errorName, error, -32);
  } catch (const orv::FitsException& e) {
    throw orv::FitsException(e.message() + "; " + name + " was written without its error image");
  }
}

// Reads an image in single precision and returns it in double, indexed from 1.
orv::MArray<double, 2> read_image(const std::string& name) {
  const orv::MArray<float, 2> image = orv::readFitsImage<float>(name);
  orv::MArray<double, 2> a(image.length(1), image.length(2));
  a = image;
  return a;
}

// A PSF image pair is usable when both are square, of odd width, and equal in size.
bool usable_pair(const orv::MArray<double, 2>& image, const orv::MArray<double, 2>& error) {
  const int w = image.length(1);
  return w > 0 && w % 2 == 1 && image.length(2) == w && error.length(1) == w && error.length(2) == w;
}

// Copies the cells -n..n x -n..n of src into dst (both centred on index 0).
void copy_centre(orv::MArray<double, 2>& dst, const orv::MArray<double, 2>& src, int n) {
  for (int y = -n; y <= n; ++y)
    for (int x = -n; x <= n; ++x) dst(x, y) = src(x, y);
}

}  // namespace

// The error image goes where read_psf looks for it: "e." before the base, after the directory.
void psf::write_psf(std::string name) const { write_pair(name, _psf, error_name_after_dir(name), _epsf); }

// Both images are read before anything changes, so a failed read or a refused file leaves the
// object as it was. The file holds no sizes but its width 2N + 1: N is the object's N for the
// object's S (the one S that the file cannot tell) and R = (N - S/2) / S, which must be whole.
void psf::read_psf(std::string name) {
  orv::MArray<double, 2> image = read_image(name);
  orv::MArray<double, 2> error = read_image(error_name_after_dir(name));
  if (!usable_pair(image, error)) {
    std::cout << "error: wrong psf-size" << std::endl;
    return;
  }
  const int N = image.length(1) / 2, S = _subgrid;
  const long long rest = static_cast<long long>(N) - (S >= 1 ? S / 2 : 0);
  const int R = S >= 1 && rest >= 0 && rest % S == 0 ? static_cast<int>(rest / S) : -1;
  if (!PsfSteps::sizes_ok__(_boxlen, R, S, _interpolation)) {
    std::cout << "error: wrong psf-size" << std::endl
              << "a fine grid of " << image.length(1) << " x " << image.length(1)
              << " cells is no psf of subgrid " << S << std::endl;
    return;
  }
  image.setBase(-N, -N);
  error.setBase(-N, -N);
  _analyt = R;
  _slen = N;
  _psf.makeReference(image);
  _epsf.makeReference(error);
}

void psf::writefits_psf(std::string name) const {
  const std::string file = oversampling_name(name, _subgrid);
  write_pair(file, _psf, error_name_after_dir(file), _epsf);
}

void psf::readfits_psf(std::string name) {
  if (!PsfSteps::check_sizes__(*this, "readfits_psf")) return;
  const std::string file = oversampling_name(name, _subgrid);
  std::cout << " psf = " << file << std::endl;
  orv::MArray<double, 2> image = read_image(file);
  image.setBase(-(image.last(1) / 2), -(image.last(2) / 2));
  image.describeSelf();
  orv::MArray<double, 2> error = read_image(error_name_after_dir(file));
  error.setBase(-(error.last(1) / 2), -(error.last(2) / 2));
  error.describeSelf();
  const int L = image.last(1);
  std::cout << "_slen = " << _slen << std::endl;
  std::cout << "_file_slen = " << L << std::endl;
  if (!usable_pair(image, error)) {
    std::cout << "error: wrong psf-size" << std::endl;
    return;
  }
  // The fine grid keeps its ranges -N..N; it is made when it lacks them.
  const int N = _slen;
  for (orv::MArray<double, 2>* a : {&_psf, &_epsf}) {
    if (a->isEmpty() || a->first(1) != -N || a->last(1) != N || a->first(2) != -N || a->last(2) != N)
      a->makeReference(orv::MArray<double, 2>(orv::Range(-N, N), orv::Range(-N, N)));
  }
  _psf = 0.0;
  _epsf = 0.0;
  const int n = N < L ? N : L;
  copy_centre(_psf, image, n);
  copy_centre(_epsf, error, n);
}

void psf::write_binned_psf(std::string name) const {
  write_pair(name, _binned_psf, error_name_after_dir(name), _ebinned_psf);
}

void psf::write_binned(std::string name) const {
  if (!PsfSteps::tables_ready__(*this)) return;
  const int H = _subpixel / 2;
  const int R = _analyt;
  for (int sx = -H; sx <= H; ++sx) {
    for (int sy = -H; sy <= H; ++sy) {
      const std::string file = name + "_" + int2str(sx, 3) + "_" + int2str(sy, 3) + ".fits";
      orv::MArray<double, 2> slice(orv::Range(-R, R), orv::Range(-R, R));
      orv::MArray<double, 2> eslice(orv::Range(-R, R), orv::Range(-R, R));
      for (int j = -R; j <= R; ++j) {
        for (int i = -R; i <= R; ++i) {
          slice(i, j) = _all_binned_psf(sx, sy, i, j);
          eslice(i, j) = _all_ebinned_psf(sx, sy, i, j);
        }
      }
      write_pair(file, slice, error_name_after_dir(file), eslice);
    }
  }
}
