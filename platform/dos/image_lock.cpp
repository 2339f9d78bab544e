// Locks on image files, which the runner takes for the machine and a program takes before it
// writes an image that was write-protected.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/dos/disk_internal.h"

namespace pc::disk_internal {
namespace {

// QEMU's record locks are one byte a permission: 100 + P while it uses P, 200 + P while it
// lets no one else use it (P 0 consistent read, 1 write, 2 write unchanged, 3 resize, 4 graph
// change), and it refuses an open where another holds a byte it asks about. A shared hold is a
// reader's as QEMU sees it: it reads (100) and lets no one change the image (201 to 204), and
// leaves free what a reader does not do (101 to 104) and lets others do (200), so a read-only
// QEMU opens it beside the machines; a writer is refused by 201, and one that holds the image
// already is seen at 101 to 104. Every other byte is locked, for tools that lock the whole
// file.
struct Span {
  off_t start;
  off_t length;  // 0: to the end, however the file grows
};
constexpr Span kSharedSpans[] = {{0, 101}, {105, 95}, {201, 0}};

bool SetRecordLock(int fd, short type, const Span& span) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = span.start;
  lock.l_len = span.length;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether another open file holds a lock in `span`: a QEMU that writes or resizes the image.
bool HeldByAnother(int fd, const Span& span) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = span.start;
  probe.l_len = span.length;
  return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

bool SetRecordLocks(int fd, bool exclusive) {
  if (exclusive) return SetRecordLock(fd, F_WRLCK, {0, 0});
  bool taken = true;
  for (const Span& span : kSharedSpans) taken = taken && SetRecordLock(fd, F_RDLCK, span);
  if (taken && !HeldByAnother(fd, {101, 4})) return true;
  int why = taken ? EAGAIN : errno;
  SetRecordLock(fd, F_UNLCK, {0, 0});
  errno = why;
  return false;
}

}  // namespace

// Both kinds of lock a tool may ask for: the record locks that QEMU takes, and the whole-file
// lock of flock(1) and the tools that use it; neither sees the other. On one open file, so the
// programs share both.
bool LockImageFile(int fd, bool exclusive) {
  if (!SetRecordLocks(fd, exclusive)) return false;
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
  int why = errno;
  SetRecordLock(fd, F_UNLCK, {0, 0});
  errno = why;
  return false;
}

}  // namespace pc::disk_internal
