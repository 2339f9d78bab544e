// Whole reads and writes at an offset of a host file descriptor: short transfers go on,
// interrupted ones are retried. False on an error (errno says which) or the end of the file
// (errno 0).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace pc {

inline bool PreadFully(int fd, void* data, std::size_t count, std::uint64_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (count > 0) {
    ssize_t n = pread(fd, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

inline bool PwriteFully(int fd, const void* data, std::size_t count, std::uint64_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    ssize_t n = pwrite(fd, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Whether a failed write, close or sync says that the host's disk or the user's quota is full,
// rather than that the medium failed.
inline bool HostDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace pc
