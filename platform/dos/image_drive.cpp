// The disk-image backend of the drives: path walks, directory listings, files, directories,
// erasing, renaming and free space on a FAT12 or FAT16 volume, through one volume object per
// image that keeps its layout, FAT and directories in memory while nothing else changes the
// image (the seam beneath tells).
#include <sys/mman.h>

#include <atomic>
#include <cstring>

#include "platform/dos/drive_backend.h"
#include "platform/dos/host_io.h"
#include "platform/dos/image_file.h"
#include "platform/dos/image_volume.h"

namespace pc::image_drive {
namespace {

using disk_internal::DriveBackend;
using disk_internal::FileIdentity;
using disk_internal::Listed;
using disk_internal::NameFilter;
using disk_internal::OpenedFile;
using disk_internal::OpenMode;
using disk_internal::Resolved;
using disk_internal::SpaceReport;
using fat::DirEntry;
using fat::kEntryBytes;
using fat::Layout;

std::string Upper(const std::vector<std::string>& components) {
  std::string out;
  for (const std::string& c : components) out += "\\" + disk_internal::UpperCase(c);
  return out;
}

class ImageDisk final : public DriveBackend {
 public:
  explicit ImageDisk(std::shared_ptr<Volume> volume) : volume_(std::move(volume)) {}

  std::optional<std::uint64_t> ListingStamp() override {
    DiskSharedState* disks = disk_internal::Disks();
    if (disks == nullptr || volume_->Sync() != kDiskOk) return std::nullopt;
    return std::uint64_t{Volume::Loads()} << 32 |
           std::atomic_ref<std::uint32_t>(disks->image_writes).load();
  }

  DiskResult Resolve(const std::vector<std::string>& names, Resolved* out) override;
  DiskResult List(const std::vector<std::string>& dir_names, const NameFilter& wanted,
                  std::vector<Listed>* out) override;
  DiskResult Open(const Resolved& where, OpenMode mode, std::unique_ptr<OpenedFile>* file) override;
  DiskResult MakeDir(const Resolved& where) override;
  DiskResult Erase(const Resolved& where) override;
  DiskResult Rename(const Resolved& from, const Resolved& to) override;
  DiskResult Measure(SpaceReport* report) override;

  std::int64_t AllocatedBytes(std::int64_t size) const override {
    std::int64_t cluster = volume_->GetLayout().cluster_bytes;
    if (cluster == 0) return size;
    return (size + cluster - 1) / cluster * cluster;
  }

  bool Limited() const override { return true; }

  DiskResult Sync() override { return volume_->Barrier(); }
  DiskResult WriteHeldBack() override { return volume_->WriteBatch(); }

  bool WriteProtected() override {
    return volume_->Sync() == kDiskOk && volume_->SyncForWriting() == kAccessDenied;
  }

  bool Identify(const Resolved& where, FileIdentity* id) override {
    if (volume_->Sync() != kDiskOk || !volume_->Io().Identify(&id->device, &id->inode))
      return false;
    id->within = Upper(where.components);
    return true;
  }

 private:
  DiskResult Empty(const Slot& found, DirEntry* e);

