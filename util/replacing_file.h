// A file written beside its target and renamed over it only when complete, so that the target's
// name always holds either the earlier file or the whole new one; and the check, made before a
// program writes anything, that a file can be replaced that way.
#ifndef UTIL_REPLACING_FILE_H
#define UTIL_REPLACING_FILE_H

#include <string>

namespace util {

// A file being written for the name `filename`. The temporary file lies in the target's directory
// (so that the rename is atomic), is hidden (a leading '.'), and gets the permission bits and, where
// the process may set it, the owner of the file it replaces, or 0666 less the file-creation mask
// for a new name. A target that exists and is no regular file (a device such as /dev/null) is
// written in place instead. While it exists the temporary file is removed on a signal that ends a
// program (util/temporary_files.h).
//
// The object owns the file and its descriptor: commit gives the file its name, discard removes it,
// and a file neither committed nor discarded is discarded when the object goes. Moving hands the
// file on; the object moved from holds none.
class ReplacingFile {
 public:
  // Creates the temporary file for `filename` (or, in place, truncates the target) open for
  // writing. When that is refused (replacementRefusal) or fails, the object holds no file, and
  // failure() says why.
  static ReplacingFile create(const std::string& filename);

  // How commit ended: the file took its name, with its directory on disk (done); the rename
  // failed and the file was removed (notRenamed); or the file took its name but its directory
  // could not be synced, so that the new name may not outlast a crash (directoryNotSynced).
  enum class Commit { done, notRenamed, directoryNotSynced };

  ReplacingFile() = default;  // no file
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Whether a file is being written: created, and neither committed nor discarded.
  explicit operator bool() const { return !path_.empty(); }
  const std::string& path() const { return path_; }      // the file being written
  const std::string& target() const { return target_; }  // its name when complete (links followed)
  bool inPlace() const { return inPlace_; }              // path is the target itself
  int descriptor() const { return fd_; }                 // -1 once closed or released
  // The errno of the last call that failed (create, write, closeDescriptor, commit), 0 when
  // none did or create refused the name.
  int error() const { return error_; }
  // Why the last call failed: the system's reason for error(), or why create refused the name.
  std::string failure() const;

  // Writes all of text at the descriptor's offset, going on after short writes and
  // interruptions; false when a write fails (a write that stores nothing counts as an I/O error).
  bool write(const std::string& text);
  // Closes the descriptor, the file staying to be committed or discarded; false when closing
  // reports an error.
  bool closeDescriptor();
  // Hands the descriptor to the caller, who closes it; the file stays to be committed or discarded.
  int releaseDescriptor();

  // Closes the descriptor if still open, renames the complete (and synced) file over its target
  // and syncs the directory (see Commit). The object holds no file afterwards.
  Commit commit();
  // Closes the descriptor if still open and removes the temporary file (a file written in place
  // stays as far as it was written); the object holds no file afterwards.
  void discard();

 private:
  std::string path_;  // empty when there is no file
  std::string target_;
  bool inPlace_ = false;
  int fd_ = -1;
  long trackSlot_ = -1;  // its slot among the files removed on a signal
  int error_ = 0;
  std::string refusal_;  // why create refused the name
};

// Why a new file cannot take the name `filename`, naming it, or "" when it can: the name is too
// long (a part of it longer than its directory takes, the whole longer than the longest path, or a
// directory whose path leaves no room for the hidden file beside it); its directory does not
// exist, is no directory or is not writable; the name is a directory; an existing file may not be
// written; or it belongs to another user in a sticky directory (such as /tmp), where only its
// owner may replace it.
std::string replacementRefusal(const std::string& filename);
// The reason alone ("directory 'd' does not exist", "it is a directory"), or "" when it can.
std::string replacementRefusalReason(const std::string& filename);

// A text file written through a replacing file, piece by piece: the name keeps its earlier
// content unless the new one is complete and on disk. Every failure is told with the file's
// name and the system's reason, and a file that fails is removed as it goes.
class ReplacingTextFile {
 public:
  // Creates the file being written; when that is refused or fails, isOpen() is false and
  // failure() says why ("it is a directory", "Permission denied").
  explicit ReplacingTextFile(const std::string& filename);

  bool isOpen() const { return static_cast<bool>(file_); }
  // Why the file could not be created, or why the last failing call failed.
  const std::string& failure() const { return failure_; }

  // Appends text; after a failure nothing more is written, and finish tells it.
  void write(const std::string& text);
  // Syncs the file and gives it its name. Returns "" when the whole file took its name with its
  // directory on disk, else the message: "Cannot write file NAME: <reason>" when the file did
  // not take its name (the earlier content stays), "Cannot sync the directory of file NAME after
  // it took its name: <reason>" when only the directory's sync failed.
  std::string finish();
  // Removes the file being written; the name keeps its earlier content.
  void discard();

 private:
  std::string filename_;
  ReplacingFile file_;
  std::string failure_;
  bool failed_ = false;
};

// A file that a library writing by name (cfitsio) makes for `filename`: the library makes a new
// file at writePath(), a hidden scratch file in memory (/dev/shm) or the temporary directory that
// is removed on a signal, and finish() gives the named file that content through a
// ReplacingTextFile. So the name
// keeps its earlier content unless the new one is whole and on disk, and the library never removes
// what the name leads to (a device, a directory) to make its own file there.
class ReplacingFileByName {
 public:
  // Checks that the name can take the file and makes the scratch file; when either fails,
  // isOpen() is false and failure() says why.
  explicit ReplacingFileByName(const std::string& filename);

  bool isOpen() const { return target_.isOpen() && static_cast<bool>(scratch_); }
  const std::string& failure() const { return failure_; }
  // Where the library writes, replacing the empty scratch file.
  const std::string& writePath() const { return scratch_.path(); }
  // Gives the named file the content the library wrote and removes the scratch file; "" or the
  // message of ReplacingTextFile::finish, or "Cannot write file NAME: <reason>" when the scratch
  // file cannot be read.
  std::string finish();
  // Removes the scratch file and the file being written; the name keeps its earlier content.
  void discard();

 private:
  ReplacingTextFile target_;
  ReplacingFile scratch_;
  std::string filename_;
  std::string failure_;
};

// Writes text as the whole content of `filename` through a ReplacingTextFile. Throws UException
// "Cannot open file <filename> for writing: <reason>" when the file cannot be made, and the
// message of ReplacingTextFile::finish when writing, syncing or renaming fails.
void writeReplacingTextFile(const std::string& filename, const std::string& text);

}  // namespace util

#endif
