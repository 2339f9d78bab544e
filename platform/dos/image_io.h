// The one seam under a disk image: every read, write and barrier of an image file goes through
// an ImageIo, so that the FAT and directory code runs on memory in tests as it runs on the host
// file, and the cut hook, the byte counts and the machine's image change count live here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/disk.h"

namespace pc::image_io {

// What became of a read, write or barrier of the image file, as the host said it: a full host
// disk and a failing medium are told apart up to the program and the run's summary.
enum class IoResult : std::uint8_t {
  kOk,
  kFull,    // no room left on the host's disk (ENOSPC) or in the user's quota (EDQUOT)
  kFailed,  // the medium failed (EIO, any other error); also a write the seam refuses
  kShrunk,  // a read past the file's end: the file shrank under this program
};

// The disk services' result for a write that ended so, as a host directory reports the same
// host error: a full host disk is a full disk (kWriteFault), a failing medium a device fault
// (kDeviceFault), an image that shrank a drive that is not ready.
DiskResult WriteResultOf(IoResult r);

// What the host says of an image file: changed by anything but this program's own writes when
// it differs from what this program's last write or read left.
struct HostStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const HostStamp&) const = default;
};

// Told of every write that reached the image, so that what it keeps of those bytes follows.
class WriteFollower {
 public:
  virtual void Written(const std::uint8_t* data, std::size_t count, std::uint64_t offset) = 0;

 protected:
  ~WriteFollower() = default;
};

class ImageIo {
 public:
  ImageIo() = default;
  ImageIo(const ImageIo&) = delete;
  ImageIo& operator=(const ImageIo&) = delete;
  virtual ~ImageIo() = default;

  // `count` bytes at `offset`: kShrunk where the file ends before them.
  IoResult Read(std::uint8_t* out, std::size_t count, std::uint64_t offset);
  // Every write of the image: after one that failed, what this program keeps of the image is
  // read afresh. Only inside the span Confine set; steps the machine's change count.
  IoResult Write(const std::uint8_t* data, std::size_t count, std::uint64_t offset);
  // Everything written before it is on the medium when it returns kOk (at once where nothing
  // was written since the last one that called for it).
  IoResult Barrier();
  // What was written since the last barrier calls for none of its own: a cut that loses it
  // harms nothing (clusters freed, then lost). The next write calls for one again.
  void NeedsNoBarrier() { unsynced_ = false; }

  // Writes land only in [start, end): the volume.
  void Confine(std::uint64_t start, std::uint64_t end) {
    start_ = start;
    end_ = end;
  }
  void Follow(WriteFollower* follower) { follower_ = follower; }

  // Whether what this program keeps of the image may no longer be its state: another program
  // of the machine wrote it, another tool changed it, or a write failed since Known.
  bool Stale();
  // Stale for a reason other than another program of the machine: a failed write, or a change
  // by something else (another tool, the file replaced).
  bool Foreign();
  // What this program keeps of the image is its state now (just read).
  void Known();

  // The file's bytes now; empty when the host cannot tell (the file is gone).
  virtual std::optional<std::uint64_t> Size() = 0;
  // Opened read-only: the image was write-protected when it was opened.
  virtual bool Protected() const = 0;
  // Whether the image takes writes now: false while its owner write bit is off; reopened for
  // writing where the bit came back.
  virtual bool Writable() = 0;
  // The host file's device and inode (for telling whether two paths name one file).
  virtual bool Identify(std::uint64_t* device, std::uint64_t* inode) = 0;

 protected:
  virtual IoResult ReadAt(std::uint8_t* out, std::size_t count, std::uint64_t offset) = 0;
  virtual IoResult WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t offset) = 0;
  virtual IoResult SyncAll() = 0;
  // The host's view of the file, where there is a host file.
  virtual std::optional<HostStamp> Stamp() { return std::nullopt; }

 private:
  std::uint64_t start_ = 0;
  std::uint64_t end_ = UINT64_MAX;
  WriteFollower* follower_ = nullptr;
  bool known_ = false;
  bool unsynced_ = false;   // written since the last barrier
  std::uint32_t seen_ = 0;  // the machine's change count when this program last knew the image
  std::optional<HostStamp> stamp_;  // the file as this program last left or read it
};

// The image file at `path`, opened for writing unless its owner write bit is off; null when it
// is no regular file or cannot be opened.
std::unique_ptr<ImageIo> OpenHostImage(const std::string& path);

// An image in memory, for tests: its bytes, and faults to plant.
class MemoryImage final : public ImageIo {
 public:
  explicit MemoryImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  // The Nth write (or barrier) from now fails with `error` (kFull: ENOSPC, kFailed: EIO), and
  // every later one where `sticky` (n 0: none).
  void FailWrite(int n, IoResult error, bool sticky = false) { fail_write_ = {n, error, sticky}; }
  void FailBarrier(int n, IoResult error, bool sticky = false) {
    fail_barrier_ = {n, error, sticky};
  }
  void SetProtected(bool on) { protected_ = on; }
  int Writes() const { return writes_; }
  int Barriers() const { return barriers_; }

  std::optional<std::uint64_t> Size() override { return bytes_.size(); }
  bool Protected() const override { return protected_; }
  bool Writable() override { return !protected_; }
  bool Identify(std::uint64_t* device, std::uint64_t* inode) override;

 protected:
  IoResult ReadAt(std::uint8_t* out, std::size_t count, std::uint64_t offset) override;
  IoResult WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t offset) override;
  IoResult SyncAll() override;

 private:
  struct Fault {
    int n = 0;
    IoResult error = IoResult::kFailed;
    bool sticky = false;
    IoResult Hits();  // kOk, or the error planted for this call
  };
  std::vector<std::uint8_t> bytes_;
  Fault fail_write_;
  Fault fail_barrier_;
  bool protected_ = false;
  int writes_ = 0;
  int barriers_ = 0;
};

}  // namespace pc::image_io
