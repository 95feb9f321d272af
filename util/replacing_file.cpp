#include "util/replacing_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "util/directory_part.h"
#include "util/temporary_files.h"
#include "util/uexception.h"

namespace util {

namespace {

std::string baseNameOf(const std::string& path) { return path.substr(directoryPart(path).size()); }

// The directory of a path as stat wants it: "." for a bare name, no trailing '/' but for the root.
std::string directoryOf(const std::string& path) {
  const std::string part = directoryPart(path);
  return part.empty() ? "." : part == "/" ? part : part.substr(0, part.size() - 1);
}

// The file a name leads to: a symbolic link is replaced by the file it points to, not by the
// new file; a link that leads nowhere is replaced itself.
std::string resolveTarget(const std::string& filename) {
  struct stat link {};
  if (::lstat(filename.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return filename;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(filename.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : filename;
}

// Holds back every signal that can be held while it lives; they arrive when it goes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

mode_t creationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The longest path a system call takes, in bytes: PATH_MAX counts the terminating NUL.
constexpr std::size_t longestPath = PATH_MAX - 1;

// The longest name the directory takes, in bytes (NAME_MAX where the directory cannot tell).
std::size_t longestNameIn(const std::string& directory) {
  const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// Why no file can have the path `name`, or "": the path is longer than a system call takes, or
// one of its parts longer than a name may be (the last part as its directory allows, the
// directories' as any Linux file system does).
std::string nameLengthProblem(const std::string& name) {
  if (name.size() > longestPath)
    return "it has " + std::to_string(name.size()) + " bytes, a path may have at most " +
           std::to_string(longestPath);
  for (std::size_t start = 0; start < name.size();) {
    const std::size_t slash = name.find('/', start);
    const bool last = slash == std::string::npos;
    const std::size_t length = (last ? name.size() : slash) - start;
    const std::size_t longest = last ? longestNameIn(directoryOf(name)) : NAME_MAX;
    if (length > longest)
      return "its part '" + name.substr(start, length) + "' has " + std::to_string(length) +
             " bytes, a name may have at most " + std::to_string(longest);
    start = last ? name.size() : slash + 1;
  }
  return "";
}

// The template of the temporary name: ".<name>.XXXXXX" in the target's directory. The name is
// shortened where the eight added characters would pass the longest name the directory takes or
// the longest path, so that the temporary file can be made wherever the output can; only a
// directory whose own path leaves no room for a name of one byte gives a template that is too long.
std::string temporaryPattern(const std::string& target) {
  const std::string directory = directoryPart(target);
  constexpr std::size_t added = 8;  // the leading '.' and ".XXXXXX"
  const std::size_t longestName = longestNameIn(directoryOf(target));
  std::size_t keep = longestName > added ? longestName - added : 1;
  keep = directory.size() + added < longestPath ? std::min(keep, longestPath - added - directory.size()) : 1;
  std::string base = baseNameOf(target);
  if (base.size() > keep) base.resize(keep);
  return directory + "." + base + ".XXXXXX";
}

}  // namespace

namespace {

// Why a new file cannot take the name `filename`: the verb of the sentence ("write" or
// "replace") and the reason, or an empty reason when it can.
struct Refusal {
  const char* verb = "write";
  std::string reason;
};

Refusal refusalOf(const std::string& filename) {
  const std::string target = resolveTarget(filename);
  // A name the file system cannot hold would fail at the rename, after the file was written.
  for (const std::string& name : {filename, target}) {
    const std::string problem = nameLengthProblem(name);
    if (!problem.empty()) return {"write", "the name is too long: " + problem};
  }
  struct stat file {};
  const bool exists = ::stat(target.c_str(), &file) == 0;
  if (exists && S_ISDIR(file.st_mode)) return {"write", "it is a directory"};
  // A device or pipe is written in place: only the file itself must take writes.
  if (exists && !S_ISREG(file.st_mode))
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0
               ? Refusal{}
               : Refusal{"write", "it may not be written"};
  const std::string directory = directoryOf(target);
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0) return {"write", "directory '" + directory + "' does not exist"};
  if (!S_ISDIR(dir.st_mode)) return {"write", "'" + directory + "' is not a directory"};
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return {"write", "directory '" + directory + "' is not writable"};
  if (temporaryPattern(target).size() > longestPath)
    return {
        "write",
        "the name is too long: its directory's path leaves no room for the hidden file written beside it"};
  if (!exists) return {};
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return {"write", "it may not be written"};
  const uid_t me = ::geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && dir.st_uid != me)
    return {"replace", "it belongs to another user in the sticky directory '" + directory + "'"};
  return {};
}

}  // namespace

std::string replacementRefusal(const std::string& filename) {
  const Refusal refusal = refusalOf(filename);
  if (refusal.reason.empty()) return "";
  return std::string("cannot ") + refusal.verb + " '" + filename + "': " + refusal.reason;
}

std::string replacementRefusalReason(const std::string& filename) { return refusalOf(filename).reason; }

ReplacingFile ReplacingFile::create(const std::string& filename) {
  ReplacingFile file;
  file.target_ = resolveTarget(filename);
  file.refusal_ = refusalOf(filename).reason;
  if (!file.refusal_.empty()) return file;
  struct stat old {};
  const bool exists = ::stat(file.target_.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    file.fd_ = ::open(filename.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd_ < 0) file.error_ = errno;
    if (file.fd_ >= 0) {
      file.inPlace_ = true;
      file.path_ = filename;
    }
    return file;
  }
  std::string pattern = temporaryPattern(file.target_);
  {
    // The file is made and recorded for removal on a signal with the signals held back, so that
    // no signal ends the program between the two and leaves it behind.
    const SignalsHeld held;
    file.fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (file.fd_ < 0) {
      file.error_ = errno;
      return file;
    }
    file.path_ = pattern;
    file.trackSlot_ = trackTemporaryFile(pattern);
  }
  // The new file takes the place of the old one: its owner (where the process may set it) and its
  // permission bits.
  if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(file.fd_, old.st_uid, old.st_gid) != 0) {
    // Not allowed: the new file keeps the writer as its owner.
  }
  const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~creationMask());
  if (::fchmod(file.fd_, mode) != 0) {
    const int error = errno;
    file.discard();
    file.error_ = error;
  }
  return file;
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      target_(std::exchange(other.target_, {})),
      inPlace_(std::exchange(other.inPlace_, false)),
      fd_(std::exchange(other.fd_, -1)),
      trackSlot_(std::exchange(other.trackSlot_, -1)),
      error_(std::exchange(other.error_, 0)),
      refusal_(std::exchange(other.refusal_, {})) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    target_ = std::exchange(other.target_, {});
    inPlace_ = std::exchange(other.inPlace_, false);
    fd_ = std::exchange(other.fd_, -1);
    trackSlot_ = std::exchange(other.trackSlot_, -1);
    error_ = std::exchange(other.error_, 0);
    refusal_ = std::exchange(other.refusal_, {});
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

std::string ReplacingFile::failure() const { return error_ != 0 ? std::strerror(error_) : refusal_; }

bool ReplacingFile::write(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacingFile::closeDescriptor() {
  if (fd_ < 0) return true;
  if (::close(std::exchange(fd_, -1)) == 0) return true;
  error_ = errno;
  return false;
}

int ReplacingFile::releaseDescriptor() { return std::exchange(fd_, -1); }

ReplacingFile::Commit ReplacingFile::commit() {
  closeDescriptor();
  if (path_.empty()) return Commit::notRenamed;
  if (inPlace_) {
    path_.clear();
    return Commit::done;
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    discard();
    error_ = error;
    return Commit::notRenamed;
  }
  untrackTemporaryFile(trackSlot_);
  trackSlot_ = -1;
  path_.clear();
  // The new name lasts once the directory is on disk as well.
  const int dirFd = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    error_ = errno;
    return Commit::directoryNotSynced;
  }
  const bool synced = ::fsync(dirFd) == 0;
  if (!synced) error_ = errno;
  ::close(dirFd);
  return synced ? Commit::done : Commit::directoryNotSynced;
}

void ReplacingFile::discard() {
  closeDescriptor();
  if (!path_.empty() && !inPlace_) ::unlink(path_.c_str());
  untrackTemporaryFile(trackSlot_);
  trackSlot_ = -1;
  path_.clear();
}

ReplacingTextFile::ReplacingTextFile(const std::string& filename)
    : filename_(filename), file_(ReplacingFile::create(filename)) {
  if (!file_) failure_ = file_.failure();
}

void ReplacingTextFile::write(const std::string& text) {
  if (failed_ || !file_) return;
  failed_ = !file_.write(text);
}

std::string ReplacingTextFile::finish() {
  if (!file_) return "Cannot write file " + filename_ + ": " + failure_;
  // A file written in place (a device) is not synced: it has no data of its own to keep.
  bool written = !failed_ && (file_.inPlace() || ::fsync(file_.descriptor()) == 0);
  int error = written ? 0 : failed_ ? file_.error() : errno;
  if (!file_.closeDescriptor() && written) {
    written = false;
    error = file_.error();
  }
  if (!written) {
    file_.discard();
    failure_ = std::strerror(error);
    return "Cannot write file " + filename_ + ": " + failure_;
  }
  const ReplacingFile::Commit commit = file_.commit();
  if (commit == ReplacingFile::Commit::done) return "";
  failure_ = file_.failure();
  if (commit == ReplacingFile::Commit::directoryNotSynced)
    return "Cannot sync the directory of file " + filename_ + " after it took its name: " + failure_;
  return "Cannot write file " + filename_ + ": " + failure_;
}

namespace {

// The scratch file's target: never made, only its hidden sibling is. In memory (/dev/shm) where
// the system offers it, so that a full or failing disk meets the named file's own writes, which
// tell the system's reason; else in the temporary directory.
std::string scratchTarget() {
  std::error_code error;
  std::string directory = "/dev/shm";
  if (!std::filesystem::is_directory(directory, error) || ::access(directory.c_str(), W_OK | X_OK) != 0) {
    directory = std::filesystem::temp_directory_path(error).string();
    if (error || directory.empty()) directory = "/tmp";
  }
  return directory + "/orv_scratch_" + std::to_string(::getpid());
}

}  // namespace

ReplacingFileByName::ReplacingFileByName(const std::string& filename)
    : target_(filename), filename_(filename) {
  if (!target_.isOpen()) {
    failure_ = target_.failure();
    return;
  }
  scratch_ = ReplacingFile::create(scratchTarget());
  if (!scratch_) {
    failure_ = "no scratch file can be made: " + scratch_.failure();
    target_.discard();
    return;
  }
  scratch_.closeDescriptor();
}

std::string ReplacingFileByName::finish() {
  const int fd = ::open(scratch_.path().c_str(), O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  std::string chunk(1 << 16, '\0');
  for (ssize_t n = 0; fd >= 0;) {
    n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    target_.write(chunk.substr(0, static_cast<std::size_t>(n)));
  }
  if (fd >= 0) ::close(fd);
  scratch_.discard();
  if (error != 0) {
    target_.discard();
    return "Cannot write file " + filename_ + ": " + std::strerror(error);
  }
  return target_.finish();
}

void ReplacingFileByName::discard() {
  scratch_.discard();
  target_.discard();
}

void ReplacingTextFile::discard() {
  file_.discard();
  failed_ = true;
}

void writeReplacingTextFile(const std::string& filename, const std::string& text) {
  ReplacingTextFile file(filename);
  if (!file.isOpen()) throw UException("Cannot open file " + filename + " for writing: " + file.failure());
  file.write(text);
  const std::string failure = file.finish();
  if (!failure.empty()) throw UException(failure);
}

}  // namespace util
