// The seam's common part: the cut hook, the byte counts, the confinement to the volume and the
// machine's image change count, around whichever file lies beneath (see image_io.h); and the
// image in memory that tests put there.
#include "platform/dos/image_io.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/dos/disk_internal.h"

namespace pc::image_io {
namespace {

std::int64_t g_writes_left = -1;  // LimitImageWrites
std::int64_t g_bytes_moved = 0;   // ImageBytesMoved

// The machine's count of changes to disk images; null without a drive table.
std::uint32_t* ImageWrites() {
  DiskSharedState* disks = disk_internal::Disks();
  return disks == nullptr ? nullptr : &disks->image_writes;
}

std::uint32_t MachineCount() {
  std::uint32_t* writes = ImageWrites();
  return writes == nullptr ? 0 : std::atomic_ref<std::uint32_t>(*writes).load();
}

}  // namespace

DiskResult WriteResultOf(IoResult r) {
  switch (r) {
    case IoResult::kOk:
      return kDiskOk;
    case IoResult::kFull:
      return kWriteFault;
    case IoResult::kFailed:
      return kDeviceFault;
    case IoResult::kShrunk:
      return kDriveNotReady;
  }
  return kDeviceFault;
}

IoResult ImageIo::Read(std::uint8_t* out, std::size_t count, std::uint64_t offset) {
  g_bytes_moved += static_cast<std::int64_t>(count);
  return ReadAt(out, count, offset);
}

IoResult ImageIo::Write(const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  bool allowed = !Protected() && offset >= start_ && offset <= end_ && count <= end_ - offset &&
                 g_writes_left != 0;
  if (allowed && g_writes_left > 0) --g_writes_left;
  IoResult r = IoResult::kFailed;
  if (allowed) {
    g_bytes_moved += static_cast<std::int64_t>(count);
    unsynced_ = true;
    r = WriteAt(data, count, offset);
  }
  // Every other program of the machine reads the image afresh, whatever reached it.
  if (std::uint32_t* writes = ImageWrites())
    seen_ = std::atomic_ref<std::uint32_t>(*writes).fetch_add(1) + 1;
  if (r != IoResult::kOk) {
    known_ = false;
    return r;
  }
  stamp_ = Stamp();
  if (follower_ != nullptr) follower_->Written(data, count, offset);
  return r;
}

// For benchmarks only: KALORIX_IMAGE_BARRIERS=off makes every barrier a no-op, to measure
// what the barriers cost.
bool BarriersOff() {
  static const bool kOff = [] {
    const char* v = std::getenv("KALORIX_IMAGE_BARRIERS");
    return v != nullptr && std::strcmp(v, "off") == 0;
  }();
  return kOff;
}

IoResult ImageIo::Barrier() {
  if (g_writes_left == 0) return IoResult::kFailed;
  if (BarriersOff() || !unsynced_) return IoResult::kOk;
  IoResult r = SyncAll();
  unsynced_ = r != IoResult::kOk;
  if (unsynced_) known_ = false;
  return r;
}

bool ImageIo::Stale() {
  if (!known_) return true;
  if (ImageWrites() != nullptr && MachineCount() != seen_) return true;
  return stamp_ && Stamp() != stamp_;
}

bool ImageIo::Foreign() { return !known_ || (stamp_ && Stamp() != stamp_); }

void ImageIo::Known() {
  known_ = true;
  seen_ = MachineCount();
  stamp_ = Stamp();
}

IoResult MemoryImage::Fault::Hits() {
  if (n <= 0) return IoResult::kOk;
  if (n > 1) {
    --n;
    return IoResult::kOk;
  }
  if (!sticky) n = 0;
  return error;
}

bool MemoryImage::Identify(std::uint64_t* device, std::uint64_t* inode) {
  *device = 0;
  *inode = reinterpret_cast<std::uintptr_t>(this);
  return true;
}

IoResult MemoryImage::ReadAt(std::uint8_t* out, std::size_t count, std::uint64_t offset) {
  if (offset > bytes_.size() || count > bytes_.size() - offset) return IoResult::kShrunk;
  std::memcpy(out, bytes_.data() + offset, count);
  return IoResult::kOk;
}

IoResult MemoryImage::WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  ++writes_;
  if (IoResult planted = fail_write_.Hits(); planted != IoResult::kOk) return planted;
  if (offset + count > bytes_.size()) bytes_.resize(offset + count);
  std::memcpy(bytes_.data() + offset, data, count);
  return IoResult::kOk;
}

IoResult MemoryImage::SyncAll() {
  ++barriers_;
  return fail_barrier_.Hits();
}

}  // namespace pc::image_io

namespace pc::disk_internal {

std::int64_t LimitImageWrites(std::int64_t writes) {
  std::int64_t left = image_io::g_writes_left;
  image_io::g_writes_left = writes;
  return left;
}

std::int64_t ImageBytesMoved() { return image_io::g_bytes_moved; }

}  // namespace pc::disk_internal
