// Tests the reference step: modified reference, masks, basis-convolved references on disk
// and in memory, against independent numpy/scipy evaluations, fitsverify and astropy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "tests/dia/dia_fixtures.h"

namespace {

using dia_test::Model;
using Image = orv::MArray<float, 2>;

using dia_test::region;

// Builds the file name of a basis-convolved reference from its 1-based index, padded to four
// digits: q = 7 gives "cc0007.fits", q = 50 gives "cc0050.fits".
std::string ccName(int q) {
  char name[32];
  std::snprintf(name, sizeof name, "cc%4.4i.fits", q);
  return name;
}

// A small model: one Gaussian of width 1.5 per entry of d, and kernel half-widths of 2, so the
// footprint is 5 x 5 pixels and the fit area sits 2 pixels inside the reference on each side.
Model smallModel(std::vector<int> d, int bg, int ko = 0) {
  Model m;
  m.d = d;
  m.sig.assign(d.size(), 1.5);
  m.half[0] = m.half[1] = 2;
  m.bg_order = bg;
  m.kern_order = ko;
  return m;
}

// Default model on a 200 x 240 field. The expected fit area 18 … 183 × 18 … 223 is the image
// shrunk by 17 pixels per side, which matches the half-width 17 the Python basis is built with.
TEST(DiaReference, SkyModelProductsMatchScipy) {
  const std::string dir = test_support::programScratchDir("sky_products");
  dia_test::StarField field(200, 240);
  std::unique_ptr<diffima> e(dia_test::makeEngine(Model{}, dir));
  util::Region whole = region(0, 0, 0, 0);
  ASSERT_EQ(e->calc_reference(field.image, field.error, whole, 0, ""), 0);
  EXPECT_EQ(e->mx0, 18);
  EXPECT_EQ(e->mx1, 183);
  EXPECT_EQ(e->my0, 18);
  EXPECT_EQ(e->my1, 223);
  EXPECT_EQ(e->numberofstamps, 1);
  const std::set<std::string> files = test_support::namesIn(dir);
  // The whole product set is counted: image, masks, background and basis products with their
  // variances. fitsverify must then pass every one of those 106 files.
  EXPECT_EQ(files.size(), 106u);
  for (const char* name :
       {"image_r.fits", "e2.image_r.fits", "rmask_calc.fits", "rmask_conv.fits", "e.rmask_conv.fits",
        "bb0000.fits", "cc0001.fits", "cc0050.fits", "e2.cc0050.fits"})
    EXPECT_TRUE(files.count(name)) << name;
  std::string all;
  for (const std::string& name : files) all += dir + name + " ";
  EXPECT_EQ(dia_test::fitsverifyCleanCount(all), 106);

  // The script rebuilds the basis in numpy and correlates the trimmed reference with each
  // function, and its variance with the squared function. It compares the results only where
  // rmask_conv is 1 and a further 17 pixels inside the fit area, where the correlation reads
  // nothing outside the trimmed box. Everywhere else the product must be 0.
  const std::string script = std::string(dia_test::pythonBasis()) + "D='" + dir + "'\n" + R"(
import glob, os
from astropy.io import fits
from scipy import signal
B=basis([6,4,2,0],[1.0,3.0,9.0,0.1],17,17,0,1,1)
img=fits.getdata(D+'image_r.fits').astype(float)
e2=fits.getdata(D+'e2.image_r.fits').astype(float)
conv=fits.getdata(D+'rmask_conv.fits')
box=(slice(17,223),slice(17,183))
trim=np.zeros_like(img); trim[box]=img[box]
e2trim=np.zeros_like(e2); e2trim[box]=e2[box]
valid=np.zeros(img.shape,bool); valid[34:206,34:166]=True; valid&=(conv==1)
bad=[]
for f in sorted(glob.glob(D+'*.fits')):
  h=fits.open(f)[0]
  mask=os.path.basename(f) in ('rmask_calc.fits','rmask_conv.fits','e.rmask_conv.fits')
  if h.data.shape!=(240,200) or h.header['BITPIX']!=(16 if mask else -32): bad.append('shape '+f)
bb=fits.getdata(D+'bb0000.fits')
if not ((bb==np.where(valid,1,0)).all()): bad.append('bb0000')
worst=0
for q,b in enumerate(B):
  for name,src,ker in (('cc',trim,b),('e2.cc',e2trim,b*b)):
    f=fits.getdata(D+'%s%04d.fits'%(name,q+1)).astype(float)
    ref=np.where(valid,signal.correlate(src,ker,mode='same',method='fft'),0.0)
    worst=max(worst,np.abs(f-ref).max()/np.abs(f).max())
    if (f[~valid]!=0).any(): bad.append('outside '+name+str(q+1))
print(worst, len(bad), bad[:5])
)";
  // The script prints the worst relative error, the number of problems, then up to five of them.
  // Splitting on whitespace puts the first two at words[0] and words[1].
  const std::vector<std::string> words = [&] {
    std::istringstream in(test_support::runPython(script).out);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
  }();
  // When the output is too short, the script is run once more only to show its output in the
  // failure message.
  ASSERT_GE(words.size(), 2u) << test_support::runPython(script).out;
  EXPECT_LE(std::stod(words[0]), 1e-5);
  EXPECT_EQ(words[1], "0") << words.size();
  std::filesystem::remove_all(dir);
}

