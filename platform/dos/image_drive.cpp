// The disk-image backend of the drives: path walks, directory listings, files, directories,
// erasing, renaming and free space on a FAT12 or FAT16 volume, through one volume object per
// image that keeps its layout, FAT and directories in memory while nothing else of the machine
// changes the image (a change counter in the machine state tells).
#include "platform/dos/image_drive.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "platform/dos/blank_file.h"
#include "platform/dos/drive_backend.h"
#include "platform/dos/fat12_image.h"
#include "platform/dos/fat_disk.h"
#include "platform/dos/host_io.h"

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
using fat::kSectorBytes;
using fat::Layout;

std::int64_t g_writes_left = -1;  // LimitImageWrites
std::int64_t g_bytes_moved = 0;   // ImageBytesMoved

// The time now, DOS-packed: converted once a second (every new entry asks).
std::uint32_t NowPacked() {
  static std::time_t converted = -1;
  static std::uint32_t packed = 0;
  std::time_t now = std::time(nullptr);
  if (now != converted) {
    packed = PackDosTime(static_cast<std::int64_t>(now));
    converted = now;
  }
  return packed;
}

// A directory: the fixed root region, or a subdirectory's clusters.
struct DirRef {
  bool root = true;
  std::vector<std::uint32_t> chain;
};

struct Slot {
  std::uint64_t offset = 0;
  DirEntry entry;
};

using EntryWrites = std::vector<std::pair<std::uint64_t, DirEntry>>;

DirEntry NewEntry(const std::uint8_t (&name)[11], std::uint8_t attr) {
  DirEntry e;
  std::memcpy(e.name, name, 11);
  e.attr = attr;
  std::uint32_t now = NowPacked();
  e.time = static_cast<std::uint16_t>(now & 0xFFFF);
  e.date = static_cast<std::uint16_t>(now >> 16);
  return e;
}

// The machine's count of changes to disk images; null without a drive table.
std::uint32_t* ImageWrites() {
  DiskSharedState* disks = disk_internal::Disks();
  return disks == nullptr ? nullptr : &disks->image_writes;
}

// Counts, in this program, image disks mounted and the changes made through them that do not
// write the image at once (a new file's entry waits in memory); with the machine's count of
// image writes it stamps what a listing saw.
std::uint32_t g_image_disk_changes = 0;

// The FAT volume of an image file: the file itself, or its partition.
fat::LayoutResult DecodeImage(int fd, std::uint64_t file_bytes) {
  return fat::DecodeDisk(
      [&](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        std::uint64_t have = offset < file_bytes ? file_bytes - offset : 0;
        std::size_t n = have < out.size() ? static_cast<std::size_t>(have) : out.size();
        g_bytes_moved += static_cast<std::int64_t>(n);
        return PreadFully(fd, out.data(), n, offset) ? n : 0;
      },
      file_bytes);
}

// A shared mapping of an image file, through which the volume's small writes of its own
// records (FAT sectors, directory entries) are stores: where the image's page cache holds
// large folios, every small pwrite walks the block buffers of a whole folio, a store does not.
// A store reaches the page cache at once, as a pwrite does, so a kill leaves the same bytes.
// Stores go only where the file has blocks, on file systems that overwrite blocks in place and
// never share them: a store that needs a block can meet a full disk, and a mapping reports that
// with a signal. (Nor past the file's end: the image is the machine's own while it runs, and
// nothing of the machine shortens it.)
class StoreMapping {
 public:
  StoreMapping() = default;
  StoreMapping(const StoreMapping&) = delete;
  StoreMapping& operator=(const StoreMapping&) = delete;
  ~StoreMapping() { Reset(); }

  // Forgets the mapping and what it knew of the file's blocks (the file may have changed).
  void Reset() {
    if (base_ != nullptr) munmap(base_, bytes_);
    base_ = nullptr;
    bytes_ = 0;
    tried_ = false;
    blocks_ = {};
  }

  // Stores `count` bytes at `offset` of the file `fd` (mapped up to `limit`, the volume's
  // end); false where it cannot, and the caller writes them.
  bool Store(int fd, std::uint64_t limit, const std::uint8_t* data, std::size_t count,
             std::uint64_t offset) {
    if (!tried_) Map(fd, limit);
    if (base_ == nullptr || offset > bytes_ || count > bytes_ - offset ||
        !HasBlocks(fd, offset, count))
      return false;
    std::memcpy(base_ + offset, data, count);
    return true;
  }

 private:
  void Map(int fd, std::uint64_t limit) {
    tried_ = true;
    struct statfs fs {};
    struct stat st {};
    if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0) return;
    // ext2/3/4 and tmpfs only: one with copy-on-write or shared extents allocates at a store.
    if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != TMPFS_MAGIC) return;
    std::uint64_t bytes = std::min(static_cast<std::uint64_t>(st.st_size), limit);
    if (bytes == 0 || bytes > SIZE_MAX) return;
    void* base =
        mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(base);
    bytes_ = static_cast<std::size_t>(bytes);
  }

  // Whether the file has blocks for all of [offset, offset + count): the system's answer
  // (no hole up to its end) kept for the span it gave.
  bool HasBlocks(int fd, std::uint64_t offset, std::size_t count) {
    for (const Span& span : blocks_)
      if (span.start <= offset && span.end >= offset + count) return true;
    off_t hole = lseek(fd, static_cast<off_t>(offset), SEEK_HOLE);
    if (hole < 0 || static_cast<std::uint64_t>(hole) < offset + count) return false;
    blocks_[next_span_++ % blocks_.size()] = {offset, static_cast<std::uint64_t>(hole)};
    return true;
  }

  std::uint8_t* base_ = nullptr;
  std::size_t bytes_ = 0;
  bool tried_ = false;
  struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  std::array<Span, 8> blocks_{};  // spans that have blocks, the last ones asked about
  std::size_t next_span_ = 0;     // the span replaced next
};

// One image file as this program sees it: its descriptor, layout, FAT and the directory regions
// it has read. They stay valid while the machine's change count is the one this program left
// (every program of the machine counts its changes there, and the image is the machine's own).
// Every change goes to the image in one order: data, then the FAT (the changed part of both
// copies in one write), then the directory entries.
class Volume {
 public:
  explicit Volume(std::string path) : path_(std::move(path)) {}
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  ~Volume() {
    if (loaded_) WritePending();
    stores_.Reset();
    if (fd_ >= 0) close(fd_);
  }

  // Makes what this program holds of the image its state now. kDriveNotReady for an image
  // that cannot be read or is no longer one the drives take.
  DiskResult Sync() {
    std::uint32_t* writes = ImageWrites();
    std::uint32_t now = writes == nullptr ? 0 : std::atomic_ref<std::uint32_t>(*writes).load();
    if (loaded_ && writes != nullptr && now == seen_) return kDiskOk;
    loaded_ = false;
    stores_.Reset();
    regions_.clear();
    pending_.clear();
    indexes_ = {};
    dirty_lo_ = dirty_hi_ = 0;
    if (fd_ < 0) {
      struct stat st {};
      if (stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kDriveNotReady;
      protected_ = (st.st_mode & S_IWUSR) == 0;
      fd_ = protected_ ? -1 : open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd_ < 0) {
        protected_ = true;
        fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      }
      if (fd_ < 0) return kDriveNotReady;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) return kDriveNotReady;
    fat::LayoutResult decoded = DecodeImage(fd_, static_cast<std::uint64_t>(st.st_size));
    if (!decoded.layout) return kDriveNotReady;
    layout_ = *decoded.layout;
    fat_.resize(layout_.fat_bytes);
    if (!Read(fat_.data(), fat_.size(), layout_.fat_offset)) return kDriveNotReady;
    free_count_ = fat::FreeClusters(fat_, layout_);
    first_free_ = 2;
    loaded_ = true;
    seen_ = now;
    return kDiskOk;
  }

