// The seam's host side: an image file through its descriptor (pread, pwrite, fdatasync), opened
// read-only while its owner write bit is off and reopened for writing when the bit comes back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/host_io.h"
#include "platform/dos/image_io.h"

namespace pc::image_io {
namespace {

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
  bool ReadAt(std::uint8_t* out, std::size_t count, std::uint64_t offset) override {
    return PreadFully(fd_, out, count, offset);
  }
  bool WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t offset) override {
    return PwriteFully(fd_, data, count, offset);
  }
  bool SyncAll() override { return fdatasync(fd_) == 0; }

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
