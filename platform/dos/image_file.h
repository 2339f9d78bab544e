// An open file on a disk image: its directory entry and its cluster chain, on the volume.
#pragma once

#include <memory>
#include <vector>

#include "platform/dos/drive_backend.h"
#include "platform/dos/image_volume.h"

namespace pc::image_drive {

class ImageFile final : public disk_internal::OpenedFile {
 public:
  ImageFile(std::shared_ptr<Volume> volume, std::uint64_t entry_offset, const fat::DirEntry& entry,
            std::vector<std::uint32_t> chain, bool writable)
      : volume_(std::move(volume)),
        entry_offset_(entry_offset),
        entry_(entry),
        chain_(std::move(chain)),
        first_on_disk_(entry.first_cluster),
        writable_(writable) {}

  std::int64_t Size() const override { return entry_.size; }
  std::int64_t Read(std::uint8_t* out, std::size_t count, std::int64_t offset) override;
  DiskResult Write(const std::uint8_t* data, std::size_t count, std::int64_t offset) override;
  DiskResult Date(std::uint32_t* packed) override {
    *packed = entry_.Packed();
    return kDiskOk;
  }
  DiskResult Finish(bool set_date, std::uint32_t packed, std::int64_t unix_seconds) override;

 private:
  bool StillMine();

  std::shared_ptr<Volume> volume_;
  std::uint64_t entry_offset_;
  fat::DirEntry entry_;
  std::vector<std::uint32_t> chain_;
  std::uint16_t first_on_disk_;  // the first cluster the entry on the disk gives
  bool writable_;
  bool written_ = false;
};

}  // namespace pc::image_drive

namespace pc::disk_internal {
// The image backend on a seam made elsewhere (a test's image in memory).
std::unique_ptr<DriveBackend> MakeImageDiskOn(std::unique_ptr<image_io::ImageIo> io,
                                              image_drive::BatchBounds bounds = {});
}  // namespace pc::disk_internal