  // Sync, and whether the image takes writes: kAccessDenied when it is write-protected now
  // (its owner write bit taken away while it is in the drive counts).
  DiskResult SyncForWriting() {
    DiskResult r = Sync();
    if (r != kDiskOk) return r;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return kDriveNotReady;
    if ((st.st_mode & S_IWUSR) == 0) return kAccessDenied;
    if (protected_) {
      int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return kAccessDenied;
      // Written only when no other machine shares it: it stays write-protected otherwise.
      if (!disk_internal::LockImageFile(fd, true)) {
        close(fd);
        return kAccessDenied;
      }
      stores_.Reset();
      close(fd_);
      fd_ = fd;
      protected_ = false;
    }
    return kDiskOk;
  }

  bool Protected() const { return protected_; }
  int Fd() const { return fd_; }
  const Layout& GetLayout() const { return layout_; }

  bool Read(std::uint8_t* data, std::size_t count, std::uint64_t offset) {
    g_bytes_moved += static_cast<std::int64_t>(count);
    return PreadFully(fd_, data, count, offset);
  }

  // Every write goes through here: nothing lands outside the volume, and what this program
  // keeps of regions it overwrites goes. A failed write leaves the image as it is on the disk:
  // what is kept of it is read afresh. `record`: FAT sectors or directory entries, stored
  // through the mapping where it can.
  bool Write(const std::uint8_t* data, std::size_t count, std::uint64_t offset,
             bool record = false) {
    std::uint64_t end = layout_.volume_offset + layout_.volume_bytes;
    bool ok = !protected_ && offset >= layout_.volume_offset && offset <= end &&
              count <= end - offset && g_writes_left != 0;
    if (ok && g_writes_left > 0) --g_writes_left;
    if (ok) {
      g_bytes_moved += static_cast<std::int64_t>(count);
      ok = (record && stores_.Store(fd_, end, data, count, offset)) ||
           PwriteFully(fd_, data, count, offset);
    }
    std::uint32_t* writes = ImageWrites();
    if (writes != nullptr) seen_ = std::atomic_ref<std::uint32_t>(*writes).fetch_add(1) + 1;
    if (!ok) {
      loaded_ = false;
      return false;
    }
    // What was staged there is on the disk now.
    for (auto p = pending_.lower_bound(offset > kEntryBytes ? offset - kEntryBytes + 1 : 0);
         p != pending_.end() && p->first < offset + count;)
      p = pending_.erase(p);
    UpdateRegions(data, count, offset);
    return true;
  }

  // A region that bytes written at `offset` touch is kept only when it holds them all.
  void UpdateRegions(const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
    auto it = regions_.upper_bound(offset);
    if (it != regions_.begin()) --it;
    while (it != regions_.end() && it->first < offset + count) {
      bool overlaps = it->first + it->second.size() > offset;
      bool within = offset >= it->first && offset + count <= it->first + it->second.size();
      if (overlaps && within) {
        std::memcpy(it->second.data() + (offset - it->first), data, count);
        ++it;
      } else if (overlaps) {
        it = regions_.erase(it);
      } else {
        ++it;
      }
    }
    IndexWrite(data, count, offset);
  }

  // A new file's entry, which nothing on the disk needs yet (its first writes and a cut before
  // them leave no clusters for it to hold): kept in the directory region in memory, where this
  // program sees it, and written with the file's entry at its end, or before another program
  // of the machine starts (WritePending). Written at once where no region holds the slot.
  bool StageEntry(std::uint64_t offset, const DirEntry& e) {
    auto it = regions_.upper_bound(offset);
    if (it == regions_.begin() ||
        std::prev(it)->first + std::prev(it)->second.size() < offset + kEntryBytes)
      return WriteEntry(offset, e);
    std::uint8_t raw[kEntryBytes];
    fat::EncodeEntry(e, raw);
    UpdateRegions(raw, sizeof raw, offset);
    pending_[offset] = e;
    return true;
  }

  // Writes the staged entries below `last` that `entries` does not write itself.
  bool WritePendingBelow(const EntryWrites& entries, std::uint64_t last) {
    std::map<std::uint64_t, DirEntry> below;
    for (auto p = pending_.begin(); p != pending_.end() && p->first < last;) {
      bool written_now = false;
      for (const auto& e : entries) written_now = written_now || e.first == p->first;
      if (written_now) {
        ++p;
        continue;
      }
      below.insert(*p);
      p = pending_.erase(p);
    }
    bool ok = true;
    for (const auto& [offset, e] : below) ok = WriteEntry(offset, e) && ok;
    return ok;
  }

  bool Staged(std::uint64_t offset) const { return pending_.count(offset) != 0; }

  // Writes the entries StageEntry kept in memory.
  bool WritePending() {
    std::map<std::uint64_t, DirEntry> staged;
    staged.swap(pending_);
    bool ok = true;
    for (const auto& [offset, e] : staged) ok = WriteEntry(offset, e) && ok;
    return ok;
  }

  // The bytes of a directory region, read once while the image stays as this program left it.
  const std::vector<std::uint8_t>* Region(std::uint64_t offset, std::uint32_t bytes) {
    auto it = regions_.find(offset);
    if (it != regions_.end() && it->second.size() == bytes) return &it->second;
    std::vector<std::uint8_t> data(bytes);
    if (!Read(data.data(), bytes, offset)) return nullptr;
    // With the entries staged in it, which the disk does not have yet.
    for (auto p = pending_.lower_bound(offset);
         p != pending_.end() && p->first + kEntryBytes <= offset + bytes; ++p)
      fat::EncodeEntry(p->second, std::span<std::uint8_t, kEntryBytes>(
                                      data.data() + (p->first - offset), kEntryBytes));
    return &(regions_[offset] = std::move(data));
  }

