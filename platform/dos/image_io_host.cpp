// The seam's host side: an image file through its descriptor (pread, pwrite, fdatasync), opened
// read-only while its owner write bit is off and reopened for writing when the bit comes back.
// For crash tests of runs of several programs, KALORIX_IMAGE_JOURNAL=FILE appends every write
// and barrier that reached an image to FILE (see WriteJournal).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos/disk_internal.h"
#include "platform/dos/host_io.h"
#include "platform/dos/image_io.h"

namespace pc::image_io {
namespace {

// The journal's descriptor, opened once a program (appending: the programs of a machine run one
// at a time); -1 without one.
int Journal() {
  static const int kFd = [] {
    const char* path = std::getenv("KALORIX_IMAGE_JOURNAL");
    return path == nullptr ? -1 : open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }();
  return kFd;
}

// One record in one write: 'W' or 'B', the image's inode, and for a write its offset, length and
// bytes, numbers little-endian as the host keeps them.
void WriteJournal(char kind, std::uint64_t inode, const std::uint8_t* data, std::size_t count,
                  std::uint64_t offset) {
  std::uint8_t head[1 + 8 + 8 + 8];
  head[0] = static_cast<std::uint8_t>(kind);
  std::uint64_t length = count;
  std::memcpy(head + 1, &inode, 8);
  std::memcpy(head + 9, &offset, 8);
  std::memcpy(head + 17, &length, 8);
  iovec parts[2] = {{head, sizeof head}, {const_cast<std::uint8_t*>(data), count}};
  if (writev(Journal(), parts, count == 0 ? 1 : 2) < 0) std::abort();  // a test's setting
}

// What a failed call of the host says, by errno.
IoResult HostFailure(int error) {
  if (error == 0) return IoResult::kShrunk;  // the file ended before the bytes
  return HostDiskFull(error) ? IoResult::kFull : IoResult::kFailed;
}

class HostImage final : public ImageIo {
 public:
  HostImage(std::string path, int fd, bool read_only)
      : path_(std::move(path)), fd_(fd), protected_(read_only) {}
  ~HostImage() override { close(fd_); }

  std::optional<std::uint64_t> Size() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  bool Protected() const override { return protected_; }

  bool Writable() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0 || (st.st_mode & S_IWUSR) == 0) return false;
    if (!protected_) return true;
    int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // Written only when no other machine shares it: it stays write-protected otherwise.
    if (!disk_internal::LockImageFile(fd, true)) {
      close(fd);
      return false;
    }
    close(fd_);
    fd_ = fd;
    protected_ = false;
    return true;
  }

  bool Identify(std::uint64_t* device, std::uint64_t* inode) override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
  }

 protected:
  IoResult ReadAt(std::uint8_t* out, std::size_t count, std::uint64_t offset) override {
    return PreadFully(fd_, out, count, offset) ? IoResult::kOk : HostFailure(errno);
  }
  IoResult WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t offset) override {
    if (!PwriteFully(fd_, data, count, offset)) return HostFailure(errno);
    if (Journal() >= 0) WriteJournal('W', Inode(), data, count, offset);
    return IoResult::kOk;
  }
  IoResult SyncAll() override {
    if (fdatasync(fd_) != 0) return errno == 0 ? IoResult::kFailed : HostFailure(errno);
    if (Journal() >= 0) WriteJournal('B', Inode(), nullptr, 0, 0);
    return IoResult::kOk;
  }

  std::uint64_t Inode() {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Identify(&device, &inode);
    return inode;
  }

  std::optional<HostStamp> Stamp() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return std::nullopt;
    return HostStamp{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
                     st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
  }

 private:
  std::string path_;
  int fd_;
  bool protected_;
};

}  // namespace

std::unique_ptr<ImageIo> OpenHostImage(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  bool read_only = (st.st_mode & S_IWUSR) == 0;
  int fd = read_only ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    read_only = true;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  return std::make_unique<HostImage>(path, fd, read_only);
}

}  // namespace pc::image_io
