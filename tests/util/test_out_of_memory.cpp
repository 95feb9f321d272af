// Memory that runs out while a program works on a file is said so, naming the file.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "util/out_of_memory.h"

namespace {

// What a step that throws `thrown` leaves as: its type and message.
template <class E>
std::string leftAs(const E& thrown) {
  try {
    util::sayingMemoryRanOut("working on image 'a.fits'", [&]() -> int { throw thrown; });
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "nothing";
}

TEST(OutOfMemory, RunOutMemoryIsSaidSoNamingTheFile) {
  EXPECT_EQ(leftAs(std::bad_alloc()), "runtime_error: memory ran out while working on image 'a.fits'");
  EXPECT_EQ(leftAs(std::bad_array_new_length()),
            "runtime_error: memory ran out while working on image 'a.fits'");
  EXPECT_EQ(leftAs(std::logic_error("x")), "other: x");
  EXPECT_EQ(util::sayingMemoryRanOut("x", [] { return 7; }), 7);
}

}  // namespace