  // The regions (offset, bytes) a directory's slots lie in.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> Regions(const DirRef& dir) const {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> regions;
    if (dir.root) {
      regions.emplace_back(layout_.root_offset, layout_.root_entries * kEntryBytes);
    } else {
      for (std::uint32_t c : dir.chain)
        regions.emplace_back(layout_.ClusterOffset(c), layout_.cluster_bytes);
    }
    return regions;
  }

  // Calls `visit(offset, raw entry)` for every slot of a directory up to its end mark (or its
  // last slot) until it returns true. kReadFault when a region cannot be read.
  template <typename Visit>
  DiskResult Scan(const DirRef& dir, Visit visit) {
    for (auto [offset, size] : Regions(dir)) {
      const std::vector<std::uint8_t>* bytes = Region(offset, size);
      if (bytes == nullptr) return kReadFault;
      for (std::uint32_t at = 0; at + kEntryBytes <= size; at += kEntryBytes) {
        const std::uint8_t* raw = bytes->data() + at;
        if (raw[0] == 0) return kDiskOk;
        if (visit(offset + at, raw)) return kDiskOk;
      }
    }
    return kDiskOk;
  }

  // Every slot of a directory up to its end mark (or its last slot).
  DiskResult Slots(const DirRef& dir, std::vector<Slot>* out) {
    out->clear();
    return Scan(dir, [&](std::uint64_t offset, const std::uint8_t* raw) {
      out->push_back(
          {offset, fat::DecodeEntry(std::span<const std::uint8_t, kEntryBytes>(raw, kEntryBytes))});
      return false;
    });
  }

  // The entry named `name` (8.3, blank-padded) among a directory's files and subdirectories,
  // from the directory's name index (made by a scan where it has none).
  DiskResult Find(const DirRef& dir, const std::uint8_t (&name)[11], std::optional<Slot>* found) {
    found->reset();
    NameIndex* index = nullptr;
    DiskResult r = IndexOf(dir, &index);
    if (r != kDiskOk) return r;
    if (index == nullptr || name[0] == fat::kDeletedMark) return FindByScan(dir, name, found);
    std::optional<std::uint32_t> slot = index->Lookup(name);
    if (!slot) return kDiskOk;
    std::uint64_t offset = SlotOffset(dir, *slot);
    DirEntry e;
    if (!EntryAt(offset, &e)) return kReadFault;
    *found = Slot{offset, e};
    return kDiskOk;
  }

  // Find, slot by slot: for a directory that has no index.
  DiskResult FindByScan(const DirRef& dir, const std::uint8_t (&name)[11],
                        std::optional<Slot>* found) {
    return Scan(dir, [&](std::uint64_t offset, const std::uint8_t* raw) {
      if (std::memcmp(raw, name, sizeof name) != 0) return false;
      DirEntry e = fat::DecodeEntry(std::span<const std::uint8_t, kEntryBytes>(raw, kEntryBytes));
      if (e.IsLongName() || e.IsVolumeLabel()) return false;
      *found = Slot{offset, e};
      return true;
    });
  }

  // Entries in use in the root directory.
  DiskResult RootEntriesUsed(int* used) {
    *used = 0;
    return Scan(DirRef{}, [&](std::uint64_t, const std::uint8_t* raw) {
      if (raw[0] != fat::kDeletedMark) ++*used;
      return false;
    });
  }

  // The clusters of a chain from `first`, for at least `bytes` bytes; false for a damaged
  // chain (one that loops, leaves the disk, or is too short).
  bool Chain(std::uint32_t first, std::uint64_t bytes, std::vector<std::uint32_t>* chain) const {
    std::optional<std::vector<std::uint32_t>> found =
        fat::ReadChain(fat_, layout_, first, layout_.cluster_count);
    if (!found) return false;
    *chain = std::move(*found);
    return static_cast<std::uint64_t>(chain->size()) * layout_.cluster_bytes >= bytes;
  }

  // The clusters of a subdirectory entry; false for a damaged chain.
  bool DirOf(const DirEntry& e, DirRef* dir) const {
    dir->root = false;
    return Chain(e.first_cluster, 0, &dir->chain);
  }

  // Walks to the directory holding the last of `components` and looks it up there.
  DiskResult Walk(const std::vector<std::string>& components, DirRef* parent,
                  std::optional<Slot>* last) {
    *parent = DirRef{};
    last->reset();
    for (std::size_t i = 0; i < components.size(); ++i) {
      std::uint8_t name[11];
      bool final = i + 1 == components.size();
      if (!fat::MakeShortName(components[i], name)) return final ? kDiskOk : kPathNotFound;
      std::optional<Slot> found;
      DiskResult r = Find(*parent, name, &found);
      if (r != kDiskOk) return r;
      if (final) {
        *last = found;
        return kDiskOk;
      }
      if (!found || (found->entry.attr & kAttrDirectory) == 0) return kPathNotFound;
      DirRef next;
      if (!DirOf(found->entry, &next)) return kReadFault;
      *parent = std::move(next);
    }
    return kDiskOk;
  }

  // SyncForWriting, then Walk.
  DiskResult WalkToChange(const std::vector<std::string>& components, DirRef* parent,
                          std::optional<Slot>* last) {
    DiskResult r = SyncForWriting();
    return r != kDiskOk ? r : Walk(components, parent, last);
  }

  // The entry at `offset` as the disk has it now.
  bool EntryAt(std::uint64_t offset, DirEntry* e) {
    std::uint64_t sector = offset / kSectorBytes * kSectorBytes;
    auto it = regions_.upper_bound(offset);
    std::uint8_t raw[kEntryBytes];
    if (it != regions_.begin() && (--it)->first + it->second.size() >= offset + kEntryBytes) {
      std::memcpy(raw, it->second.data() + (offset - it->first), kEntryBytes);
    } else {
      const std::vector<std::uint8_t>* bytes = Region(sector, kSectorBytes);
      if (bytes == nullptr) return false;
      std::memcpy(raw, bytes->data() + (offset - sector), kEntryBytes);
    }
    *e = fat::DecodeEntry(raw);
    return true;
  }

  // Entries in their order; in one write when they share a sector.
  bool WriteEntries(const EntryWrites& entries) {
    // Staged entries before these first: an entry on the disk never lies past a slot that
    // still reads as the directory's end there.
    std::uint64_t last = 0;
    for (const auto& e : entries) last = std::max(last, e.first);
    if (!pending_.empty() && pending_.begin()->first < last && !WritePendingBelow(entries, last))
      return false;
    std::uint64_t sector = entries.begin()->first / kSectorBytes;
    bool one_sector = true;
    for (const auto& e : entries) one_sector = one_sector && e.first / kSectorBytes == sector;
    if (!one_sector || entries.size() == 1) {
      for (const auto& [offset, entry] : entries) {
        std::uint8_t raw[kEntryBytes];
        fat::EncodeEntry(entry, raw);
        if (!Write(raw, sizeof raw, offset, true)) return false;
      }
      return true;
    }
    std::uint8_t bytes[kSectorBytes];
    std::uint64_t start = sector * kSectorBytes;
    // As this program sees it (with the entries staged there), else as the disk has it.
    auto it = regions_.upper_bound(start);
    if (it != regions_.begin() &&
        std::prev(it)->first + std::prev(it)->second.size() >= start + kSectorBytes) {
      --it;
      std::memcpy(bytes, it->second.data() + (start - it->first), sizeof bytes);
    } else if (!Read(bytes, sizeof bytes, start)) {
      return false;
    }
    for (const auto& e : entries)
      fat::EncodeEntry(
          e.second, std::span<std::uint8_t, kEntryBytes>(bytes + (e.first - start), kEntryBytes));
    return Write(bytes, sizeof bytes, start, true);
  }

  bool WriteEntry(std::uint64_t offset, const DirEntry& e) { return WriteEntries({{offset, e}}); }

  // The writes that take the entry at `slot` of `dir` off the disk: its long-name parts (the
  // run just before it that carries its checksum) first, then the entry itself.
  EntryWrites Removal(const DirRef& dir, const Slot& slot) {
    EntryWrites out;
    std::vector<Slot> slots;
    if (Slots(dir, &slots) == kDiskOk) {
      std::size_t at = 0;
      while (at < slots.size() && slots[at].offset != slot.offset) ++at;
      std::uint8_t sum = fat::NameChecksum(slot.entry.name);
      while (at > 0 && slots[at - 1].entry.IsLongName() && !slots[at - 1].entry.IsDeleted() &&
             slots[at - 1].entry.reserved[1] == sum) {
        --at;
        DirEntry part = slots[at].entry;
        part.name[0] = fat::kDeletedMark;
        out.emplace_back(slots[at].offset, part);
      }
    }
    DirEntry gone = slot.entry;
    gone.name[0] = fat::kDeletedMark;
    out.emplace_back(slot.offset, gone);
    return out;
  }

  // The sectors of the FAT changed since it was last written, in all copies. On a small FAT
  // (a floppy's) in one write, from the first changed sector of the first copy to the last one
  // of the last copy, so that a cut never leaves the copies unequal; on a large one (a hard
  // disk's, tens of KB a copy) copy by copy, the first first, so that a cut between them leaves
  // the first copy ahead, with at most clusters that no entry holds yet.
  bool WriteFat() {
    if (dirty_hi_ <= dirty_lo_) return true;
    std::uint32_t lo = dirty_lo_ / kSectorBytes * kSectorBytes;
    std::uint32_t hi = (dirty_hi_ + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
    if (hi > layout_.fat_bytes) hi = layout_.fat_bytes;
    dirty_lo_ = dirty_hi_ = 0;
    constexpr std::uint64_t kOneWriteBytes = 16 * 1024;
    std::uint64_t span =
        static_cast<std::uint64_t>(layout_.fat_count - 1) * layout_.fat_bytes + hi - lo;
    if (span > kOneWriteBytes || layout_.fat_count == 1) {
      for (std::uint32_t copy = 0; copy < layout_.fat_count; ++copy)
        if (!Write(fat_.data() + lo, hi - lo,
                   layout_.fat_offset + static_cast<std::uint64_t>(copy) * layout_.fat_bytes + lo,
                   true))
          return false;
      return true;
    }
    // The tail of the first copy, the whole copies between, the head of the last.
    fat_out_.resize(span);
    std::uint8_t* out = fat_out_.data();
    std::memcpy(out, fat_.data() + lo, layout_.fat_bytes - lo);
    out += layout_.fat_bytes - lo;
    for (std::uint32_t copy = 2; copy < layout_.fat_count; ++copy, out += layout_.fat_bytes)
      std::memcpy(out, fat_.data(), layout_.fat_bytes);
    std::memcpy(out, fat_.data(), hi);
    return Write(fat_out_.data(), fat_out_.size(), layout_.fat_offset + lo, true);
  }

  // `count` free clusters, lowest first, not yet marked; false when the disk has fewer. The
  // search starts at the lowest cluster that may be free.
  bool FreeClusters(std::uint32_t count, std::vector<std::uint32_t>* out) {
    out->clear();
    if (count > free_count_) return false;
    fat::FatEntries entries = layout_.Entries();
    std::uint32_t c = first_free_;
    for (; c < layout_.cluster_count + 2 && out->size() < count; ++c)
      if (entries.Get(fat_, c) == 0) out->push_back(c);
    if (!out->empty()) first_free_ = out->front();
    return out->size() == count;
  }

  std::uint32_t FreeCount() const { return free_count_; }

  // Links `added` behind `chain` (or as a new chain) in memory.
  void Link(const std::vector<std::uint32_t>& chain, const std::vector<std::uint32_t>& added) {
    if (!chain.empty() && !added.empty()) SetEntry(chain.back(), added[0]);
    for (std::size_t i = 0; i < added.size(); ++i)
      SetEntry(added[i], i + 1 < added.size() ? added[i + 1] : layout_.Entries().EndMark());
  }

  // Frees a chain in memory; a damaged chain is left alone (its clusters may be another's).
  void FreeChain(std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    if (first == 0 || !Chain(first, 0, &chain)) return;
    for (std::uint32_t c : chain) SetEntry(c, 0);
  }

  // A free slot of `dir`, growing a subdirectory by a zeroed cluster when it is full (the
  // cluster is written and linked before the caller writes its entry).
  DiskResult FreeSlot(DirRef* dir, std::uint64_t* offset) {
    std::uint32_t used = 0;
    NameIndex* index = nullptr;
    DiskResult found = IndexOf(*dir, &index);
    if (found != kDiskOk) return found;
    if (index != nullptr) {
      if (std::optional<std::uint32_t> deleted = index->FirstDeleted()) {
        *offset = SlotOffset(*dir, *deleted);
        return kDiskOk;
      }
      used = index->Used();
    } else {
      bool deleted = false;
      DiskResult r = Scan(*dir, [&](std::uint64_t at, const std::uint8_t* raw) {
        ++used;
        if (raw[0] != fat::kDeletedMark) return false;
        *offset = at;
        deleted = true;
        return true;
      });
      if (r != kDiskOk || deleted) return r;
    }
    std::uint32_t capacity = dir->root ? layout_.root_entries
                                       : static_cast<std::uint32_t>(dir->chain.size()) *
                                             (layout_.cluster_bytes / kEntryBytes);
    if (used < capacity) {
      // The end mark's slot: the slot after it must read as the end too.
      *offset = SlotOffset(*dir, used);
      return kDiskOk;
    }
    if (dir->root) return kAccessDenied;  // the root directory is full
    std::vector<std::uint32_t> extra;
    if (!FreeClusters(1, &extra)) return kAccessDenied;
    std::vector<std::uint8_t> zero(layout_.cluster_bytes, 0);
    if (!Write(zero.data(), zero.size(), layout_.ClusterOffset(extra[0]))) return kWriteFault;
    Link(dir->chain, extra);
    if (!WriteFat()) return kWriteFault;
    dir->chain.push_back(extra[0]);
    *offset = layout_.ClusterOffset(extra[0]);
    return kDiskOk;
  }

  // Writes `count` bytes at `offset` of the clusters `chain`, adjacent clusters in one write.
  bool WriteRuns(const std::vector<std::uint32_t>& chain, const std::uint8_t* data,
                 std::size_t count, std::uint64_t offset) {
    return Runs(chain, count, offset, [&](std::uint64_t at, std::size_t done, std::size_t n) {
      return Write(data + done, n, at);
    });
  }

  bool ReadRuns(const std::vector<std::uint32_t>& chain, std::uint8_t* out, std::size_t count,
                std::uint64_t offset) {
    return Runs(chain, count, offset, [&](std::uint64_t at, std::size_t done, std::size_t n) {
      return Read(out + done, n, at);
    });
  }

 private:
  // The names of a directory's slots, so that a search does not read every slot. Kept while
  // the image stays as this program left it and changed with every write to the directory's
  // slots; a write it does not follow slot by slot (across slots' edges, past the end mark, a
  // name twice, an end mark moved up) drops it, and the next search scans afresh. Plain
  // vectors, not node containers: the machine's programs must stay small.
  struct NameIndex {
    static constexpr std::uint32_t kHeld = 12;  // bytes of a slot held: name, attributes

    bool valid = false;
    std::uint32_t dir = 0;     // its first cluster, 0 the root
    std::size_t clusters = 0;  // of its chain when indexed (0 the root)
    std::vector<std::pair<std::uint64_t, std::uint32_t>> regions;  // all of them, in order
    std::vector<std::uint8_t> slots;     // kHeld bytes of every slot before the end mark
    std::vector<std::uint32_t> by_name;  // the slots a search finds, in the order of their names
    std::uint32_t deleted_from = 0;      // no deleted slot lies below it

    std::uint32_t Used() const { return static_cast<std::uint32_t>(slots.size() / kHeld); }
    const std::uint8_t* At(std::uint32_t slot) const { return slots.data() + slot * kHeld; }

    // Where `name` is, or would go, in `by_name`.
    std::vector<std::uint32_t>::const_iterator Place(const std::uint8_t* name) const {
      return std::lower_bound(by_name.begin(), by_name.end(), name,
                              [&](std::uint32_t slot, const std::uint8_t* key) {
                                return std::memcmp(At(slot), key, 11) < 0;
                              });
    }
    std::optional<std::uint32_t> Lookup(const std::uint8_t* name) const {
      auto it = Place(name);
      if (it == by_name.end() || std::memcmp(At(*it), name, 11) != 0) return std::nullopt;
      return *it;
    }
    // False for a name the directory has already.
    bool AddName(std::uint32_t slot) {
      auto it = Place(At(slot));
      if (it != by_name.end() && std::memcmp(At(*it), At(slot), 11) == 0) return false;
      by_name.insert(it, slot);
      return true;
    }
    void RemoveName(std::uint32_t slot) {
      auto it = Place(At(slot));
      if (it != by_name.end() && *it == slot) by_name.erase(it);
    }
    // Sets a slot's bytes (a slot after the last: adds it); false for a name twice.
    bool Set(std::uint32_t slot, const std::uint8_t* raw) {
      if (slot == Used()) {
        slots.resize(slots.size() + kHeld);
      } else if (Named(At(slot))) {
        RemoveName(slot);
      }
      std::memcpy(slots.data() + slot * kHeld, raw, kHeld);
      if (raw[0] == fat::kDeletedMark) deleted_from = std::min(deleted_from, slot);
      return !Named(raw) || AddName(slot);
    }
    std::optional<std::uint32_t> FirstDeleted() {
      for (; deleted_from < Used(); ++deleted_from)
        if (At(deleted_from)[0] == fat::kDeletedMark) return deleted_from;
      return std::nullopt;
    }
  };

  // A slot that a search by name finds.
  static bool Named(const std::uint8_t* raw) {
    std::uint8_t attr = raw[11];
    return raw[0] != 0 && raw[0] != fat::kDeletedMark && (attr & kAttrAny) != kAttrLongName &&
           (attr & kAttrVolumeLabel) == 0;
  }

  // The index of `dir`, made now where it has none; null where it cannot have one (a name
  // twice). A directory that grew keeps the index of the clusters it had.
  DiskResult IndexOf(const DirRef& dir, NameIndex** out) {
    *out = nullptr;
    std::uint32_t key = dir.root ? 0 : dir.chain[0];
    std::size_t clusters = dir.root ? 0 : dir.chain.size();
    NameIndex* index = nullptr;
    for (NameIndex& held : indexes_)
      if (held.valid && held.dir == key) index = &held;
    if (index != nullptr && index->clusters == clusters) {
      *out = index;
      return kDiskOk;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> regions = Regions(dir);
    std::size_t kept = 0;  // regions indexed already
    if (index != nullptr && index->clusters < clusters &&
        std::equal(index->regions.begin(), index->regions.end(), regions.begin()))
      kept = index->regions.size();
    for (NameIndex& held : indexes_)
      if (index == nullptr && !held.valid) index = &held;
    if (index == nullptr) index = &indexes_[next_index_++ % indexes_.size()];
    if (kept == 0) *index = NameIndex{};
    index->valid = false;
    index->dir = key;
    index->clusters = clusters;
    std::uint32_t first_slot = 0;
    bool usable = true;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      auto [offset, size] = regions[i];
      // Slots past the end mark are not indexed: the kept regions' end mark ends them all.
      if (i >= kept && index->Used() == first_slot) {
        const std::vector<std::uint8_t>* bytes = Region(offset, size);
        if (bytes == nullptr) return kReadFault;
        for (std::uint32_t at = 0; at + kEntryBytes <= size && (*bytes)[at] != 0; at += kEntryBytes)
          usable = index->Set(index->Used(), bytes->data() + at) && usable;
      }
      first_slot += size / kEntryBytes;
    }
    index->regions = std::move(regions);
    index->valid = usable;
    if (usable) *out = index;
    return kDiskOk;
  }

  // Follows bytes written at `offset` (the regions in memory have them already) in the
  // indexes of the directories whose slots they touch.
  void IndexWrite(const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
    std::uint64_t end = offset + count;
    for (NameIndex& index : indexes_) {
      std::uint32_t first_slot = 0;
      for (std::size_t i = 0; index.valid && i < index.regions.size(); ++i) {
        auto [start, size] = index.regions[i];
        std::uint64_t lo = std::max(offset, start);
        std::uint64_t hi = std::min(end, start + size);
        bool followed =
            lo >= hi || ((lo - start) % kEntryBytes == 0 && (hi - start) % kEntryBytes == 0);
        for (std::uint64_t at = lo; followed && at < hi; at += kEntryBytes) {
          std::uint64_t next = at + kEntryBytes;
          if (next == start + size)
            next = i + 1 < index.regions.size() ? index.regions[i + 1].first : 0;
          followed =
              WriteSlot(&index, first_slot + static_cast<std::uint32_t>((at - start) / kEntryBytes),
                        data + (at - offset), next);
        }
        index.valid = followed;
        first_slot += size / kEntryBytes;
      }
    }
  }

  // One slot of an index written with `raw`, the next slot at image offset `next` (0 none);
  // false where the index cannot follow it.
  bool WriteSlot(NameIndex* index, std::uint32_t slot, const std::uint8_t* raw,
                 std::uint64_t next) {
    std::uint32_t used = index->Used();
    if (slot > used) return raw[0] == 0;   // past the end mark, as it was
    if (raw[0] == 0) return slot == used;  // an end mark moved up is not followed
    if (slot == used && next != 0) {
      // The end mark moves on: the slot after it must read as the end, as it does in a
      // directory that no one wrote past its end.
      auto it = regions_.upper_bound(next);
      if (it == regions_.begin() || (--it)->first + it->second.size() < next + kEntryBytes ||
          it->second[next - it->first] != 0)
        return false;
    }
    return index->Set(slot, raw);
  }

  void SetEntry(std::uint32_t cluster, std::uint32_t value) {
    fat::FatEntries entries = layout_.Entries();
    std::uint32_t before = entries.Get(fat_, cluster);
    entries.Set(fat_, cluster, value);
    if (before == 0 && value != 0 && free_count_ > 0) --free_count_;
    if (before != 0 && value == 0) {
      ++free_count_;
      if (cluster < first_free_) first_free_ = cluster;
    }
    // The bytes of the entry: 12-bit entries share bytes, a 16-bit one has two.
    std::uint32_t first = layout_.type == fat::FatType::kFat16 ? cluster * 2 : cluster * 3 / 2;
    std::uint32_t last = first + 2;
    if (dirty_hi_ <= dirty_lo_) {
      dirty_lo_ = first;
      dirty_hi_ = last;
    } else {
      if (first < dirty_lo_) dirty_lo_ = first;
      if (last > dirty_hi_) dirty_hi_ = last;
    }
  }

  // Calls `step(image offset, bytes done, bytes)` for each run of adjacent clusters that the
  // bytes [offset, offset + count) of a chain lie in.
  template <typename Step>
  bool Runs(const std::vector<std::uint32_t>& chain, std::size_t count, std::uint64_t offset,
            Step step) const {
    const std::uint32_t cb = layout_.cluster_bytes;
    std::size_t done = 0;
    while (done < count) {
      std::uint64_t pos = offset + done;
      std::size_t index = pos / cb;
      if (index >= chain.size()) return false;
      auto within = static_cast<std::uint32_t>(pos % cb);
      std::size_t run = 1;
      while (index + run < chain.size() && chain[index + run] == chain[index] + run) ++run;
      std::size_t n = run * cb - within;
      if (n > count - done) n = count - done;
      if (!step(layout_.ClusterOffset(chain[index]) + within, done, n)) return false;
      done += n;
    }
    return true;
  }

  std::uint64_t SlotOffset(const DirRef& dir, std::uint32_t index) const {
    if (dir.root) return layout_.root_offset + static_cast<std::uint64_t>(index) * kEntryBytes;
    std::uint32_t per = layout_.cluster_bytes / kEntryBytes;
    return layout_.ClusterOffset(dir.chain[index / per]) + (index % per) * kEntryBytes;
  }

  std::string path_;
  int fd_ = -1;
  StoreMapping stores_;  // of `fd_`
  bool protected_ = false;
  bool loaded_ = false;
  std::uint32_t seen_ = 0;  // the machine's change count when this program last knew the image
  Layout layout_;
  std::vector<std::uint8_t> fat_;
  std::uint32_t free_count_ = 0;  // free clusters in `fat_`
  std::uint32_t first_free_ = 2;  // no cluster below it is free
  std::uint32_t dirty_lo_ = 0;    // FAT bytes changed in memory and not yet written
  std::uint32_t dirty_hi_ = 0;
  std::vector<std::uint8_t> fat_out_;                           // the bytes of WriteFat's one write
  std::map<std::uint64_t, std::vector<std::uint8_t>> regions_;  // directory bytes by offset
  std::map<std::uint64_t, DirEntry> pending_;  // entries staged in `regions_`, not yet written
  std::array<NameIndex, 4> indexes_;           // of the directories searched last
  std::size_t next_index_ = 0;                 // the one replaced next
};

