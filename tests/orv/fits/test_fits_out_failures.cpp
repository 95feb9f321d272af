// Writing where it cannot succeed: a missing directory, a read-only file, a full filesystem,
// a failed write-back. Each gives a FitsException naming the file, never a signal and never
// success. And every reader and writer of the shared layer, FITS and text, where the system
// fails it: the message names the file and gives the system's reason.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "orv/fits/ascio.h"
#include "orv/fits/fits.h"
#include "orv/fits/fits_open_file.h"
#include "tests/orv/fits/fits_fixtures.h"
#include "tests/orv/fits/injected_faults.h"
#include "tests/support/message_of.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"
#include "util/config_file_reader.h"
#include "util/open_files.h"
#include "util/replacing_file.h"
#include "util/uexception.h"

// The C library's calls that the tests make fail on demand (tests/orv/fits/injected_faults.h).
namespace {
using fits_faults::directoryFsyncError;
using fits_faults::failFdatasync;
using fits_faults::failFsync;
using fits_faults::fallocateError;
using fits_faults::ftruncateError;
using fits_faults::pwriteError;
using fits_faults::pwritesBeforeFailure;
using fits_faults::readError;
using fits_faults::renameError;
using fits_faults::writeError;
}  // namespace

extern "C" ssize_t pread(int fd, void* data, size_t bytes, off_t offset) {
  static const auto real =
      reinterpret_cast<ssize_t (*)(int, void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pread"));
  if (readError != 0) {
    errno = readError;
    return -1;
  }
  return real(fd, data, bytes, offset);
}

extern "C" ssize_t read(int fd, void* data, size_t bytes) {
  static const auto real = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
  if (readError != 0 && fd > 2) {
    errno = readError;
    return -1;
  }
  return real(fd, data, bytes);
}

extern "C" ssize_t write(int fd, const void* data, size_t bytes) {
  static const auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
  if (writeError != 0 && fd > 2) {
    errno = writeError;
    return -1;
  }
  return real(fd, data, bytes);
}

extern "C" int posix_fallocate(int fd, off_t offset, off_t length) {
  static const auto real = reinterpret_cast<int (*)(int, off_t, off_t)>(dlsym(RTLD_NEXT, "posix_fallocate"));
  return fallocateError != 0 ? fallocateError : real(fd, offset, length);
}

extern "C" int ftruncate(int fd, off_t length) {
  static const auto real = reinterpret_cast<int (*)(int, off_t)>(dlsym(RTLD_NEXT, "ftruncate"));
  if (ftruncateError != 0) {
    errno = ftruncateError;
    return -1;
  }
  return real(fd, length);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (renameError != 0) {
    errno = renameError;
    return -1;
  }
  return real(from, to);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t bytes, off_t offset) {
  static const auto real =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pwrite"));
  static bool halfWritten = false;
  if (pwriteError != 0 && pwritesBeforeFailure > 0) {
    --pwritesBeforeFailure;
  } else if (pwriteError != 0) {
    if (!halfWritten && bytes > 1) {
      halfWritten = true;
      return real(fd, data, bytes / 2, offset);
    }
    errno = pwriteError;
    return -1;
  }
  halfWritten = false;
  return real(fd, data, bytes, offset);
}

extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  if (failFdatasync) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  if (failFsync) {
    errno = EIO;
    return -1;
  }
  struct stat status;
  if (directoryFsyncError != 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = directoryFsyncError;
    return -1;
  }
  return real(fd);
}

