// Output files opened without waiting on a FIFO's reader, and written whole.
#include "platform/frontend/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

// Opens without blocking, then clears O_NONBLOCK so that WriteOutputFile's loop waits for a slow
// reader instead of failing with EAGAIN; on a failed step both close the descriptor and keep that
// step's errno.
int OpenOutputFile(const std::string& path, int flags) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0666);
  if (fd < 0) return -1;
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool WriteOutputFile(const std::string& path, std::string_view text) {
  int fd = OpenOutputFile(path, O_TRUNC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO gives the caller a reason.
      int error = n < 0 ? errno : EIO;
      close(fd);
      errno = error;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A delayed write error may surface only at close, so its result counts too.
  return close(fd) == 0;
}

}  // namespace pc