// An open file on an image: its directory entry and its cluster chain, on the volume.
class ImageFile final : public OpenedFile {
 public:
  // `staged`: a new file whose entry the volume keeps in memory until the file is finished.
  ImageFile(std::shared_ptr<Volume> volume, std::uint64_t entry_offset, const DirEntry& entry,
            std::vector<std::uint32_t> chain, bool writable, bool staged = false)
      : volume_(std::move(volume)),
        entry_offset_(entry_offset),
        entry_(entry),
        chain_(std::move(chain)),
        first_on_disk_(entry.first_cluster),
        writable_(writable),
        staged_(staged) {}

  std::int64_t Size() const override { return entry_.size; }

  std::int64_t Read(std::uint8_t* out, std::size_t count, std::int64_t offset) override {
    if (offset < 0) return -1;
    if (offset >= static_cast<std::int64_t>(entry_.size)) return 0;
    std::int64_t left = static_cast<std::int64_t>(entry_.size) - offset;
    if (static_cast<std::int64_t>(count) > left) count = static_cast<std::size_t>(left);
    if (!volume_->ReadRuns(chain_, out, count, static_cast<std::uint64_t>(offset))) return -1;
    return static_cast<std::int64_t>(count);
  }

  bool Write(const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
    if (!writable_ || offset < 0 || offset > static_cast<std::int64_t>(entry_.size)) return false;
    if (count == 0) return true;
    // The FAT as it is now: another program of the machine may have changed it. (Whether the
    // disk takes writes was asked when the file was opened.)
    if (volume_->Sync() != kDiskOk) return false;
    const std::uint32_t cb = volume_->GetLayout().cluster_bytes;
    std::uint64_t end = static_cast<std::uint64_t>(offset) + count;
    if (end > 0xFFFFFFFFu) return false;
    std::size_t need = (end + cb - 1) / cb;
    std::vector<std::uint32_t> added;
    if (need > chain_.size() &&
        !volume_->FreeClusters(static_cast<std::uint32_t>(need - chain_.size()), &added))
      return false;  // the disk is full
    std::vector<std::uint32_t> clusters = chain_;
    clusters.insert(clusters.end(), added.begin(), added.end());
    if (!volume_->WriteRuns(clusters, data, count, static_cast<std::uint64_t>(offset)))
      return false;
    if (!added.empty()) {
      volume_->Link(chain_, added);
      if (!volume_->WriteFat()) return false;
      chain_ = std::move(clusters);
    }
    written_ = true;
    // The entry gets the new size and first cluster once, when the file is finished, after the
    // data and the FAT of every write: a cut before then leaves the new clusters lost (or a
    // chain longer than the size), never an entry past its chain.
    if (end > entry_.size) entry_.size = static_cast<std::uint32_t>(end);
    if (entry_.first_cluster == 0 && !chain_.empty())
      entry_.first_cluster = static_cast<std::uint16_t>(chain_[0]);
    return true;
  }