// The rules of the modified reference and the masks, written independently in numpy: reads
// ref.fits, eref.fits (and mask.fits) from D and compares every product.
const char* pythonMasks = R"(
ref=fits.getdata(D+'ref.fits').astype(np.float32); eref=fits.getdata(D+'eref.fits').astype(np.float32)
ny,nx=ref.shape
def clip(m0,m1,first,last,h):
  if m0==0 or m0-h<first: b0,m0=first,first+h
  else: b0=m0-h
  if m1==0 or m1+h>last: b1,m1=last,last-h
  else: b1=m1+h
  return m0,m1,b0,b1
mx0,mx1,bx0,bx1=clip(RX0,RX1,1,nx,H); my0,my1,by0,by1=clip(RY0,RY1,1,ny,H)
B=np.zeros(ref.shape,bool); B[by0-1:by1,bx0-1:bx1]=True
M=np.zeros(ref.shape,bool); M[my0-1:my1,mx0-1:mx1]=True
with np.errstate(invalid='ignore',over='ignore'):
  fin=np.isfinite(ref)&np.isfinite(eref)
  img=np.where(B&fin&(ref!=0)&((eref>0)|((eref==0)&KEEP)),ref,np.float32(0)).astype(np.float32)
  e2=np.where(B&fin&(ref!=0)&(eref>0),(eref.astype(float)**2).astype(np.float32),np.float32(0))
  e2=np.where(B&(eref==-1),np.float32(-1),e2).astype(np.float32)
  img=np.where(B&(eref==-1),np.float32(0),img)
if SCALE>0:
  img=np.where(img!=0,img*np.float32(SCALE),img).astype(np.float32)
  e2=np.where(e2>0,(e2.astype(float)*SCALE*SCALE).astype(np.float32),e2)
if K>0:
  Y,X=np.mgrid[-K:K+1,-K:K+1]
  cut=ndimage.binary_dilation(B&(e2==-1),structure=(X*X+Y*Y<=K*(K+1)))&B
  e2=np.where(cut,np.float32(-1),e2)
Y,X=np.mgrid[-H:H+1,-H:H+1]; quad=(X/(H+0.5))**2+(Y/(H+0.5))**2<1
vm=fits.getdata(D+'mask.fits')!=0 if VARMASK else np.ones(ref.shape,bool)
bad=B&((e2<=0)|~vm)
good=(M&~bad).sum(); half=M.sum()//2
spread=bad&M if good>half else bad
calc=M&~ndimage.binary_dilation(spread,structure=quad)
conv=M&~ndimage.binary_dilation(M&((img==0) if KEEP else (e2<=0)),structure=quad)
econv=M&~ndimage.binary_dilation(M&(e2<=0),structure=quad)
out=[]
for name,want in (('image_r',img),('e2.image_r',e2),('rmask_calc',calc),('rmask_conv',conv),('e.rmask_conv',econv)):
  got=fits.getdata(D+name+'.fits')
  if not (got==want).all(): out.append(name+':'+str(int((got!=want).sum())))
print('form', 'spread' if good>half else 'scan', 'mismatches', len(out), *out)
)";