  std::shared_ptr<Volume> volume_;
};

DiskResult ImageDisk::Resolve(const std::vector<std::string>& names, Resolved* out) {
  out->exists = true;
  out->is_dir = true;
  DiskResult r = volume_->Sync();
  if (r != kDiskOk) return r;
  DirRef dir;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool last = i + 1 == names.size();
    std::uint8_t name[11];
    std::optional<Slot> found;
    if (fat::MakeShortName(names[i], name)) {
      r = volume_->Dir().Find(dir, name, &found);
      if (r != kDiskOk) return r;
    } else if (!last) {
      return kPathNotFound;
    } else {
      out->bad_name = true;
    }
    if (!found) {
      if (!last) return kPathNotFound;
      out->components.push_back(disk_internal::UpperCase(names[i]));
      out->exists = false;
      out->is_dir = false;
      return kDiskOk;
    }
    bool is_dir = (found->entry.attr & kAttrDirectory) != 0;
    out->components.push_back(fat::EntryName(found->entry.name));
    out->is_dir = is_dir;
    if (!last) {
      if (!is_dir) return kPathNotFound;
      if (!volume_->DirOf(found->entry, &dir)) return kPathNotFound;
    }
  }
  return kDiskOk;
}

DiskResult ImageDisk::List(const std::vector<std::string>& dir_names, const NameFilter& wanted,
                           std::vector<Listed>* out) {
  out->clear();
  DiskResult r = volume_->Sync();
  if (r != kDiskOk) return r;
  DirRef dir;
  if (!dir_names.empty()) {
    std::optional<Slot> found;
    r = volume_->Walk(dir_names, &dir, &found);
    if (r != kDiskOk) return r;
    if (!found || (found->entry.attr & kAttrDirectory) == 0) return kPathNotFound;
    if (!volume_->DirOf(found->entry, &dir)) return kReadFault;
  }
  // Every name is asked about as it lies in the directory; only the entries taken are decoded.
  return volume_->Dir().Scan(dir, [&](std::uint64_t, EntryView view) {
    if (view.Deleted() || view.Dot() || view.LongName()) return false;
    std::uint8_t name[11];
    std::memcpy(name, view.Name(), sizeof name);
    std::string text = fat::EntryName(name);
    if (!wanted(text, nullptr)) return false;
    DirEntry e = view.Decode();
    Listed item;
    item.name = std::move(text);
    item.attr = static_cast<std::uint8_t>(e.attr & kAttrAny);
    item.time = e.Packed();
    item.size = (e.attr & (kAttrDirectory | kAttrVolumeLabel)) != 0 ? 0 : e.size;
    if (wanted(item.name, &item)) out->push_back(std::move(item));
    return false;
  });
}

// An existing file emptied for a create: its new entry held back for the batch, where it goes
// after what was written before is on the medium (a copy kept of what is about to go, as
// MEAL.KPT is of MEAL.DAT's foods); its old clusters released (freed once the entry is on the
// medium).
DiskResult ImageDisk::Empty(const Slot& found, DirEntry* e) {
  DirEntry fresh = NewEntry(e->name, kAttrArchive);
  std::memcpy(fresh.reserved, e->reserved, sizeof fresh.reserved);
  volume_->Replace(found.offset, fresh, e->first_cluster);
  *e = fresh;
  return kDiskOk;
}

DiskResult ImageDisk::Open(const Resolved& where, OpenMode mode,
                           std::unique_ptr<OpenedFile>* file) {
  bool create = mode == OpenMode::kCreate;
  DiskResult r = create ? volume_->SyncForWriting() : volume_->Sync();
  if (r != kDiskOk) return r;
  DirRef parent;
  std::optional<Slot> found;
  r = volume_->Walk(where.components, &parent, &found);
  if (r != kDiskOk) return r;
  // An existing file opens for writing on a write-protected disk; its writes fail.
  bool writable = mode != OpenMode::kReadOnly && (create || volume_->SyncForWriting() == kDiskOk) &&
                  !volume_->Protected();
  if (found) {
    DirEntry e = found->entry;
    if ((e.attr & (kAttrDirectory | kAttrVolumeLabel)) != 0) return kAccessDenied;
    if (mode != OpenMode::kReadOnly && (e.attr & kAttrReadOnly) != 0) return kAccessDenied;
    std::vector<std::uint32_t> chain;
    if (create) {
      r = Empty(*found, &e);
      if (r != kDiskOk) return r;
    } else if ((e.first_cluster != 0 || e.size != 0) &&
               !volume_->Fat().Chain(e.first_cluster, e.size, &chain)) {
      return kReadFault;  // a damaged file
    }
    *file = std::make_unique<ImageFile>(volume_, found->offset, e, std::move(chain), writable);
    return kDiskOk;
  }
  if (!create) return kFileNotFound;
  std::uint8_t name[11];
  if (!fat::MakeShortName(where.components.back(), name)) return kPathNotFound;
  std::uint64_t slot = 0;
  r = volume_->Dir().FreeSlot(&parent, volume_->Fat(), &slot);
  if (r != kDiskOk) return r;
  DirEntry fresh = NewEntry(name, kAttrArchive);
  r = image_io::WriteResultOf(volume_->Dir().WriteEntry(slot, fresh));
  if (r != kDiskOk) return r;
  *file = std::make_unique<ImageFile>(volume_, slot, fresh, std::vector<std::uint32_t>{}, writable);
  return kDiskOk;
}

DiskResult ImageDisk::MakeDir(const Resolved& where) {
  DirRef parent;
  std::optional<Slot> found;
  DiskResult r = volume_->WalkToChange(where.components, &parent, &found);
  if (r != kDiskOk) return r;
  if (found) return kAccessDenied;
  std::uint8_t name[11];
  if (!fat::MakeShortName(where.components.back(), name)) return kPathNotFound;
  std::uint64_t slot = 0;
  r = volume_->Dir().FreeSlot(&parent, volume_->Fat(), &slot);
  if (r != kDiskOk) return r;
  std::vector<std::uint32_t> cluster;
  if (!volume_->Allocate(1, &cluster)) return kAccessDenied;
  const Layout& layout = volume_->GetLayout();
  // The new directory's cluster with "." and "..", then the FAT, then (after a barrier) its
  // entry.
  std::vector<std::uint8_t> bytes(layout.cluster_bytes, 0);
  DirEntry dot = NewEntry({'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, kAttrDirectory);
  dot.first_cluster = static_cast<std::uint16_t>(cluster[0]);
  DirEntry dotdot = dot;
  dotdot.name[1] = '.';
  dotdot.first_cluster = parent.root ? 0 : static_cast<std::uint16_t>(parent.chain[0]);
  fat::EncodeEntry(dot, std::span<std::uint8_t, kEntryBytes>(bytes.data(), kEntryBytes));
  fat::EncodeEntry(dotdot,
                   std::span<std::uint8_t, kEntryBytes>(bytes.data() + kEntryBytes, kEntryBytes));
  r = image_io::WriteResultOf(volume_->WriteRuns(cluster, bytes.data(), bytes.size(), 0));
  if (r != kDiskOk) return r;
  volume_->Fat().Link({}, cluster);
  r = image_io::WriteResultOf(volume_->Fat().Write(volume_->Io()));
  if (r == kDiskOk) r = volume_->Barrier();
  if (r != kDiskOk) return r;
  DirEntry entry = NewEntry(name, kAttrDirectory);
  entry.first_cluster = static_cast<std::uint16_t>(cluster[0]);
  return image_io::WriteResultOf(volume_->Dir().WriteEntry(slot, entry));
}

DiskResult ImageDisk::Erase(const Resolved& where) {
  DirRef parent;
  std::optional<Slot> found;
  DiskResult r = volume_->WalkToChange(where.components, &parent, &found);
  if (r != kDiskOk) return r;
  if (!found) return kFileNotFound;
  DirEntry e = found->entry;
  if ((e.attr & (kAttrDirectory | kAttrReadOnly | kAttrVolumeLabel)) != 0) return kAccessDenied;
  // What was written before on the medium first (the file's content put back elsewhere, as
  // MEAL.KPT's foods are into MEAL.DAT); then the entry goes, on the medium before its clusters
  // are freed: at worst they are left lost, never in two files.
  r = volume_->Barrier();
  if (r == kDiskOk)
    r = image_io::WriteResultOf(
        volume_->Dir().WriteEntries(volume_->Dir().Removal(parent, *found)));
  if (r != kDiskOk) return r;
  volume_->Release(e.first_cluster);
  return volume_->Barrier();
}

DiskResult ImageDisk::Rename(const Resolved& from, const Resolved& to) {
  DiskResult r = volume_->SyncForWriting();
  if (r != kDiskOk) return r;
  DirRef from_dir;
  DirRef to_dir;
  std::optional<Slot> source;
  std::optional<Slot> target;
  r = volume_->Walk(from.components, &from_dir, &source);
  if (r != kDiskOk) return r;
  if (!source) return kFileNotFound;
  r = volume_->Walk(to.components, &to_dir, &target);
  if (r != kDiskOk) return r;
  if ((source->entry.attr & (kAttrDirectory | kAttrVolumeLabel)) != 0) return kAccessDenied;
  DirEntry moved = source->entry;
  if (!fat::MakeShortName(to.components.back(), moved.name)) return kPathNotFound;
  ImageDirectory& dir = volume_->Dir();
  if (target) {
    if (target->offset == source->offset)
      return image_io::WriteResultOf(dir.WriteEntry(source->offset, moved));
    if ((target->entry.attr & (kAttrDirectory | kAttrReadOnly | kAttrVolumeLabel)) != 0)
      return kAccessDenied;
  }
  // No moment with two entries on one chain: the old name goes first (or in the same sector
  // write as the new one), then the new entry, then the replaced file's clusters are freed.
  // A cut in between leaves the replaced file in place and the renamed one's clusters lost.
  EntryWrites writes = dir.Removal(from_dir, *source);
  std::uint64_t slot = source->offset;  // renamed in place (its long name goes)
  if (target) {
    slot = target->offset;
  } else if (!(from_dir == to_dir)) {
    r = dir.FreeSlot(&to_dir, volume_->Fat(), &slot);
    if (r != kDiskOk) return r;
  }
  if (slot == source->offset) writes.pop_back();
  // What was written before on the medium first, and the old name off it before the new entry
  // lands in another sector (a cut never leaves both), unless one sector write does both.
  r = volume_->Barrier();
  if (r != kDiskOk) return r;
  bool one_sector = true;
  for (const auto& w : writes)
    one_sector = one_sector && w.first / fat::kSectorBytes == slot / fat::kSectorBytes;
  if (!one_sector) {
    r = image_io::WriteResultOf(dir.WriteEntries(writes));
    if (r == kDiskOk) r = volume_->Barrier();
    if (r != kDiskOk) return r;
    writes.clear();
  }
  writes.emplace_back(slot, moved);
  r = image_io::WriteResultOf(dir.WriteEntries(writes));
  if (r != kDiskOk || !target) return r;
  volume_->Release(target->entry.first_cluster);
  return volume_->Barrier();
}

DiskResult ImageDisk::Measure(SpaceReport* report) {
  *report = SpaceReport{};
  DiskResult r = volume_->Sync();
  if (r != kDiskOk) return r;
  const Layout& layout = volume_->GetLayout();
  r = volume_->Dir().RootEntriesUsed(&report->root_entries_used);
  if (r != kDiskOk) return r;
  report->root_entries_max = static_cast<int>(layout.root_entries);
  report->total_bytes = static_cast<std::int64_t>(layout.cluster_count) * layout.cluster_bytes;
  report->free_bytes = static_cast<std::int64_t>(volume_->FreeCount()) * layout.cluster_bytes;
  report->limited = true;
  return kDiskOk;
}

}  // namespace
}  // namespace pc::image_drive

namespace pc::disk_internal {

std::unique_ptr<DriveBackend> MakeImageDisk(const std::string& image_path) {
  return std::make_unique<image_drive::ImageDisk>(
      std::make_shared<image_drive::Volume>(image_path, image_io::OpenHostImage));
}

std::unique_ptr<DriveBackend> MakeImageDiskOn(std::unique_ptr<image_io::ImageIo> io,
                                              image_drive::BatchBounds bounds) {
  return std::make_unique<image_drive::ImageDisk>(
      std::make_shared<image_drive::Volume>(std::move(io), bounds));
}

}  // namespace pc::disk_internal