  DiskResult Date(std::uint32_t* packed) override {
    *packed = entry_.Packed();
    return kDiskOk;
  }

  DiskResult Finish(bool set_date, std::uint32_t packed, std::int64_t /*seconds*/) override {
    if (!writable_ || (!set_date && !written_ && !staged_)) return kDiskOk;
    if (volume_->Sync() != kDiskOk || !StillMine()) return kWriteFault;
    std::uint32_t when = set_date ? packed : NowPacked();
    entry_.time = static_cast<std::uint16_t>(when & 0xFFFF);
    entry_.date = static_cast<std::uint16_t>(when >> 16);
    entry_.attr |= kAttrArchive;
    if (!volume_->WriteEntry(entry_offset_, entry_)) return kWriteFault;
    first_on_disk_ = entry_.first_cluster;
    staged_ = false;
    return kDiskOk;
  }

 private:
  // Whether the entry on the disk is still this file's (a rename may have moved it).
  bool StillMine() {
    DirEntry e;
    return volume_->EntryAt(entry_offset_, &e) && std::memcmp(e.name, entry_.name, 11) == 0 &&
           e.first_cluster == first_on_disk_;
  }

  std::shared_ptr<Volume> volume_;
  std::uint64_t entry_offset_;
  DirEntry entry_;
  std::vector<std::uint32_t> chain_;
  std::uint16_t first_on_disk_;  // the first cluster the entry on the disk gives
  bool writable_;
  bool staged_;
  bool written_ = false;
};

