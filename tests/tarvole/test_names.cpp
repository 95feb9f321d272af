// Tests the derived file names (newname) and the names of an image's files.
#include <gtest/gtest.h>

#include "tarvole/names.h"

namespace {

// Each case puts the prefix in front of the part after the last '/' and keeps the directory, so
// "data/run1/img.fits" with "e.b" gives "data/run1/e.bimg.fits"; a name ending in '/' takes the
// prefix as its whole file part, an empty prefix changes nothing, and a backslash is an ordinary
// character.
TEST(Names, PrefixBeforeTheFileNamePart) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* expected;
  };
  const Case cases[] = {
      {"img.fits", "b", "bimg.fits"},
      {"data/run1/img.fits", "e.b", "data/run1/e.bimg.fits"},
      {"dir/", "x", "dir/x"},
      {"a/b", "", "a/b"},
      {"dir/img.fits", "b", "dir/bimg.fits"},
      {"dir/img.fits", "e.b", "dir/e.bimg.fits"},
      {"dir/img.fits", "e.", "dir/e.img.fits"},
      {"/abs/x.y/img", "sky-", "/abs/x.y/sky-img"},
      {"a\\b.fits", "p", "pa\\b.fits"},  // only '/' separates
  };
  for (const Case& c : cases) EXPECT_EQ(newname(c.name, c.prefix), c.expected) << c.name << " + " << c.prefix;
}

// The four names share the image's directory: output is prefix + name, error puts "e." before the
// output, masked puts "ima_new-" before it, and maskedError puts "e." before the masked name.
TEST(Names, FilesOfOneImage) {
  struct Case {
    const char* image;
    const char* prefix;
    ImageOutputNames expected;
  };
  const Case cases[] = {
      {"img.fits", "b", {"bimg.fits", "e.bimg.fits", "ima_new-bimg.fits", "e.ima_new-bimg.fits"}},
      {"data/run1/img.fits",
       "x_",
       {"data/run1/x_img.fits", "data/run1/e.x_img.fits", "data/run1/ima_new-x_img.fits",
        "data/run1/e.ima_new-x_img.fits"}},
      {"/abs/img", "", {"/abs/img", "/abs/e.img", "/abs/ima_new-img", "/abs/e.ima_new-img"}},
  };
  for (const Case& c : cases) {
    const ImageOutputNames names = image_output_names(c.image, c.prefix);
    EXPECT_EQ(names.output, c.expected.output) << c.image << " + " << c.prefix;
    EXPECT_EQ(names.error, c.expected.error) << c.image << " + " << c.prefix;
    EXPECT_EQ(names.masked, c.expected.masked) << c.image << " + " << c.prefix;
    EXPECT_EQ(names.maskedError, c.expected.maskedError) << c.image << " + " << c.prefix;
  }
  EXPECT_EQ(error_image_name("dir/ref.fits"), "dir/e.ref.fits");
}

}  // namespace