// One row of the mask test. k is the cut radius passed to calc_reference. rx0 … ry1 is the region,
// where 0 means the image edge, as clip in the script reads it. form is the branch the script must
// report.
struct MaskCase {
  const char* name;
  bool keep_zero_var;
  int k;
  double scale;
  int rx0, rx1, ry0, ry1;
  bool manyBad;
  bool varmask;
  const char* form;
};

// Every case writes its inputs and products to its own directory and appends one call of check. A
// single Python run after the loop then prints one verdict line per case, in case order.
TEST(DiaReference, ModifiedReferenceAndMasksMatchNumpy) {
  const MaskCase cases[] = {
      {"plain", false, 0, 0.0, 0, 0, 0, 0, false, false, "spread"},
      {"keep zero variance, k 1", true, 1, 0.0, 0, 0, 0, 0, false, false, "spread"},
      {"k 2, scale 2", false, 2, 2.0, 8, 50, 6, 40, false, false, "spread"},
      {"bad pixels common: scan form", false, 1, 0.0, 0, 0, 0, 0, true, false, "scan"},
      {"bad pixels common, keep", true, 0, 2.0, 8, 50, 6, 40, true, false, "scan"},
      {"field-like region with varmask", false, 1, 0.0, 10, 48, 12, 40, false, true, "spread"},
  };
  // Each non-empty line of pythonMasks is indented by two spaces so that it becomes the body of
  // check.
  std::ostringstream script;
  script << "import numpy as np\nfrom astropy.io import fits\nfrom scipy import ndimage\n"
         << "def check(D,RX0,RX1,RY0,RY1,H,KEEP,K,SCALE,VARMASK):\n";
  {
    std::istringstream body(pythonMasks);
    std::string line;
    while (std::getline(body, line))
      if (!line.empty()) script << "  " << line << "\n";
  }
  std::vector<std::string> dirs;
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is numbered by case, because the script reads every case's files only after
    // the loop. A shared directory would leave only the last case's products.
    const std::string dir =
        test_support::programScratchDir(std::string("masks") + std::to_string(dirs.size()));
    dirs.push_back(dir);
    dia_test::StarField field(60, 50, 3, 8);
    Image& ref = field.image;
    Image& eref = field.error;
    // Special pixels: each row of the decision table, marks, and non-finite values.
    struct Pixel {
      int x, y;
      float p, s;
    };
    // One pixel per row of the decision table: zero reference with positive error, zero error,
    // error -1 (a mark), negative reference, NaN and infinities in either image, and a marked
    // zero. Also (3,3) near the corner, and (51,20) beyond column 50, the right edge of the
    // narrower regions.
    const Pixel specials[] = {{20, 20, 0.0f, 3.0f},     {24, 20, 50.0f, 0.0f},      {28, 20, 50.0f, -1.0f},
                              {32, 20, -40.0f, 2.0f},   {36, 20, NAN, 2.0f},        {40, 20, 50.0f, NAN},
                              {20, 30, INFINITY, 2.0f}, {24, 30, 50.0f, -INFINITY}, {28, 30, 0.0f, -1.0f},
                              {3, 3, 50.0f, 0.0f},      {12, 25, 50.0f, -1.0f},     {46, 44, 0.0f, 1.0f},
                              {51, 20, 50.0f, -1.0f}};
    for (const Pixel& s : specials) ref(s.x, s.y) = s.p, eref(s.x, s.y) = s.s;
    // Zero errors over columns 1 … 40 of 60 leave no more than half of the fit area good. The
    // script then takes its "scan" form instead of "spread", and the expected form checks the
    // engine agrees.
    if (c.manyBad)
      for (int y = 1; y <= 50; ++y)
        for (int x = 1; x <= 40; ++x) eref(x, y) = 0.0f;
    orv::writeFitsImage(dir + "ref.fits", ref);
    orv::writeFitsImage(dir + "eref.fits", eref);
    std::string varmask;
    if (c.varmask) {
      // The script treats a zero in the mask as bad, so the 6 x 5 block of zeros at 30 … 35 × 20 …
      // 24 is excluded.
      orv::MArray<short, 2> mask(60, 50);
      mask = 1;
      for (int y = 20; y <= 24; ++y)
        for (int x = 30; x <= 35; ++x) mask(x, y) = 0;
      varmask = dir + "mask.fits";
      orv::FitsOut out(varmask);
      out << mask;
    }
    Model m = smallModel({0, 2}, 0);
    m.keep_zero_var = c.keep_zero_var;
    m.scale = c.scale;
    std::unique_ptr<diffima> e(dia_test::makeEngine(m, dir));
    util::Region area = region(c.rx0, c.rx1, c.ry0, c.ry1);
    ASSERT_EQ(e->calc_reference(ref, eref, area, c.k, varmask), 0);
    // The arguments follow check(D,RX0,RX1,RY0,RY1,H,KEEP,K,SCALE,VARMASK). H is 2, the half-width
    // smallModel sets.
    script << "check('" << dir << "'," << c.rx0 << "," << c.rx1 << "," << c.ry0 << "," << c.ry1 << ",2,"
           << (c.keep_zero_var ? "True" : "False") << "," << c.k << "," << c.scale << ","
           << (c.varmask ? "True" : "False") << ")\n";
  }
  // Each getline takes the next printed verdict, so the order of verdicts must match the order of
  // cases.
  std::istringstream verdicts(test_support::runPython(script.str()).out);
  for (const MaskCase& c : cases) {
    std::string line;
    std::getline(verdicts, line);
    EXPECT_EQ(line, std::string("form ") + c.form + " mismatches 0") << c.name;
  }
  for (const std::string& dir : dirs) std::filesystem::remove_all(dir);
}