std::string Upper(const std::vector<std::string>& components) {
  std::string out;
  for (const std::string& c : components) out += "\\" + disk_internal::UpperCase(c);
  return out;
}

class ImageDisk final : public DriveBackend {
 public:
  explicit ImageDisk(const std::string& path) : volume_(std::make_shared<Volume>(path)) {
    ++g_image_disk_changes;
  }

  std::optional<std::uint64_t> ListingStamp() override {
    std::uint32_t* writes = ImageWrites();
    if (writes == nullptr) return std::nullopt;
    return std::uint64_t{g_image_disk_changes} << 32 |
           std::atomic_ref<std::uint32_t>(*writes).load();
  }

  DiskResult Resolve(const std::vector<std::string>& names, Resolved* out) override {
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
        r = volume_->Find(dir, name, &found);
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

  DiskResult List(const std::vector<std::string>& dir_names, const NameFilter& wanted,
                  std::vector<Listed>* out) override {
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
    return volume_->Scan(dir, [&](std::uint64_t, const std::uint8_t* raw) {
      std::uint8_t attr = raw[11];
      if (raw[0] == fat::kDeletedMark || raw[0] == '.' || (attr & kAttrAny) == kAttrLongName)
        return false;
      char text[12];
      if (!wanted(NameOf(raw, text), nullptr)) return false;
      DirEntry e = fat::DecodeEntry(std::span<const std::uint8_t, kEntryBytes>(raw, kEntryBytes));
      Listed item;
      item.name = fat::EntryName(e.name);
      item.attr = static_cast<std::uint8_t>(e.attr & kAttrAny);
      item.time = e.Packed();
      item.size = (e.attr & (kAttrDirectory | kAttrVolumeLabel)) != 0 ? 0 : e.size;
      if (wanted(item.name, &item)) out->push_back(std::move(item));
      return false;
    });
  }

  // "NAME.EXT" of a raw entry's name field in `text`, as fat::EntryName spells it.
  static std::string_view NameOf(const std::uint8_t* raw, char (&text)[12]) {
    std::size_t base = 8;
    while (base > 0 && raw[base - 1] == ' ') --base;
    std::size_t ext = 3;
    while (ext > 0 && raw[8 + ext - 1] == ' ') --ext;
    std::size_t n = 0;
    for (std::size_t i = 0; i < base; ++i)
      text[n++] = static_cast<char>(i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i]);
    if (ext > 0) text[n++] = '.';
    for (std::size_t i = 0; i < ext; ++i) text[n++] = static_cast<char>(raw[8 + i]);
    return {text, n};
  }

