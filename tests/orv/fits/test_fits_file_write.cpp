// The file a FITS writer owns: whatever is written, reserved, synced and committed is the file that
// takes the name, byte for byte; a system call that fails at any point (a full disk, an I/O error)
// leaves no hidden file, the name keeps what it held, and the message names the file and gives the
// system's reason. Failures are made by the calls of tests/orv/fits/injected_faults.h.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orv/fits/fits.h"
#include "orv/fits/fits_file_write.h"
#include "tests/orv/fits/fits_fixtures.h"
#include "tests/orv/fits/injected_faults.h"
#include "tests/support/scratch_dir.h"
#include "util/temporary_files.h"

namespace {

// The system call a case makes fail, if any.
enum class FileWriteFault { none, pwrite, ftruncate, fallocate, fdatasync, fsync, rename, directorySync };

// Arms one fault for as long as it lives; every fault is off again when it goes, whatever happened.
class ArmedFileWriteFault {
 public:
  ArmedFileWriteFault(FileWriteFault fault, int error, long pwritesFirst) {
    // The errno each fault sets, in the order of FileWriteFault; the syncs fail with EIO.
    int* const errnoOf[] = {nullptr,
                            &fits_faults::pwriteError,
                            &fits_faults::ftruncateError,
                            &fits_faults::fallocateError,
                            nullptr,
                            nullptr,
                            &fits_faults::renameError,
                            &fits_faults::directoryFsyncError};
    if (int* injected = errnoOf[static_cast<int>(fault)]) *injected = error;
    fits_faults::failFdatasync = fault == FileWriteFault::fdatasync;
    fits_faults::failFsync = fault == FileWriteFault::fsync;
    fits_faults::pwritesBeforeFailure = pwritesFirst;
  }
  ArmedFileWriteFault(const ArmedFileWriteFault&) = delete;
  ArmedFileWriteFault& operator=(const ArmedFileWriteFault&) = delete;
  ~ArmedFileWriteFault() {
    fits_faults::pwriteError = fits_faults::ftruncateError = fits_faults::fallocateError = 0;
    fits_faults::renameError = fits_faults::directoryFsyncError = 0;
    fits_faults::failFdatasync = fits_faults::failFsync = false;
    fits_faults::pwritesBeforeFailure = 0;
  }
};

// One call of a drawn sequence: writeAt(offset, bytes), reserve(offset, bytes), or closeDescriptor
// (the next call opens the file again).
enum class FileWriteCall { write, reserve, close };
struct FileWriteStep {
  FileWriteCall call;
  long offset;
  long bytes;
};

// Bytes that differ from place to place and from call to call.
std::vector<unsigned char> fileWriteBytes(long bytes, int call) {
  std::vector<unsigned char> data(static_cast<std::size_t>(bytes));
  for (long i = 0; i < bytes; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + call * 31 + 1);
  return data;
}

rc::Gen<long> fileWriteSpan() {
  return rc::gen::oneOf(rc::gen::element(0L, 1L, 2879L, 2880L, 4095L, 4096L, 4097L, 1L << 20),
                        rc::gen::inRange(0L, 70000L));
}

// Whether the fault is met by the calls of the sequence: a pwrite after pwritesFirst of them, a
// sizing call, the sync it fails, or the commit.
bool faultMet(FileWriteFault fault, const std::vector<FileWriteStep>& steps, long pwritesFirst,
              bool metadata) {
  long writes = 0;
  bool sized = false;
  for (const FileWriteStep& s : steps) {
    if (s.call == FileWriteCall::write && s.bytes > 0) ++writes;
    if (s.call == FileWriteCall::reserve && s.bytes > s.offset) sized = true;
  }
  switch (fault) {
    case FileWriteFault::none:
      return false;
    case FileWriteFault::pwrite:
      return writes > pwritesFirst;
    case FileWriteFault::ftruncate:
    case FileWriteFault::fallocate:
      return sized;
    case FileWriteFault::fdatasync:
      return !metadata;
    default:  // fsync fails the metadata sync or else the directory's; rename and directorySync
      return true;
  }
}

// Writes, reserves, closes (and so opens again), syncs and commits a new file in any order of calls, with one
// system call made to fail: the file that takes the name holds exactly the bytes written (the size set by the
// last reservation, zeros where nothing was written); a failure removes the hidden file, leaves the name as
// it was and says which file and why. Only a failed directory sync leaves the file named.
RC_GTEST_PROP(FitsFileWriterProperties, NamedFileHoldsWhatWasWrittenOrNothingChanges, ()) {
  const auto steps = *rc::gen::container<std::vector<FileWriteStep>>(
      *rc::gen::inRange<std::size_t>(0, 7),
      rc::gen::construct<FileWriteStep>(
          rc::gen::element(FileWriteCall::write, FileWriteCall::reserve, FileWriteCall::close),
          fileWriteSpan(), fileWriteSpan()));
  const FileWriteFault fault =
      *rc::gen::element(FileWriteFault::none, FileWriteFault::pwrite, FileWriteFault::ftruncate,
                        FileWriteFault::fallocate, FileWriteFault::fdatasync, FileWriteFault::fsync,
                        FileWriteFault::rename, FileWriteFault::directorySync);
  const bool injectedEio = fault == FileWriteFault::fdatasync || fault == FileWriteFault::fsync;
  const int error = injectedEio ? EIO : *rc::gen::element(ENOSPC, EIO);
  const long pwritesFirst = *rc::gen::inRange(0L, 4L);
  const bool metadata = *rc::gen::arbitrary<bool>();
  const bool earlier = *rc::gen::arbitrary<bool>();

  test_support::ScratchDir dir("orv_fits_writer");
  const std::string name = dir / "out.fits";
  const std::vector<unsigned char> earlierBytes = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  if (earlier) fits_test::writeBytes(name, earlierBytes);

  std::vector<unsigned char> model;
  std::string message;
  orv::FitsFileWriter file = orv::FitsFileWriter::create(name);
  {
    const ArmedFileWriteFault armed(fault, error, pwritesFirst);
    try {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const FileWriteStep& s = steps[i];
        if (s.call == FileWriteCall::close) {
          file.closeDescriptor();
          continue;
        }
        if (s.call == FileWriteCall::reserve) {
          file.reserve(s.offset, s.bytes);
          if (s.bytes > s.offset) model.resize(static_cast<std::size_t>(s.bytes), 0);
          continue;
        }
        const std::vector<unsigned char> data = fileWriteBytes(s.bytes, static_cast<int>(i));
        file.writeAt(data.data(), s.bytes, s.offset, i + 1 == steps.size());
        // Nothing written leaves the size as it was.
        if (s.bytes > 0 && model.size() < static_cast<std::size_t>(s.offset + s.bytes))
          model.resize(static_cast<std::size_t>(s.offset + s.bytes), 0);
        std::copy(data.begin(), data.end(), model.begin() + s.offset);
      }
      file.sync(metadata);
      file.commit();
    } catch (const orv::FitsSystemError& e) {
      message = e.message();
    }
  }
  const bool met = faultMet(fault, steps, pwritesFirst, metadata);
  const bool named =
      !met || fault == FileWriteFault::directorySync || (fault == FileWriteFault::fsync && !metadata);
  RC_CLASSIFY(met, "fault met");