// The files written depend on the model. Background order 2 gives one bb product per power pair
// x^i·y^j with i + j ≤ 2. Background order -1 gives no bb product. no_ref_error drops every e2
// product.
TEST(DiaReference, FileSetsFollowTheModel) {
  struct SetCase {
    const char* name;
    Model model;
    bool noRefError;
    std::vector<std::string> basisFiles;
  };
  const SetCase cases[] = {
      {"bg 2, kern_order 1",
       smallModel({1}, 2, 1),
       false,
       {"bb0000",    "bb0001",    "bb0002",    "bb0100",    "bb0101",    "bb0200",   "cc0001",
        "cc0002",    "cc0003",    "cc0004",    "cc0005",    "cc0006",    "cc0007",   "e2.cc0001",
        "e2.cc0002", "e2.cc0003", "e2.cc0004", "e2.cc0005", "e2.cc0006", "e2.cc0007"}},
      {"no background", smallModel({0}, -1), false, {"cc0001", "e2.cc0001"}},
      {"no reference error", smallModel({0}, 0), true, {"bb0000", "cc0001"}},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = test_support::programScratchDir("sets");
    dia_test::StarField field(40, 36, 9, 5);
    std::unique_ptr<diffima> e(dia_test::makeEngine(c.model, dir));
    e->no_ref_error = c.noRefError;
    util::Region whole = region(0, 0, 0, 0);
    ASSERT_EQ(e->calc_reference(field.image, field.error, whole, 0, ""), 0);
    std::set<std::string> expected = {"image_r.fits", "rmask_calc.fits", "rmask_conv.fits",
                                      "e.rmask_conv.fits"};
    if (!c.noRefError) expected.insert("e2.image_r.fits");
    for (const std::string& f : c.basisFiles) expected.insert(f + ".fits");
    EXPECT_EQ(test_support::namesIn(dir), expected);
    // The y and x terms are checked exactly, as the Gaussian product times the coordinate in
    // double, rounded to float. The engine must round the same way. Fewer than 101 non-zero pixels
    // in bb0101 would leave the power checks nearly empty.
    if (c.model.kern_order == 1) {
      // The triplets hold G, G·y, G·x of one correlation; bb0102-style names hold x^i·y^j.
      const Image g = orv::readFitsImage<float>(dir + "cc0002.fits");
      const Image gy = orv::readFitsImage<float>(dir + "cc0003.fits");
      const Image gx = orv::readFitsImage<float>(dir + "cc0004.fits");
      const Image xy = orv::readFitsImage<float>(dir + "bb0101.fits");
      const Image y2 = orv::readFitsImage<float>(dir + "bb0002.fits");
      int nonZero = 0;
      for (int y = 1; y <= 36; ++y)
        for (int x = 1; x <= 40; ++x) {
          EXPECT_EQ(gy(x, y), static_cast<float>(static_cast<double>(g(x, y)) * y));
          EXPECT_EQ(gx(x, y), static_cast<float>(static_cast<double>(g(x, y)) * x));
          if (xy(x, y) != 0) {
            ++nonZero;
            EXPECT_EQ(xy(x, y), static_cast<float>(x * y));
            EXPECT_EQ(y2(x, y), static_cast<float>(y * y));
          }
        }
      EXPECT_GT(nonZero, 100);
    }
    std::filesystem::remove_all(dir);
  }
}

