// An open file on a disk image (see image_file.h). Its data go into free clusters and the
// chain into the FAT in memory, for each write; its entry gets the new size and first cluster
// once, when it is finished, held back for the volume's batch, which writes the FAT, then a
// barrier, then the entries: so a power cut never leaves an entry that points past what
// reached the medium.
#include "platform/dos/image_file.h"

#include <cstring>

namespace pc::image_drive {

std::int64_t ImageFile::Read(std::uint8_t* out, std::size_t count, std::int64_t offset) {
  if (offset < 0) return -1;
  if (offset >= static_cast<std::int64_t>(entry_.size)) return 0;
  std::int64_t left = static_cast<std::int64_t>(entry_.size) - offset;
  if (static_cast<std::int64_t>(count) > left) count = static_cast<std::size_t>(left);
  if (!volume_->ReadRuns(chain_, out, count, static_cast<std::uint64_t>(offset))) return -1;
  return static_cast<std::int64_t>(count);
}

DiskResult ImageFile::Write(const std::uint8_t* data, std::size_t count, std::int64_t offset) {
  if (!writable_ || offset < 0 || offset > static_cast<std::int64_t>(entry_.size))
    return kWriteFault;
  if (count == 0) return kDiskOk;
  // The FAT as it is now: another program of the machine may have changed it. (Whether the
  // disk takes writes was asked when the file was opened.)
  if (DiskResult r = volume_->Sync(); r != kDiskOk) return r;
  const std::uint32_t cb = volume_->GetLayout().cluster_bytes;
  std::uint64_t end = static_cast<std::uint64_t>(offset) + count;
  if (end > 0xFFFFFFFFu) return kWriteFault;
  std::size_t need = (end + cb - 1) / cb;
  std::vector<std::uint32_t> added;
  if (need > chain_.size() &&
      !volume_->Allocate(static_cast<std::uint32_t>(need - chain_.size()), &added))
    return kWriteFault;  // the disk is full
  FatTable& fat = volume_->Fat();
  std::vector<std::uint32_t> clusters = chain_;
  clusters.insert(clusters.end(), added.begin(), added.end());
  image_io::IoResult wrote =
      volume_->WriteRuns(clusters, data, count, static_cast<std::uint64_t>(offset));
  if (wrote != image_io::IoResult::kOk) return image_io::WriteResultOf(wrote);
  // The chain goes into the FAT on the image with the next batch.
  if (!added.empty()) {
    fat.Link(chain_, added);
    chain_ = std::move(clusters);
  }
  written_ = true;
  // A cut before the entry is written leaves the new clusters lost (or a chain longer than the
  // size), never an entry past its chain.
  if (end > entry_.size) entry_.size = static_cast<std::uint32_t>(end);
  if (entry_.first_cluster == 0 && !chain_.empty())
    entry_.first_cluster = static_cast<std::uint16_t>(chain_[0]);
  return volume_->NoteData(count);
}

DiskResult ImageFile::Finish(bool set_date, std::uint32_t packed, std::int64_t /*seconds*/) {
  if (!writable_ || (!set_date && !written_)) return kDiskOk;
  if (DiskResult r = volume_->Sync(); r != kDiskOk) return r;
  if (!StillMine()) return kWriteFault;
  std::uint32_t when = set_date ? packed : NowPacked();
  entry_.time = static_cast<std::uint16_t>(when & 0xFFFF);
  entry_.date = static_cast<std::uint16_t>(when >> 16);
  entry_.attr |= kAttrArchive;
  // The data and chain on the medium before the entry that points to them: the entry waits
  // for the batch's barrier.
  first_on_disk_ = entry_.first_cluster;
  return volume_->Pend(entry_offset_, entry_);
}

// Whether the entry on the disk is still this file's (a rename may have moved it).
bool ImageFile::StillMine() {
  fat::DirEntry e;
  return volume_->Dir().EntryAt(entry_offset_, &e) &&
         std::memcmp(e.name, entry_.name, sizeof e.name) == 0 && e.first_cluster == first_on_disk_;
}

}  // namespace pc::image_drive
