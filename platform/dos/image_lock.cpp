// Locks on image files, which the runner takes for the machine and a program takes before it
// writes an image that was write-protected.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/dos/disk_internal.h"

namespace pc::disk_internal {

// Both kinds of lock a tool may ask for: the record lock that QEMU takes, and the whole-file
// lock of flock(1) and the tools that use it; neither sees the other. On one open file, so the
// programs share both.
bool LockImageFile(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
  int why = errno;
  lock.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &lock);
  errno = why;
  return false;
}

}  // namespace pc::disk_internal