// A first engine writes file products for region 10 … 70 × 8 … 60. A second engine computes the
// same products per stamp into memory, and the two are compared.
TEST(DiaReference, StampsInMemoryEqualFileProducts) {
  const std::string files = test_support::programScratchDir("stamp_files");
  const std::string memory = test_support::programScratchDir("stamp_memory");
  dia_test::StarField field(80, 70, 13, 10);
  const Model m = smallModel({0, 1}, 0);
  util::Region area = region(10, 70, 8, 60);
  {
    std::unique_ptr<diffima> e(dia_test::makeEngine(m, files));
    ASSERT_EQ(e->calc_reference(field.image, field.error, area, 0, ""), 0);
  }
  // Axis 1 is x or y, axis 2 is start (0) or end (1), axis 3 is the stamp. Stamp 1 lies inside the
  // area. Stamp 2 reaches past it and gets clipped. Stamp 3 lies entirely outside.
  orv::MArray<int, 3> stamps(orv::Range(1, 2), orv::Range(0, 1), orv::Range(1, 3));
  const int boxes[3][4] = {{12, 40, 10, 30}, {50, 95, 40, 75}, {1, 6, 1, 5}};
  for (int s = 1; s <= 3; ++s) {
    stamps(1, 0, s) = boxes[s - 1][0], stamps(1, 1, s) = boxes[s - 1][1];
    stamps(2, 0, s) = boxes[s - 1][2], stamps(2, 1, s) = boxes[s - 1][3];
  }
  std::unique_ptr<diffima> e(dia_test::makeEngine(m, memory));
  e->basis_in_memory = true;
  Image ref(field.image), eref(field.error);
  testing::internal::CaptureStdout();
  util::Region area2 = region(10, 70, 8, 60);
  ASSERT_EQ(e->calc_reference_stamps(ref, eref, area2, stamps, 0, ""), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // The in-memory path leaves the reference it was given empty.
  EXPECT_TRUE(ref.isEmpty());
  // The printed end of clipped stamp 2 must be bx1, the right edge of the basis area.
  EXPECT_NE(out.find(" stampxy(1,1,2)" + std::to_string(e->bx1) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" ####################### STAMP 3 #######################\n"), std::string::npos);
  EXPECT_NE(out.find("stamp 3 lies outside the basis area: skipped"), std::string::npos);
  // Stamp 2 is clipped to the basis area 8 … 72 × 6 … 62.
  EXPECT_EQ(e->stampxy(1, 1, 2), 72);
  EXPECT_EQ(e->stampxy(2, 1, 2), 62);
  for (int s = 1; s <= 2; ++s) {
    const int x0 = e->stampxy(1, 0, s), x1 = e->stampxy(1, 1, s), y0 = e->stampxy(2, 0, s),
              y1 = e->stampxy(2, 1, s);
    for (int p = 1; p <= e->mat; ++p) {
      // Parameters up to nbg compare against the single background product of order 0. The others
      // compare against the cc file of index p - nbg.
      const Image product =
          orv::readFitsImage<float>(files + (p <= e->nbg ? std::string("bb0000.fits") : ccName(p - e->nbg)));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          // The file products are valid on the inner area of the fit area 12 … 68 × 10 … 58.
          const bool inner = x >= x0 + 2 && x <= x1 - 2 && y >= y0 + 2 && y <= y1 - 2;
          const bool both = inner && x >= 12 && x <= 68 && y >= 10 && y <= 58;
          if (inner && !both) continue;
          EXPECT_EQ(e->cc(x - x0 + 1, y - y0 + 1, p, s), inner ? product(x, y) : 0.0f)
              << "stamp " << s << " parameter " << p << " at " << x << "," << y;
        }
    }
  }
  // The skipped stamp 3 keeps zeros in every parameter.
  for (int p = 1; p <= e->mat; ++p) EXPECT_EQ(e->cc(1, 1, p, 3), 0.0f);
  // With basis_in_memory set, no cc file is written to disk.
  EXPECT_EQ(test_support::namesIn(memory).count("cc0001.fits"), 0u);

  // Without basis_in_memory the warning goes to the error stream and files are written.
  std::unique_ptr<diffima> f(dia_test::makeEngine(m, memory));
  Image ref2(field.image), eref2(field.error);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  f->calc_reference_stamps(ref2, eref2, area2, stamps, 0, "");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " calc_reference_stamps wors only with basis_in_memory\n");
  std::filesystem::remove_all(files);
  std::filesystem::remove_all(memory);
}

