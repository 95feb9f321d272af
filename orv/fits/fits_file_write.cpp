#include "orv/fits/fits_file_write.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "orv/fits/fits_exception.h"

namespace orv {

void fitsRequireRoom(int fd, const std::string& filename, long bytes) {
  struct statvfs fs;
  if (::fstatvfs(fd, &fs) != 0) return;  // nothing known: the writes themselves will tell
  // Root may also use the blocks kept back for it.
  const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  const unsigned long long available = blocks * fs.f_frsize;
  if (static_cast<unsigned long long>(bytes) > available)
    throw FitsException("not enough room for file '" + filename + "': it needs " + std::to_string(bytes) +
                        " bytes, its file system has " + std::to_string(available) + " bytes free");
}

long fitsStartWriteBack(int fd, long from, long to, bool last) {
  // An unfinished last page is left for a later call: starting its write-back now would
  // write-protect it while it is still being filled.
  const long page = getpagesize();
  const long end = last ? to : to / page * page;
  if (end <= from) return from;
  ::sync_file_range(fd, from, end - from, SYNC_FILE_RANGE_WRITE);
  return end;
}

}  // namespace orv