  DiskResult Open(const Resolved& where, OpenMode mode,
                  std::unique_ptr<OpenedFile>* file) override {
    if (mode != OpenMode::kReadOnly) ++g_image_disk_changes;
    bool create = mode == OpenMode::kCreate;
    DiskResult r = create ? volume_->SyncForWriting() : volume_->Sync();
    if (r != kDiskOk) return r;
    DirRef parent;
    std::optional<Slot> found;
    r = volume_->Walk(where.components, &parent, &found);
    if (r != kDiskOk) return r;
    // An existing file opens for writing on a write-protected disk; its writes fail.
    bool writable = mode != OpenMode::kReadOnly &&
                    (create || volume_->SyncForWriting() == kDiskOk) && !volume_->Protected();
    if (found) {
      DirEntry e = found->entry;
      if ((e.attr & (kAttrDirectory | kAttrVolumeLabel)) != 0) return kAccessDenied;
      if (mode != OpenMode::kReadOnly && (e.attr & kAttrReadOnly) != 0) return kAccessDenied;
      std::vector<std::uint32_t> chain;
      if (create) {
        // Emptied: the entry first, then its old clusters are freed.
        std::uint32_t old = e.first_cluster;
        DirEntry fresh = NewEntry(e.name, kAttrArchive);
        std::memcpy(fresh.reserved, e.reserved, sizeof fresh.reserved);
        if (!volume_->WriteEntry(found->offset, fresh)) return kAccessDenied;
        volume_->FreeChain(old);
        if (!volume_->WriteFat()) return kAccessDenied;
        e = fresh;
      } else if ((e.first_cluster != 0 || e.size != 0) &&
                 !volume_->Chain(e.first_cluster, e.size, &chain)) {
        return kReadFault;  // a damaged file
      }
      *file = std::make_unique<ImageFile>(volume_, found->offset, e, std::move(chain), writable);
      return kDiskOk;
    }
    if (!create) return kFileNotFound;
    std::uint8_t name[11];
    if (!fat::MakeShortName(where.components.back(), name)) return kPathNotFound;
    std::uint64_t slot = 0;
    r = volume_->FreeSlot(&parent, &slot);
    if (r != kDiskOk) return r;
    DirEntry fresh = NewEntry(name, kAttrArchive);
    if (!volume_->StageEntry(slot, fresh)) return kAccessDenied;
    *file = std::make_unique<ImageFile>(volume_, slot, fresh, std::vector<std::uint32_t>{},
                                        writable, volume_->Staged(slot));
    return kDiskOk;
  }