// Each refusal returns -1 and prints its reason on the error stream. It writes nothing: the
// directory keeps only the stale image_r.fits and the small mask, and the stale file's write time
// does not change.
TEST(DiaReference, RefusedInputsWriteNothing) {
  const std::string dir = test_support::programScratchDir("refused");
  dia_test::StarField field(40, 36, 9, 5);
  // A stale product stays untouched.
  Image stale(5, 5);
  stale = 7.0f;
  orv::writeFitsImage(dir + "image_r.fits", stale);
  const auto before = std::filesystem::last_write_time(dir + "image_r.fits");
  struct Refusal {
    const char* name;
    util::Region area;
    Image eref;
    std::string varmask;
    const char* message;
  };
  Image wrongSize(40, 35);
  wrongSize = 1.0f;
  orv::MArray<short, 2> smallMask(20, 20);
  smallMask = 1;
  {
    orv::FitsOut out(dir + "small_mask.fits");
    out << smallMask;
  }
  // region(20, 20, 0, 0) is a single column. The mask of 20 x 20 does not match the 40 x 36
  // reference.
  Refusal refusals[] = {
      {"empty area", region(20, 20, 0, 0), field.error, "", "wrong area in diffima\n"},
      {"eref of another extent", region(0, 0, 0, 0), wrongSize, "",
       "eref does not match the reference in diffima\n"},
      {"mask of another extent", region(0, 0, 0, 0), field.error, dir + "small_mask.fits",
       "does not match the reference in diffima\n"},
      {"reference not indexed from 1", region(0, 0, 0, 0), field.error, "",
       "the reference must be indexed from 1 in diffima\n"},
  };
  Image shifted(field.image);
  shifted.setBase(0, 1);
  for (Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<diffima> e(dia_test::makeEngine(smallModel({0}, 0), dir));
    testing::internal::CaptureStderr();
    // Refusal holds no reference image, so only the base-case row swaps in the copy indexed from 0
    // on axis 1.
    const bool baseCase = std::string(r.name) == "reference not indexed from 1";
    EXPECT_EQ(e->calc_reference(baseCase ? shifted : field.image, r.eref, r.area, 0, r.varmask), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_EQ(test_support::namesIn(dir), (std::set<std::string>{"image_r.fits", "small_mask.fits"}));
  }
  EXPECT_EQ(std::filesystem::last_write_time(dir + "image_r.fits"), before);
  std::unique_ptr<diffima> e(dia_test::makeEngine(smallModel({0}, 0), dir));
  util::Region whole = region(0, 0, 0, 0);
  // A mask file that cannot be read: -1 after a message with the reader's reason, nothing written.
  testing::internal::CaptureStderr();
  EXPECT_EQ(e->calc_reference(field.image, field.error, whole, 0, dir + "missing.fits"), -1);
  const std::string missing = testing::internal::GetCapturedStderr();
  // The message must start with the fixed text and the path. The reader's reason must then name
  // the path a second time, so its first and last occurrence differ.
  EXPECT_EQ(missing.rfind("cannot read varmask " + dir + "missing.fits in diffima: ", 0), 0u) << missing;
  EXPECT_NE(missing.find("missing.fits"), missing.rfind("missing.fits")) << missing;  // the reason names it
  EXPECT_EQ(test_support::namesIn(dir).size(), 2u);
  // A "%" in the reference path reaches no format string.
  const std::string percent = test_support::programScratchDir("per%scent%n");
  std::unique_ptr<diffima> p(dia_test::makeEngine(smallModel({0}, 0), percent));
  ASSERT_EQ(p->calc_reference(field.image, field.error, whole, 0, ""), 0);
  EXPECT_TRUE(test_support::namesIn(percent).count("cc0001.fits"));
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(percent);
}

// Half-widths 3 and 2 give a 7 x 5 footprint, with the fit area 3 pixels in from each side in x
// and 2 in y.
TEST(DiaReference, AreasSmallerThanTheFootprintAreRefused) {
  // A kernel of 7 x 5 pixels: the fit area keeps 3 and 2 pixels inside the reference and must
  // hold the footprint, so a whole reference needs 13 x 9 pixels. Every size up to a little
  // beyond, and a region narrower than the footprint inside a large reference.
  Model m = smallModel({1, 0}, 0);
  m.half[0] = 3;
  m.half[1] = 2;
  struct Area {
    int nx, ny;
    util::Region region;
  };
  std::vector<Area> areas;
  for (int nx = 1; nx <= 15; ++nx)
    for (int ny = 1; ny <= 11; ++ny) areas.push_back({nx, ny, region(0, 0, 0, 0)});
  areas.push_back({40, 40, region(10, 15, 1, 40)});
  areas.push_back({40, 40, region(10, 16, 1, 40)});
  areas.push_back({40, 40, region(1, 40, 20, 23)});
  for (Area& a : areas) {
    SCOPED_TRACE(std::to_string(a.nx) + " x " + std::to_string(a.ny) + " region x " +
                 std::to_string(a.region.getStart(1)) + ":" + std::to_string(a.region.getEnd(1)));
    const std::string dir = test_support::programScratchDir("small_area");
    dia_test::StarField field(a.nx, a.ny, 4, 2);
    std::unique_ptr<diffima> e(dia_test::makeEngine(m, dir));
    testing::internal::CaptureStderr();
    const int status = e->calc_reference(field.image, field.error, a.region, 0, "");
    const std::string err = testing::internal::GetCapturedStderr();
    const bool whole = a.region.getStart(1) == 0;
    // For a region, the fit area runs from max(start, half + 1) to min(end, size - half). Region
    // 10 … 15 of 40 gives 6 columns and is refused for the footprint. 10 … 16 gives 7 columns by
    // 36 rows = 252 > 50 and is accepted. A whole 13 x 9 reference gives 7 x 5 = 35 ≤ 50 and is
    // refused for too few pixels.
    const int fitWidth =
        whole ? a.nx - 6 : std::min(a.region.getEnd(1), a.nx - 3) - std::max(a.region.getStart(1), 4) + 1;
    const int fitHeight =
        whole ? a.ny - 4 : std::min(a.region.getEnd(2), a.ny - 2) - std::max(a.region.getStart(2), 3) + 1;
    // A fit area that holds the footprint but no more than the 10 pixels per parameter a fit of
    // the model's 5 parameters needs is refused too: no fit of it could be made.
    if (fitWidth >= 7 && fitHeight >= 5 && fitWidth * fitHeight > 50) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_TRUE(test_support::namesIn(dir).count("cc0001.fits"));
    } else if (fitWidth >= 7 && fitHeight >= 5) {
      EXPECT_EQ(status, -1);
      EXPECT_NE(err.find("the reference holds " + std::to_string(fitWidth * fitHeight) +
                         " usable pixels in the fit area"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("no more than the 50 (10 per parameter) that a fit of 5 parameters needs"),
                std::string::npos)
          << err;
      EXPECT_TRUE(test_support::namesIn(dir).empty());
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_NE(err.find("wrong area in diffima"), std::string::npos) << err;
      // The footprint sentence is required only when the fit area is at least 2 x 2. Smaller areas
      // need only the "wrong area" message.
      if (fitWidth >= 2 && fitHeight >= 2) {
        EXPECT_NE(err.find("is smaller than the kernel footprint of 7 x 5 pixels"), std::string::npos) << err;
      }
      EXPECT_TRUE(test_support::namesIn(dir).empty());
    }
    std::filesystem::remove_all(dir);
  }
}

// The products on disk are made in bands of rows: bands of any height, down to one row, give
// the pixels of a step made in one band, bit for bit, over every path of the correlation.
TEST(DiaReference, BandsOfAnyHeightGiveTheSameProducts) {
  struct BandCase {
    const char* name;
    Model model;
    bool noRefError;
    bool notFinite;  // a reference value that is not finite
  };
  const BandCase cases[] = {
      {"background order 1, kernel order 1", smallModel({1, 0}, 1, 1), false, false},
      {"no reference error", smallModel({2}, 0), true, false},
      {"a reference value that is not finite", smallModel({1}, 0), false, true},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the step with bands of the given height. It returns each file's name with its pixels as
    // raw bytes, so NaN, infinities and signed zeros must match bit for bit.
    auto products = [&](int bandRows) {
      const std::string dir = test_support::programScratchDir("bands");
      dia_test::StarField field(40, 36, 9, 5);
      if (c.notFinite) field.image(30, 27) = std::numeric_limits<float>::infinity();
      std::unique_ptr<diffima> e(dia_test::makeEngine(c.model, dir));
      e->no_ref_error = c.noRefError;
      e->basis_band_rows = bandRows;
      util::Region whole = region(0, 0, 0, 0);
      EXPECT_EQ(e->calc_reference(field.image, field.error, whole, 0, ""), 0);
      std::map<std::string, std::vector<unsigned char>> pixels;
      for (const std::string& name : test_support::namesIn(dir)) {
        const Image a = orv::readFitsImage<float>(dir + name);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(a.numElements()) * sizeof(float));
        // A single memcpy from the first element assumes the read image is stored contiguously.
        std::memcpy(bytes.data(), &a(a.first(1), a.first(2)), bytes.size());
        pixels[name] = bytes;
      }
      std::filesystem::remove_all(dir);
      return pixels;
    };
    // 1000 rows exceed the 36 rows of the field, so the whole step runs in one band.
    const auto oneBand = products(1000);
    // More than four files means basis products exist beyond the image and the three masks.
    ASSERT_GT(oneBand.size(), 4u);
    for (int rows : {1, 2, 5, 17}) {
      SCOPED_TRACE(rows);
      const auto banded = products(rows);
      ASSERT_EQ(banded.size(), oneBand.size());
      for (const auto& [name, bytes] : oneBand) EXPECT_TRUE(banded.at(name) == bytes) << name;
    }
  }
}

