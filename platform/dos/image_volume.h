// One image as this program sees it: the seam to its file, its layout, its FAT and its
// directories, kept while the seam says the image is as this program left it, read afresh
// otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/fat_table.h"
#include "platform/dos/fat_volume.h"
#include "platform/dos/image_dir.h"
#include "platform/dos/image_io.h"

namespace pc::image_drive {

// The FAT volume of an image: the file itself, or its partition.
fat::LayoutResult DecodeImageVolume(image_io::ImageIo& io);

class Volume {
 public:
  // `open` gives the seam, on first use and again after the file could not be opened.
  using Opener = std::unique_ptr<image_io::ImageIo> (*)(const std::string& path);
  Volume(std::string path, Opener open) : path_(std::move(path)), open_(open) {}
  // On an image already open (a test's memory image).
  explicit Volume(std::unique_ptr<image_io::ImageIo> io);
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  ~Volume();

  // Makes what this program holds of the image its state now. kDriveNotReady for an image
  // that cannot be read or is no longer one the drives take.
  DiskResult Sync();
  // Sync, and whether the image takes writes: kAccessDenied when it is write-protected now
  // (its owner write bit taken away while it is in the drive counts).
  DiskResult SyncForWriting();
  // Everything written is on the medium; then the chains released before are freed.
  DiskResult Barrier();
  // Frees the chain from `first` once the change that let go of it (an entry emptied, erased,
  // renamed over) is on the medium: at the next barrier, so that no cut leaves an entry on
  // clusters that are another file's by then.
  void Release(std::uint32_t first);
  // Free clusters, those released counted.
  std::uint32_t FreeCount() const { return fat_.FreeCount() + released_clusters_; }
  // `count` free clusters, lowest first; where too few are free, a barrier frees the released.
  bool Allocate(std::uint32_t count, std::vector<std::uint32_t>* out);

  // Steps each time this program reads the image afresh, in any of its volumes: with the
  // machine's change count it stamps what a listing saw.
  static std::uint32_t Loads();

  image_io::ImageIo& Io() { return *io_; }
  bool Protected() const { return io_ == nullptr || io_->Protected(); }
  const fat::Layout& GetLayout() const { return layout_; }
  FatTable& Fat() { return fat_; }
  ImageDirectory& Dir() { return *dir_; }

  // Writes `count` bytes at `offset` of the clusters `chain`, adjacent clusters in one write.
  bool WriteRuns(const std::vector<std::uint32_t>& chain, const std::uint8_t* data,
                 std::size_t count, std::uint64_t offset);
  bool ReadRuns(const std::vector<std::uint32_t>& chain, std::uint8_t* out, std::size_t count,
                std::uint64_t offset);

  // The clusters of a subdirectory entry; false for a damaged chain.
  bool DirOf(const fat::DirEntry& e, DirRef* dir) const;
  // Walks to the directory holding the last of `components` and looks it up there.
  DiskResult Walk(const std::vector<std::string>& components, DirRef* parent,
                  std::optional<Slot>* last);
  // SyncForWriting, then Walk.
  DiskResult WalkToChange(const std::vector<std::string>& components, DirRef* parent,
                          std::optional<Slot>* last);

 private:
  void Attach(std::unique_ptr<image_io::ImageIo> io);
  template <typename Step>
  bool Runs(const std::vector<std::uint32_t>& chain, std::size_t count, std::uint64_t offset,
            Step step) const;

  std::string path_;
  Opener open_ = nullptr;
  std::unique_ptr<image_io::ImageIo> io_;
  std::unique_ptr<ImageDirectory> dir_;
  fat::Layout layout_;
  FatTable fat_;
  std::vector<std::uint32_t> released_;  // first clusters of chains freed at the next barrier
  std::uint32_t released_clusters_ = 0;
};

}  // namespace pc::image_drive