  RC_ASSERT(!file);
  RC_ASSERT(file.named() == named);
  RC_ASSERT(message.empty() == !met);
  if (met) {
    RC_ASSERT(message.find("'" + name + "'") != std::string::npos);
    RC_ASSERT(message.find(std::strerror(error)) != std::string::npos);
  }
  const std::set<std::string> files = test_support::namesIn(dir.path);
  RC_ASSERT(files == (named || earlier ? std::set<std::string>{"out.fits"} : std::set<std::string>{}));
  if (named) {
    RC_ASSERT(fits_test::readBytes(name) == model);
  } else if (earlier) {
    RC_ASSERT(fits_test::readBytes(name) == earlierBytes);
  }
  // Ended: every further call is refused.
  RC_ASSERT(fits_test::messageOf([&] { file.sync(); }) ==
            "cannot write to file '" + name + "': writing it failed earlier");
}

// Whether the image read back from `name` is width pixels wide with every pixel `value`.
bool imageHoldsOnly(const std::string& name, int width, float value) {
  orv::FitsIn in(name, true);
  orv::MArray<float, 2> back;
  in >> back;
  if (back.length(1) != width) return false;
  for (int y = 1; y <= back.length(2); ++y)
    for (int x = 1; x <= width; ++x)
      if (back(x, y) != value) return false;
  return true;
}

// A float image of 300 x 1000 pixels (1.2 MB, more than one buffer of converted data) written whole,
// by bands of rows, or through the mapping of openData and writeDataArray.
enum class FileWriteWay { whole, bands, mapped };