// At verbosity 3 the step describes its convolution input, the stamp box of the modified
// reference and of its variance, as views of the arrays it read: two holders of their storage
// (the array and the view), whatever the bands, and the box's extent in image coordinates.
TEST(DiaReference, VerboseStepDescribesTheStampBoxes) {
  struct DescribeCase {
    const char* name;
    int bandRows;
    bool noRefError;
  };
  const DescribeCase cases[] = {
      {"one band", 1000, false},
      {"bands of 5 rows", 5, false},
      {"no reference error", 1000, true},
  };
  // The line of the description after `label` that starts with `field`.
  const auto describedLine = [](const std::string& out, const std::string& label, const std::string& field) {
    const std::size_t at = out.find(label);
    if (at == std::string::npos) return std::string("no ") + label;
    const std::size_t line = out.find("\n" + field, at);
    return out.substr(line + 1, out.find('\n', line + 1) - line - 1);
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = test_support::programScratchDir("described");
    dia_test::StarField field(40, 36, 9, 5);
    std::unique_ptr<diffima> e(dia_test::makeEngine(smallModel({1, 0}, 0), dir));
    e->no_ref_error = c.noRefError;
    e->basis_band_rows = c.bandRows;
    e->verbose = 3;
    util::Region whole = region(0, 0, 0, 0);
    testing::internal::CaptureStdout();
    const int status = e->calc_reference(field.image, field.error, whole, 0, "");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    // The fit area 3 … 38 × 3 … 34 is the stamp box.
    ASSERT_EQ(e->mx0, 3);
    ASSERT_EQ(e->my1, 34);
    for (const char* label : {" image_r_trim =   \n", " e2image_r_trim = \n"}) {
      SCOPED_TRACE(label);
      // label[2] is '2' only for the e2 label, whose description must be absent when there is no
      // reference error.
      if (c.noRefError && label[2] == '2') {
        EXPECT_EQ(out.find(label), std::string::npos);
        continue;
      }
      EXPECT_EQ(describedLine(out, label, "  Num elements"), "  Num elements        : 1152");
      EXPECT_EQ(describedLine(out, label, "     References"), "     References       : 2");
      EXPECT_EQ(describedLine(out, label, "  Dimensions"),
                "  Dimensions          : ( 36 x 32 ) : (3,38) (3,34) ");
      EXPECT_EQ(describedLine(out, label, "  Strides"), "  Strides             : 1 40 ");
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