  DiskResult MakeDir(const Resolved& where) override {
    ++g_image_disk_changes;
    DirRef parent;
    std::optional<Slot> found;
    DiskResult r = volume_->WalkToChange(where.components, &parent, &found);
    if (r != kDiskOk) return r;
    if (found) return kAccessDenied;
    std::uint8_t name[11];
    if (!fat::MakeShortName(where.components.back(), name)) return kPathNotFound;
    std::uint64_t slot = 0;
    r = volume_->FreeSlot(&parent, &slot);
    if (r != kDiskOk) return r;
    std::vector<std::uint32_t> cluster;
    if (!volume_->FreeClusters(1, &cluster)) return kAccessDenied;
    const Layout& layout = volume_->GetLayout();
    // The new directory's cluster with "." and "..", then the FAT, then its entry.
    std::vector<std::uint8_t> bytes(layout.cluster_bytes, 0);
    DirEntry dot =
        NewEntry({'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, kAttrDirectory);
    dot.first_cluster = static_cast<std::uint16_t>(cluster[0]);
    DirEntry dotdot = dot;
    dotdot.name[1] = '.';
    dotdot.first_cluster = parent.root ? 0 : static_cast<std::uint16_t>(parent.chain[0]);
    fat::EncodeEntry(dot, std::span<std::uint8_t, kEntryBytes>(bytes.data(), kEntryBytes));
    fat::EncodeEntry(dotdot,
                     std::span<std::uint8_t, kEntryBytes>(bytes.data() + kEntryBytes, kEntryBytes));
    if (!volume_->Write(bytes.data(), bytes.size(), layout.ClusterOffset(cluster[0])))
      return kAccessDenied;
    volume_->Link({}, cluster);
    if (!volume_->WriteFat()) return kAccessDenied;
    DirEntry entry = NewEntry(name, kAttrDirectory);
    entry.first_cluster = static_cast<std::uint16_t>(cluster[0]);
    return volume_->WriteEntry(slot, entry) ? kDiskOk : kAccessDenied;
  }

  DiskResult Erase(const Resolved& where) override {
    ++g_image_disk_changes;
    DirRef parent;
    std::optional<Slot> found;
    DiskResult r = volume_->WalkToChange(where.components, &parent, &found);
    if (r != kDiskOk) return r;
    if (!found) return kFileNotFound;
    DirEntry e = found->entry;
    if ((e.attr & (kAttrDirectory | kAttrReadOnly | kAttrVolumeLabel)) != 0) return kAccessDenied;
    // The entry goes first: at worst its clusters are left lost, never in two files.
    if (!volume_->WriteEntries(volume_->Removal(parent, *found))) return kAccessDenied;
    volume_->FreeChain(e.first_cluster);
    return volume_->WriteFat() ? kDiskOk : kAccessDenied;
  }

  DiskResult Rename(const Resolved& from, const Resolved& to) override {
    ++g_image_disk_changes;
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
    if (target) {
      if (target->offset == source->offset)
        return volume_->WriteEntry(source->offset, moved) ? kDiskOk : kAccessDenied;
      if ((target->entry.attr & (kAttrDirectory | kAttrReadOnly | kAttrVolumeLabel)) != 0)
        return kAccessDenied;
    }
    // No moment with two entries on one chain: the old name goes first (or in the same sector
    // write as the new one), then the new entry, then the replaced file's clusters are freed.
    // A cut in between leaves the replaced file in place and the renamed one's clusters lost.
    bool same_dir = from_dir.root == to_dir.root && from_dir.chain == to_dir.chain;
    EntryWrites writes = volume_->Removal(from_dir, *source);
    std::uint64_t slot = source->offset;  // renamed in place (its long name goes)
    if (target) {
      slot = target->offset;
    } else if (!same_dir) {
      r = volume_->FreeSlot(&to_dir, &slot);
      if (r != kDiskOk) return r;
    }
    if (slot == source->offset) writes.pop_back();
    writes.emplace_back(slot, moved);
    if (!volume_->WriteEntries(writes)) return kAccessDenied;
    if (target) {
      volume_->FreeChain(target->entry.first_cluster);
      if (!volume_->WriteFat()) return kAccessDenied;
    }
    return kDiskOk;
  }

  DiskResult Measure(SpaceReport* report) override {
    *report = SpaceReport{};
    DiskResult r = volume_->Sync();
    if (r != kDiskOk) return r;
    const Layout& layout = volume_->GetLayout();
    r = volume_->RootEntriesUsed(&report->root_entries_used);
    if (r != kDiskOk) return r;
    report->root_entries_max = static_cast<int>(layout.root_entries);
    report->total_bytes = static_cast<std::int64_t>(layout.cluster_count) * layout.cluster_bytes;
    report->free_bytes = static_cast<std::int64_t>(volume_->FreeCount()) * layout.cluster_bytes;
    report->limited = true;
    return kDiskOk;
  }

  std::int64_t AllocatedBytes(std::int64_t size) const override {
    std::int64_t cluster = volume_->GetLayout().cluster_bytes;
    if (cluster == 0) return size;
    return (size + cluster - 1) / cluster * cluster;
  }

  bool Limited() const override { return true; }

  bool Settle() override { return volume_->WritePending(); }

  bool WriteProtected() override {
    return volume_->Sync() == kDiskOk && volume_->SyncForWriting() == kAccessDenied;
  }

  bool Identify(const Resolved& where, FileIdentity* id) override {
    struct stat st {};
    if (volume_->Sync() != kDiskOk || fstat(volume_->Fd(), &st) != 0) return false;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    id->within = Upper(where.components);
    return true;
  }

 private:
  std::shared_ptr<Volume> volume_;
};

}  // namespace

bool CheckImage(const std::string& path, FloppyFormat* format, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::uint8_t boot[fat12::kSectorBytes] = {};
  bool ok = false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
  } else {
    std::size_t have = static_cast<std::uint64_t>(st.st_size) < sizeof boot
                           ? static_cast<std::size_t>(st.st_size)
                           : sizeof boot;
    fat12::Layout layout;
    if (!PreadFully(fd, boot, have, 0)) {
      *why = have < sizeof boot ? "too short for a boot sector" : std::strerror(errno);
    } else {
      ok = fat12::DecodeBootSector(std::span<const std::uint8_t>(boot, have),
                                   static_cast<std::uint64_t>(st.st_size), &layout, why);
      *format = layout.format;
    }
  }
  close(fd);
  return ok;
}

bool CheckHardDisk(const std::string& path, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  fat::LayoutResult decoded;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    decoded.why = "not a regular file";
  else
    decoded = DecodeImage(fd, static_cast<std::uint64_t>(st.st_size));
  close(fd);
  if (!decoded.layout) *why = decoded.why;
  return decoded.layout.has_value();
}

namespace {

// Writes `head` and zeros to `file_bytes` in a file with no name yet, then gives it its name,
// which must still be free: a cut leaves no part of an image under the name, and of two
// machines making one blank exactly one does.
bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& head,
                std::uint64_t file_bytes, std::string* why) {
  blank_file::RemoveLeftovers(path);
  std::string temporary;
  int fd = blank_file::OpenUnnamed(path, &temporary, why);
  if (fd < 0) return false;
  if (!PwriteFully(fd, head.data(), head.size(), 0) ||
      ftruncate(fd, static_cast<off_t>(file_bytes)) != 0) {
    *why = std::strerror(errno);
    if (!temporary.empty()) unlink(temporary.c_str());
    close(fd);
    return false;
  }
  return blank_file::NameWhenWhole(fd, temporary, path, why);
}

}  // namespace

bool CreateBlankImage(const std::string& path, FloppyFormat format, std::string* why) {
  std::vector<std::uint8_t> image = fat::FormatFloppy(format, blank_file::NewVolumeSerial());
  return WriteWhole(path, image, image.size(), why);
}

bool CreateBlankHardDisk(const std::string& path, std::uint64_t bytes, std::string* why) {
  std::optional<fat::BlankDisk> disk = fat::FormatHardDisk(bytes, blank_file::NewVolumeSerial());
  if (!disk) {
    *why = "no hard-disk size from 10M to 2000M";
    return false;
  }
  return WriteWhole(path, disk->head, disk->file_bytes, why);
}

}  // namespace pc::image_drive

namespace pc::disk_internal {

std::unique_ptr<DriveBackend> MakeImageDisk(const std::string& image_path) {
  return std::make_unique<image_drive::ImageDisk>(image_path);
}

std::int64_t LimitImageWrites(std::int64_t writes) {
  std::int64_t left = image_drive::g_writes_left;
  image_drive::g_writes_left = writes;
  return left;
}

std::int64_t ImageBytesMoved() { return image_drive::g_bytes_moved; }

}  // namespace pc::disk_internal