namespace {

// The message of the FitsException that writing a float image of nx x ny to file throws, or
// "" when the write succeeds.
std::string writeImage(const std::string& file, int nx, int ny) {
  return test_support::messageOf<orv::FitsException>([&] {
    orv::MArray<float, 2> a(nx, ny);
    a = 1.5f;
    orv::FitsOut out(file);
    out << a;
  });
}

TEST(FitsOutFailures, MissingDirectory) {
  const std::string file = "/nonexistent-directory-of-the-fits-tests/out.fits";
  EXPECT_EQ(writeImage(file, 10, 10),
            "FitsException: cannot open file '" + file +
                "' for writing: directory '/nonexistent-directory-of-the-fits-tests' "
                "does not exist");
}

TEST(FitsOutFailures, ReadOnlyFile) {
  fits_test::SmallFilesystem fs("size=64k");
  std::string file, reason = "it may not be written";
  if (fs.mounted()) {
    // Root may write any file: a read-only filesystem refuses even root.
    file = fs.dir() + "ro.fits";
    fits_test::writeBytes(file, {1, 2, 3});
    ASSERT_TRUE(fs.makeReadOnly());
    reason = "directory '" + fs.dir().substr(0, fs.dir().size() - 1) + "' is not writable";
  } else {
    file = test_support::programScratchDir("orv_fits") + "ro.fits";
    fits_test::writeBytes(file, {1, 2, 3});
    chmod(file.c_str(), 0444);
    if (access(file.c_str(), W_OK) == 0) GTEST_SKIP() << "the file stays writable for this user";
  }
  EXPECT_EQ(writeImage(file, 10, 10),
            "FitsException: cannot open file '" + file + "' for writing: " + reason);
  EXPECT_EQ(fits_test::readBytes(file), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(FitsOutFailures, FullFilesystem) {
  fits_test::SmallFilesystem fs("size=64k");
  if (!fs.mounted()) GTEST_SKIP() << "no filesystem of limited size can be mounted here";
  // The data do not fit: refused before anything is written.
  const std::string big = fs.dir() + "big.fits";
  EXPECT_EQ(writeImage(big, 200, 200), "FitsException: not enough room for file '" + big +
                                           "': it needs 164160 bytes, its file system has 65536 bytes free");
  // Nothing left at all.
  fits_test::writeBytes(fs.dir() + "filler", std::vector<unsigned char>(80 * 1024, 1));
  const std::string small = fs.dir() + "small.fits";
  EXPECT_EQ(writeImage(small, 10, 10), "FitsException: not enough room for file '" + small +
                                           "': it needs 5760 bytes, its file system has 0 bytes free");
}

TEST(FitsOutFailures, FileSizeLimitAndDeviceWithoutSpace) {
  // A process file-size limit: writes beyond it fail (the signal it raises is ignored).
  const std::string dir = test_support::programScratchDir("orv_fits");
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {20000, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string sized = writeImage(dir + "limit.fits", 100, 100);
  small.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string header = writeImage(dir + "limit2.fits", 10, 10);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(sized,
            "FitsException: cannot (re)set file size for file '" + dir + "limit.fits': File too large");
  EXPECT_EQ(header, "FitsException: cannot write to open file '" + dir + "limit2.fits': File too large");
  // A device that is always full.
  EXPECT_EQ(writeImage("/dev/full", 10, 10),
            "FitsException: cannot write to open file '/dev/full': No space left on device");
}

// The message of setting the geometry of a float image of nx x ny in file, to be filled
// piece by piece, or "" when that succeeds.
std::string setGeometry(const std::string& file, int nx, int ny) {
  return test_support::messageOf<orv::FitsException>([&] {
    orv::FitsOut out(file);
    const int lengths[2] = {nx, ny};
    ::close(out.setGeometry(-32, 2, lengths));
  });
}

TEST(FitsOutFailures, FailedWriteBack) {
  // Syncing the reserved file when the geometry is set for filling it piece by piece, and
  // syncing a whole image once written: either failure is reported, and the file is no longer
  // mapped.
  const std::string dir = test_support::programScratchDir("orv_fits");
  struct Case {
    bool* failing;
    const char* file;
    std::string (*write)(const std::string&, int, int);
  };
  for (const Case& c :
       {Case{&failFsync, "/geometry.fits", setGeometry}, Case{&failFdatasync, "/closed.fits", writeImage}}) {
    const std::string file = dir + c.file;
    SCOPED_TRACE(file);
    *c.failing = true;
    const std::string message = c.write(file, 10, 10);
    *c.failing = false;
    EXPECT_EQ(message, "FitsException: cannot sync file '" + file + "' for writing: Input/output error");
    std::string maps;
    test_support::runCommand("grep -c '" + file + "' /proc/" + std::to_string(getpid()) + "/maps 2>&1",
                             &maps);
    EXPECT_EQ(maps, "0\n");
    EXPECT_EQ(c.write(file, 10, 10), "");  // the next write succeeds
  }
}

// A region's stores that cannot be written (a short write, then an I/O error) fail the file:
// the message names it, the new file is removed and never takes the name, finish() reports the
// failure, and the earlier file keeps every byte.
TEST(FitsOutFailures, FailedRegionWrite) {
  test_support::ScratchDir dir;
  const std::string file = dir / "bands.fits";
  ASSERT_EQ(writeImage(file, 30, 5), "");
  const std::vector<unsigned char> before = fits_test::readBytes(file);
  util::Region all(2), row(2);
  all.setRange(1, 1, 30);
  all.setRange(2, 1, 5);
  row.setRange(1, 1, 30);
  row.setRange(2, 2, 2);
  orv::MArray<float, 1> values(30);
  values = 2.0f;
  {
    orv::FitsOut out(file);
    out.setGeometry(-32, all);
    out.setRegion(row);
    pwriteError = EIO;
    const std::string message = fits_test::messageOf([&] { out << values; });
    pwriteError = 0;
    EXPECT_EQ(message, "cannot write to open file '" + file + "': Input/output error");
    EXPECT_EQ(fits_test::messageOf([&] { out.finish(); }),
              "cannot finish file '" + file + "': writing it failed");
  }
  EXPECT_TRUE(fits_test::readBytes(file) == before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"bands.fits"});
}

// Every failure of the system while a file is written or read gives the system's reason after the
// message, which names the file: a disk that fills up after the room was checked, an I/O error, no
// descriptor left, a failed rename or directory sync. A write that fails leaves no file of the name.
TEST(FitsOutFailures, SystemFailuresSayWhy) {
  test_support::ScratchDir dir;
  const std::string file = dir / "image.fits";
  util::Region all(2), row(2);
  all.setRange(1, 1, 30);
  all.setRange(2, 1, 5);
  row.setRange(1, 1, 30);
  row.setRange(2, 2, 2);
  // Writes a 30 x 5 image by regions when `byRegions`, else whole; its exception's message.
  const auto write = [&](bool byRegions) {
    return fits_test::messageOf([&] {
      orv::FitsOut out(file);
      if (byRegions) {
        out.setGeometry(-32, all);
        out.setRegion(row);
        orv::MArray<float, 1> values(30);
        values = 2.0f;
        out << values;
        out.finish();
      } else {
        orv::MArray<float, 2> a(30, 5);
        a = 1.5f;
        out << a;
      }
    });
  };
  // No descriptor left: the lowest free number is above the limit.
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const auto withoutDescriptors = [&](const std::function<std::string()>& action) {
    struct rlimit lowered = limit;
    lowered.rlim_cur = static_cast<rlim_t>(util::openFileLimitFor(1) - 1);
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return std::string("setrlimit failed");
    const std::string message = action();
    setrlimit(RLIMIT_NOFILE, &limit);
    return message;
  };
  struct Case {
    const char* name;
    int* injected;  // the errno to inject, or null
    int error;
    bool byRegions;
    std::string message;
    bool fileKept;  // the file has its name afterwards
  };
  const std::string name = "'" + file + "'";
  const Case cases[] = {
      {"full disk when the size is reserved", &fallocateError, ENOSPC, false,
       "cannot (re)set file size for file " + name + ": No space left on device", false},
      {"full disk on a region's write", &pwriteError, ENOSPC, true,
       "cannot write to open file " + name + ": No space left on device", false},
      {"I/O error on a region's write", &pwriteError, EIO, true,
       "cannot write to open file " + name + ": Input/output error", false},
      {"rename refused", &renameError, EXDEV, false, "to " + name + ": Invalid cross-device link", false},
      {"directory not synced", &directoryFsyncError, EIO, false,
       "cannot sync the directory of file " + name + " after it took its name: Input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file.c_str());
    *c.injected = c.error;
    const std::string message = write(c.byRegions);
    *c.injected = 0;
    EXPECT_TRUE(message.size() >= c.message.size() &&
                message.compare(message.size() - c.message.size(), std::string::npos, c.message) == 0)
        << message;
    EXPECT_EQ(access(file.c_str(), F_OK) == 0, c.fileKept);
  }
  std::remove(file.c_str());
  EXPECT_EQ(withoutDescriptors([&] { return write(false); }),
            "cannot open file " + name + " for writing: Too many open files");
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  ASSERT_EQ(write(false), "");
  const std::string reading = "cannot open file " + name + " for reading: Too many open files";
  EXPECT_EQ(withoutDescriptors([&] { return fits_test::messageOf([&] { orv::FitsIn in(file, true); }); }),
            reading);
  EXPECT_EQ(withoutDescriptors([&] { return fits_test::messageOf([&] { orv::FitsOpenFile in(file); }); }),
            reading);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers check a member call's object through a pipe of their own, which cannot be made
  // without a free descriptor: they would report the array read's first call as a bad object.
  GTEST_SKIP() << "the array read without descriptors is left to the build without sanitizers";
#endif
  orv::FitsIn in(file, true);
  orv::MArray<float, 2> image;
  EXPECT_EQ(withoutDescriptors([&] { return fits_test::messageOf([&] { in >> image; }); }), reading);
}

// Every reader of the shared layer, FITS and text, on a name that leads to no file it can read,
// and with the system failing its reads: the message names the file and gives the reason.
TEST(FitsOutFailures, EveryReaderSaysWhy) {
  test_support::ScratchDir dir;
  const std::string image = dir / "image.fits", text = dir / "table.txt";
  ASSERT_EQ(writeImage(image, 4, 3), "");
  test_support::writeText(text, "1 2\n3 4\n");
  test_support::writeText(dir / "plain", "x");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_directory(dir / "folder");
  struct Reader {
    const char* name;
    std::function<std::string(const std::string&)> read;  // its message on the file, "" on success
  };
  const auto fitsMessage = [](const std::function<void()>& action) { return fits_test::messageOf(action); };
  const Reader readers[] = {
      {"FitsIn", [&](const std::string& f) { return fitsMessage([&] { orv::FitsIn in(f, true); }); }},
      {"FitsIn's data",
       [&](const std::string& f) {
         return fitsMessage([&] {
           const int injected = std::exchange(readError, 0);  // the header reads well
           orv::FitsIn in(f, true);
           readError = injected;
           orv::MArray<float, 2> a;
           in >> a;
         });
       }},
      {"FitsHeader",
       [&](const std::string& f) { return fitsMessage([&] { orv::FitsHeader h(f, true, false); }); }},
      {"FitsOpenFile", [&](const std::string& f) { return fitsMessage([&] { orv::FitsOpenFile in(f); }); }},
      {"AscFile",
       [&](const std::string& f) {
         return test_support::messageOf<orv::IOException>(
             [&] { orv::AscFile(f, 0, "#").readDoubleColumn(1); });
       }},
      {"ConfigFileReader", [&](const std::string& f) { return util::ConfigFileReader(f).failure(); }},
  };
  struct Fault {
    const char* name;
    std::string file;  // in dir
    int injected;      // the errno of every read, or 0
    const char* reason;
  };
  const Fault faults[] = {
      {"missing", "none.fits", 0, "No such file or directory"},
      {"dangling link", "dangling", 0, "No such file or directory"},
      {"path through a file", "plain/x.fits", 0, "Not a directory"},
      {"directory", "folder", 0, "Is a directory"},
      {"I/O error", "", EIO, "Input/output error"},
  };
  for (const Reader& reader : readers) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(reader.name) + ", " + fault.name);
      const bool isText =
          std::string(reader.name) == "AscFile" || std::string(reader.name) == "ConfigFileReader";
      const std::string file = fault.injected != 0 ? (isText ? text : image) : dir / fault.file;
      readError = fault.injected;
      const std::string message = reader.read(file);
      readError = 0;
      // The reader's own message names the file; the configuration reader's reason goes with
      // the name its program prints.
      if (std::string(reader.name) != "ConfigFileReader") {
        EXPECT_NE(message.find(file), std::string::npos) << message;
      }
      EXPECT_NE(message.find(fault.reason), std::string::npos) << message;
    }
  }
}

// The text writer of the shared layer (the configuration file, the overlap region file, the
// light-curve tables) where it cannot write: the message names the file and gives the reason, the
// earlier file stays whole when the new one did not take its name, and no hidden file is left.
TEST(FitsOutFailures, EveryTextWriteSaysWhy) {
  test_support::ScratchDir dir;
  const std::string file = dir / "run.cfg";
  test_support::writeText(dir / "plain", "x");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::string target;
    void (*inject)(int error);  // sets the failure of its call, 0 ends it; null for none
    int error;
    std::string message;
    bool tookName;
  };
  const auto onWrite = [](int error) { writeError = error; };
  const auto onSync = [](int error) { failFsync = error != 0; };
  const auto onRename = [](int error) { renameError = error; };
  const auto onDirectorySync = [](int error) { directoryFsyncError = error; };
  const Case cases[] = {
      {"missing directory", dir / "none/run.cfg", nullptr, 0,
       "Cannot open file " + (dir / "none/run.cfg") + " for writing: directory '" + (dir / "none") +
           "' does not exist",
       false},
      {"path through a file", dir / "plain/run.cfg", nullptr, 0,
       "Cannot open file " + (dir / "plain/run.cfg") + " for writing: '" + (dir / "plain") +
           "' is not a directory",
       false},
      {"directory", dir / "folder", nullptr, 0,
       "Cannot open file " + (dir / "folder") + " for writing: it is a directory", false},
      {"full disk", file, onWrite, ENOSPC, "Cannot write file " + file + ": No space left on device", false},
      {"I/O error on a write", file, onWrite, EIO, "Cannot write file " + file + ": Input/output error",
       false},
      {"I/O error on the sync", file, onSync, EIO, "Cannot write file " + file + ": Input/output error",
       false},
      {"rename refused", file, onRename, EXDEV, "Cannot write file " + file + ": Invalid cross-device link",
       false},
      {"directory not synced", file, onDirectorySync, EIO,
       "Cannot sync the directory of file " + file + " after it took its name: Input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::writeText(file, "earlier\n");
    if (c.inject != nullptr) c.inject(c.error);
    const std::string message =
        test_support::messageOf<util::UException>([&] { util::writeReplacingTextFile(c.target, "new\n"); });
    if (c.inject != nullptr) c.inject(0);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(test_support::readText(file), c.tookName ? "new\n" : "earlier\n");
    EXPECT_EQ(test_support::namesIn(dir.path), (std::set<std::string>{"folder", "plain", "run.cfg"}));
  }
}

}  // namespace
