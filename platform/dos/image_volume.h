// One image as this program sees it: the seam to its file, its layout, its FAT and its
// directories, kept while the seam says the image is as this program left it, read afresh
// otherwise.
#pragma once

#include <chrono>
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

// When a batch of closes is written at the latest: at `files` closes, `bytes` of data, or
// `age` after its first close. Half a second bounds in time what a cut or a kill can lose,
// whatever the files; the sizes bound it in size: a barrier writes back what the page cache
// holds of the batch and waits for the medium (a quarter of a millisecond and more), so a copy
// of a thousand small files shares two or three, about what a copy and one sync of the image
// cost; 512 entries are 16 KB held.
struct BatchBounds {
  int files = 512;
  std::size_t bytes = std::size_t{8} << 20;
  std::chrono::milliseconds age{500};
};

class Volume {
 public:
  // `open` gives the seam, on first use and again after the file could not be opened.
  using Opener = std::unique_ptr<image_io::ImageIo> (*)(const std::string& path);
  Volume(std::string path, Opener open) : path_(std::move(path)), open_(open) {}
  // On an image already open (a test's memory image), with the batch's bounds.
  Volume(std::unique_ptr<image_io::ImageIo> io, BatchBounds bounds);
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  ~Volume();

  // Makes what this program holds of the image its state now. kDriveNotReady for an image
  // that cannot be read or is no longer one the drives take.
  DiskResult Sync();
  // Sync, and whether the image takes writes: kAccessDenied when it is write-protected now
  // (its owner write bit taken away while it is in the drive counts).
  DiskResult SyncForWriting();
  // Everything written is on the medium (the batch first); then the chains released before are
  // freed. A failed write's result (image_io::WriteResultOf), also that of a batch written
  // since the last barrier that failed.
  DiskResult Barrier();
  // A finished file's entry, held back for the batch: a close costs no barrier of its own. The
  // batch is written when it reaches its bound, or at the next barrier, WriteBatch or reload.
  // The failed write's result when the batch this close completed could not be written.
  DiskResult Pend(std::uint64_t entry_offset, const fat::DirEntry& entry);
  // A file emptied to be written anew: its entry `entry` held back for the batch, after the
  // barrier that follows the other files' entries; its old chain from `old_first` released.
  // Until then the image keeps its old content, so a cut leaves the old file or the new one.
  void Replace(std::uint64_t entry_offset, const fat::DirEntry& entry, std::uint32_t old_first);
  // Data bytes written (counted against the batch's bounds): the failed write's result when
  // the batch they completed could not be written.
  DiskResult NoteData(std::size_t bytes);
  // The batch onto the image, not yet onto the medium: the FAT (whose chains point only to
  // data written before), a barrier, then the entries held back; the chains released are
  // freed after a second barrier. Another program that reads the image then sees the files
  // and the free space; a cut keeps the order.
  DiskResult WriteBatch();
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

  // Writes `count` bytes at `offset` of the clusters `chain`, adjacent clusters in one write
  // (kFailed where the chain is too short).
  image_io::IoResult WriteRuns(const std::vector<std::uint32_t>& chain, const std::uint8_t* data,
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
  image_io::IoResult Runs(const std::vector<std::uint32_t>& chain, std::size_t count,
                          std::uint64_t offset, Step step) const;

  std::string path_;
  Opener open_ = nullptr;
  std::unique_ptr<image_io::ImageIo> io_;
  std::unique_ptr<ImageDirectory> dir_;
  fat::Layout layout_;
  FatTable fat_;
  DiskResult WriteHeldBack();  // WriteBatch but for the released chains
  image_io::IoResult BarrierThenStaged(bool replacing);
  bool Unwritten() const { return fat_.Dirty() || dir_->Staged(); }

  std::vector<std::uint32_t> released_;  // first clusters of chains freed at the next barrier
  std::uint32_t released_clusters_ = 0;
  BatchBounds bounds_;
  int batch_files_ = 0;                                // closes held back
  std::size_t batch_bytes_ = 0;                        // data written since the last batch
  std::chrono::steady_clock::time_point batch_start_;  // the first close held back
  DiskResult batch_failed_ = kDiskOk;                  // how a batch failed since the last barrier
};

}  // namespace pc::image_drive