std::string writeImageAs(FileWriteWay way, const std::string& name) {
  return fits_test::messageOf([&] {
    orv::MArray<float, 2> image(300, 1000);
    image = 2.5f;
    orv::FitsOut out(name);
    if (way == FileWriteWay::whole) {
      out << image;
      return;
    }
    util::Region all(2);
    all.setRange(1, 1, 300);
    all.setRange(2, 1, 1000);
    if (way == FileWriteWay::mapped) {
      out.openData(-32, all);
      orv::MArrayIterConst<float, 2> it(image);
      out.writeDataArray(it);
      out.finish();
      return;
    }
    out.setGeometry(-32, all);
    orv::MArray<float, 2> band(300, 250);
    band = 2.5f;
    for (int first = 1; first <= 1000; first += 250) {
      util::Region rows(2);
      rows.setRange(1, 1, 300);
      rows.setRange(2, first, first + 249);
      out.setRegion(rows);
      out << band;
    }
    out.finish();
  });
}

// Every way of writing an image, with each of its system calls failing in turn (every pwrite, the
// sizing, each sync, the rename) on a full disk and on an I/O error: the message names the file
// and the reason, no hidden file is left, and the earlier file keeps every byte. Without a fault
// every way writes the same data.
TEST(FitsFileWriter, EveryFailingCallKeepsTheEarlierFile) {
  test_support::ScratchDir dir("orv_fits_writer");
  const std::string name = dir / "image.fits";
  const std::vector<unsigned char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  struct Fault {
    FileWriteFault fault;
    int error;
  };
  std::vector<Fault> faults;
  for (const int error : {ENOSPC, EIO})
    for (const FileWriteFault f : {FileWriteFault::pwrite, FileWriteFault::ftruncate,
                                   FileWriteFault::fallocate, FileWriteFault::rename})
      faults.push_back({f, error});
  faults.push_back({FileWriteFault::fdatasync, EIO});
  faults.push_back({FileWriteFault::fsync, EIO});
  for (const FileWriteWay way : {FileWriteWay::whole, FileWriteWay::bands, FileWriteWay::mapped}) {
    for (const Fault& f : faults) {
      // Each pwrite of the run in turn, until the fault is no longer met and the write succeeds.
      for (long first = 0;; ++first) {
        SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)) + ", fault " +
                     std::to_string(static_cast<int>(f.fault)) + ", errno " + std::to_string(f.error) +
                     ", after " + std::to_string(first) + " writes");
        fits_test::writeBytes(name, earlier);
        std::string message;
        {
          const ArmedFileWriteFault armed(f.fault, f.error, first);
          message = writeImageAs(way, name);
        }
        const bool directoryOnly = f.fault == FileWriteFault::fsync && way == FileWriteWay::whole;
        if (message.empty() || directoryOnly) {
          // The fault was not met (more pwrites asked for than the run makes), or met only by the
          // directory's sync after a whole image took its name, the one fsync of that way.
          EXPECT_TRUE(f.fault == FileWriteFault::pwrite ? first > 0 : directoryOnly) << message;
          break;
        }
        EXPECT_NE(message.find("'" + name + "'"), std::string::npos) << message;
        EXPECT_NE(message.find(std::strerror(f.error)), std::string::npos) << message;
        EXPECT_EQ(test_support::namesIn(dir.path), std::set<std::string>{"image.fits"});
        EXPECT_TRUE(fits_test::readBytes(name) == earlier);
        if (f.fault != FileWriteFault::pwrite) break;
      }
    }
    std::remove(name.c_str());
    ASSERT_EQ(writeImageAs(way, name), "");
    EXPECT_TRUE(imageHoldsOnly(name, 300, 2.5f));
  }
}

// A program ended by a signal in the middle of writing a large image (util::removeTemporaryFilesOnSignals
// installed) leaves no hidden file; the name holds the earlier file or the whole new one.
TEST(FitsFileWriter, SignalMidWriteLeavesNoHiddenFile) {
  test_support::ScratchDir dir("orv_fits_writer");
  const std::string name = dir / "big.fits";
  const std::vector<unsigned char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fits_test::writeBytes(name, earlier);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      util::removeTemporaryFilesOnSignals();
      orv::MArray<float, 2> image(2048, 2048);  // 16 MB
      image = 1.0f;
      for (;;) {
        orv::FitsOut out(name);
        out << image;
      }
    }
    // The signal goes while a hidden file is being written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (test_support::namesIn(dir.path).size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(test_support::namesIn(dir.path), std::set<std::string>{"big.fits"});
    const std::vector<unsigned char> bytes = fits_test::readBytes(name);
    if (bytes != earlier) {
      EXPECT_TRUE(imageHoldsOnly(name, 2048, 1.0f));
    }
  }
}

}  // namespace
