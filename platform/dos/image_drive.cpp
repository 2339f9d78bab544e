// The disk services on FAT12 floppy images: path walks, directory listings, files, directories,
// erasing, renaming and free space, each on the image as it is on the host at the call.
#include "platform/dos/image_drive.h"
#include "platform/dos/host_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace pc::image_drive {
namespace {

using disk_internal::Resolved;
using disk_internal::SpaceReport;
using fat12::DirEntry;
using fat12::kEntryBytes;
using fat12::Layout;

bool ReadAt(int fd, std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  return PreadFully(fd, data, count, offset);
}

std::int64_t g_writes_left = -1;  // LimitImageWrites

// Every write goes through here: nothing lands outside the image's bytes.
bool WriteAt(int fd, const Layout& layout, const std::uint8_t* data, std::size_t count,
             std::uint64_t offset) {
  if (offset > layout.image_bytes || count > layout.image_bytes - offset) return false;
  if (g_writes_left == 0) return false;
  if (g_writes_left > 0) --g_writes_left;
  return PwriteFully(fd, data, count, offset);
}

std::uint32_t NowPacked() { return PackDosTime(static_cast<std::int64_t>(std::time(nullptr))); }

// A directory: the fixed root region, or a subdirectory's clusters.
struct DirRef {
  bool root = true;
  std::vector<std::uint32_t> chain;
};

struct Slot {
  std::uint32_t offset = 0;
  DirEntry entry;
};

// One image, opened for one service call.
class Image {
 public:
  ~Image() {
    if (fd_ >= 0) close(fd_);
  }

  // Opens the image and reads its boot sector and first FAT. `write`: a write-protected image
  // (no owner write bit, or not writable) is kAccessDenied.
  DiskResult Open(const std::string& path, bool write) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kDriveNotReady;
    bool protect = (st.st_mode & S_IWUSR) == 0;
    if (write && protect) return kAccessDenied;
    fd_ = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0)
      return write && (errno == EACCES || errno == EROFS) ? kAccessDenied : kDriveNotReady;
    writable_ = write;
    std::uint8_t boot[fat12::kSectorBytes];
    std::string why;
    if (fstat(fd_, &st) != 0 || !ReadAt(fd_, boot, sizeof boot, 0) ||
        !fat12::DecodeBootSector(boot, static_cast<std::uint64_t>(st.st_size), &layout_, &why))
      return kDriveNotReady;
    fat_.resize(layout_.fat_bytes);
    if (!ReadAt(fd_, fat_.data(), fat_.size(), layout_.fat_offset)) return kDriveNotReady;
    return kDiskOk;
  }

  int Fd() const { return fd_; }
  int ReleaseFd() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool Writable() const { return writable_; }
  const Layout& GetLayout() const { return layout_; }
  std::vector<std::uint8_t>& Fat() { return fat_; }

  // Every slot of a directory up to its end mark (or its last slot).
  DiskResult Slots(const DirRef& dir, std::vector<Slot>* out) const {
    out->clear();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;  // offset, bytes
    if (dir.root) {
      regions.emplace_back(layout_.root_offset, layout_.root_entries * kEntryBytes);
    } else {
      for (std::uint32_t c : dir.chain)
        regions.emplace_back(layout_.ClusterOffset(c), layout_.cluster_bytes);
    }
    std::vector<std::uint8_t> bytes;
    for (auto [offset, size] : regions) {
      bytes.resize(size);
      if (!ReadAt(fd_, bytes.data(), size, offset)) return kReadFault;
      for (std::uint32_t at = 0; at + kEntryBytes <= size; at += kEntryBytes) {
        Slot slot;
        slot.offset = offset + at;
        slot.entry = fat12::DecodeEntry(
            std::span<const std::uint8_t, kEntryBytes>(bytes.data() + at, kEntryBytes));
        if (slot.entry.IsEnd()) return kDiskOk;
        out->push_back(slot);
      }
    }
    return kDiskOk;
  }

  // The entry named `name` (8.3, blank-padded) among a directory's files and subdirectories.
  DiskResult Find(const DirRef& dir, const std::uint8_t (&name)[11], std::optional<Slot>* found) {
    found->reset();
    std::vector<Slot> slots;
    DiskResult r = Slots(dir, &slots);
    if (r != kDiskOk) return r;
    for (const Slot& s : slots) {
      const DirEntry& e = s.entry;
      if (e.IsDeleted() || e.IsLongName() || e.IsVolumeLabel() || e.IsDotEntry()) continue;
      if (std::memcmp(e.name, name, 11) == 0) {
        *found = s;
        return kDiskOk;
      }
    }
    return kDiskOk;
  }

  // The clusters of a subdirectory entry; false for a damaged chain.
  bool DirOf(const DirEntry& e, DirRef* dir) const {
    dir->root = false;
    return fat12::ReadChain(fat_, layout_, e.first_cluster, layout_.cluster_count, &dir->chain);
  }

  // Walks to the directory holding the last of `components` and looks it up there.
  DiskResult Walk(const std::vector<std::string>& components, DirRef* parent,
                  std::optional<Slot>* last) {
    *parent = DirRef{};
    last->reset();
    for (std::size_t i = 0; i < components.size(); ++i) {
      std::uint8_t name[11];
      bool final = i + 1 == components.size();
      if (!fat12::MakeShortName(components[i], name)) return final ? kDiskOk : kPathNotFound;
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

  bool WriteEntry(std::uint32_t offset, const DirEntry& e) {
    std::uint8_t raw[kEntryBytes];
    fat12::EncodeEntry(e, raw);
    return WriteAt(fd_, layout_, raw, sizeof raw, offset);
  }

  // The writes that take the entry at `offset` of `dir` off the disk: its long-name parts
  // (the run just before it that carries its checksum) first, then the entry itself.
  std::vector<std::pair<std::uint32_t, DirEntry>> Removal(const DirRef& dir, const Slot& slot) {
    std::vector<std::pair<std::uint32_t, DirEntry>> out;
    std::vector<Slot> slots;
    if (Slots(dir, &slots) == kDiskOk) {
      std::size_t at = 0;
      while (at < slots.size() && slots[at].offset != slot.offset) ++at;
      std::uint8_t sum = fat12::NameChecksum(slot.entry.name);
      while (at > 0 && slots[at - 1].entry.IsLongName() && !slots[at - 1].entry.IsDeleted() &&
             slots[at - 1].entry.reserved[1] == sum) {
        --at;
        DirEntry part = slots[at].entry;
        part.name[0] = fat12::kDeletedMark;
        out.emplace_back(slots[at].offset, part);
      }
    }
    DirEntry gone = slot.entry;
    gone.name[0] = fat12::kDeletedMark;
    out.emplace_back(slot.offset, gone);
    return out;
  }

  // Entries in their order; in one write when they share a sector.
  bool WriteEntries(const std::vector<std::pair<std::uint32_t, DirEntry>>& entries) {
    std::uint32_t sector = entries.begin()->first / fat12::kSectorBytes;
    bool one_sector = true;
    for (const auto& e : entries)
      one_sector = one_sector && e.first / fat12::kSectorBytes == sector;
    if (!one_sector) {
      for (const auto& e : entries)
        if (!WriteEntry(e.first, e.second)) return false;
      return true;
    }
    std::uint8_t bytes[fat12::kSectorBytes];
    std::uint32_t start = sector * fat12::kSectorBytes;
    if (!ReadAt(fd_, bytes, sizeof bytes, start)) return false;
    for (const auto& e : entries)
      fat12::EncodeEntry(
          e.second, std::span<std::uint8_t, kEntryBytes>(bytes + (e.first - start), kEntryBytes));
    return WriteAt(fd_, layout_, bytes, sizeof bytes, start);
  }

  // Both FAT copies, from the one in memory, in a single write.
  bool WriteFat() {
    std::vector<std::uint8_t> copies;
    copies.reserve(static_cast<std::size_t>(layout_.fat_bytes) * layout_.fat_count);
    for (std::uint32_t i = 0; i < layout_.fat_count; ++i)
      copies.insert(copies.end(), fat_.begin(), fat_.end());
    return WriteAt(fd_, layout_, copies.data(), copies.size(), layout_.fat_offset);
  }

  // `count` free clusters, lowest first, not yet marked; false when the disk has fewer.
  bool FreeClusters(std::uint32_t count, std::vector<std::uint32_t>* out) const {
    out->clear();
    for (std::uint32_t c = 2; c < layout_.cluster_count + 2 && out->size() < count; ++c)
      if (fat12::FatGet(fat_, c) == 0) out->push_back(c);
    return out->size() == count;
  }

  std::uint32_t FreeCount() const {
    std::uint32_t n = 0;
    for (std::uint32_t c = 2; c < layout_.cluster_count + 2; ++c)
      if (fat12::FatGet(fat_, c) == 0) ++n;
    return n;
  }

  // Frees a chain in memory; a damaged chain is left alone (its clusters may be another's).
  void FreeChain(std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    if (first == 0 || !fat12::ReadChain(fat_, layout_, first, layout_.cluster_count, &chain))
      return;
    for (std::uint32_t c : chain) fat12::FatSet(fat_, c, 0);
  }

  // A free slot of `dir`, growing a subdirectory by a zeroed cluster when it is full (the
  // cluster is written and linked before the caller writes its entry).
  DiskResult FreeSlot(DirRef* dir, std::uint32_t* offset) {
    std::vector<Slot> slots;
    DiskResult r = Slots(*dir, &slots);
    if (r != kDiskOk) return r;
    for (const Slot& s : slots) {
      if (s.entry.IsDeleted()) {
        *offset = s.offset;
        return kDiskOk;
      }
    }
    std::uint32_t capacity = dir->root ? layout_.root_entries
                                       : static_cast<std::uint32_t>(dir->chain.size()) *
                                             (layout_.cluster_bytes / kEntryBytes);
    if (slots.size() < capacity) {
      // The end mark's slot: the slot after it must read as the end too.
      std::uint32_t at = static_cast<std::uint32_t>(slots.size());
      *offset = SlotOffset(*dir, at);
      return kDiskOk;
    }
    if (dir->root) return kAccessDenied;  // the root directory is full
    std::vector<std::uint32_t> extra;
    if (!FreeClusters(1, &extra)) return kAccessDenied;
    std::vector<std::uint8_t> zero(layout_.cluster_bytes, 0);
    if (!WriteAt(fd_, layout_, zero.data(), zero.size(), layout_.ClusterOffset(extra[0])))
      return kWriteFault;
    fat12::FatSet(fat_, dir->chain.back(), static_cast<std::uint16_t>(extra[0]));
    fat12::FatSet(fat_, extra[0], fat12::kEndOfChain);
    if (!WriteFat()) return kWriteFault;
    dir->chain.push_back(extra[0]);
    *offset = layout_.ClusterOffset(extra[0]);
    return kDiskOk;
  }

 private:
  std::uint32_t SlotOffset(const DirRef& dir, std::uint32_t index) const {
    if (dir.root) return layout_.root_offset + index * kEntryBytes;
    std::uint32_t per = layout_.cluster_bytes / kEntryBytes;
    return layout_.ClusterOffset(dir.chain[index / per]) + (index % per) * kEntryBytes;
  }

  int fd_ = -1;
  bool writable_ = false;
  Layout layout_;
  std::vector<std::uint8_t> fat_;
};

std::vector<std::string> SplitDir(const std::string& dir) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '\\') {
      if (i > start) parts.push_back(dir.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

DirEntry NewEntry(const std::uint8_t (&name)[11], std::uint8_t attr) {
  DirEntry e;
  std::memcpy(e.name, name, 11);
  e.attr = attr;
  std::uint32_t now = NowPacked();
  e.time = static_cast<std::uint16_t>(now & 0xFFFF);
  e.date = static_cast<std::uint16_t>(now >> 16);
  return e;
}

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
    Layout layout;
    if (!ReadAt(fd, boot, have, 0)) {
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

bool CreateBlankImage(const std::string& path, FloppyFormat format, std::string* why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> image =
      fat12::FormatImage(format, static_cast<std::uint32_t>(std::time(nullptr)));
  Layout layout;
  layout.image_bytes = static_cast<std::uint32_t>(image.size());
  bool ok = WriteAt(fd, layout, image.data(), image.size(), 0);
  if (!ok) *why = std::strerror(errno);
  if (close(fd) != 0 && ok) {
    ok = false;
    *why = std::strerror(errno);
  }
  if (!ok) unlink(path.c_str());
  return ok;
}

DiskResult Resolve(const std::vector<std::string>& names, Resolved* out) {
  out->image = true;
  out->exists = true;
  out->is_dir = true;
  Image image;
  DiskResult r = image.Open(out->root, false);
  if (r != kDiskOk) return r;
  DirRef dir;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool last = i + 1 == names.size();
    std::uint8_t name[11];
    std::optional<Slot> found;
    if (fat12::MakeShortName(names[i], name)) {
      r = image.Find(dir, name, &found);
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
    out->components.push_back(fat12::EntryName(found->entry.name));
    out->is_dir = is_dir;
    if (!last) {
      if (!is_dir) return kPathNotFound;
      if (!image.DirOf(found->entry, &dir)) return kPathNotFound;
    }
  }
  return kDiskOk;
}

DiskResult ListDir(const std::string& image_path, const std::string& dir_path,
                   std::vector<Listed>* out) {
  out->clear();
  Image image;
  DiskResult r = image.Open(image_path, false);
  if (r != kDiskOk) return r;
  DirRef dir;
  std::vector<std::string> components = SplitDir(dir_path);
  if (!components.empty()) {
    std::optional<Slot> found;
    r = image.Walk(components, &dir, &found);
    if (r != kDiskOk) return r;
    if (!found || (found->entry.attr & kAttrDirectory) == 0) return kPathNotFound;
    if (!image.DirOf(found->entry, &dir)) return kReadFault;
  }
  std::vector<Slot> slots;
  r = image.Slots(dir, &slots);
  if (r != kDiskOk) return r;
  for (const Slot& s : slots) {
    const DirEntry& e = s.entry;
    if (e.IsDeleted() || e.IsLongName() || e.IsDotEntry()) continue;
    Listed item;
    item.name = fat12::EntryName(e.name);
    item.attr = static_cast<std::uint8_t>(e.attr & 0x3F);
    item.time = e.Packed();
    item.size = (e.attr & (kAttrDirectory | kAttrVolumeLabel)) != 0 ? 0 : e.size;
    out->push_back(std::move(item));
  }
  return kDiskOk;
}

DiskResult MakeDir(const Resolved& where) {
  if (where.bad_name) return kPathNotFound;
  Image image;
  DiskResult r = image.Open(where.root, true);
  if (r != kDiskOk) return r;
  DirRef parent;
  std::optional<Slot> found;
  r = image.Walk(where.components, &parent, &found);
  if (r != kDiskOk) return r;
  if (found) return kAccessDenied;
  std::uint8_t name[11];
  if (!fat12::MakeShortName(where.components.back(), name)) return kPathNotFound;
  std::uint32_t slot = 0;
  r = image.FreeSlot(&parent, &slot);
  if (r != kDiskOk) return r;
  std::vector<std::uint32_t> cluster;
  if (!image.FreeClusters(1, &cluster)) return kAccessDenied;
  const Layout& layout = image.GetLayout();
  // The new directory's cluster with "." and "..", then the FAT, then its entry.
  std::vector<std::uint8_t> bytes(layout.cluster_bytes, 0);
  DirEntry dot = NewEntry({'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, kAttrDirectory);
  dot.first_cluster = static_cast<std::uint16_t>(cluster[0]);
  DirEntry dotdot = dot;
  dotdot.name[1] = '.';
  dotdot.first_cluster = parent.root ? 0 : static_cast<std::uint16_t>(parent.chain[0]);
  fat12::EncodeEntry(dot, std::span<std::uint8_t, kEntryBytes>(bytes.data(), kEntryBytes));
  fat12::EncodeEntry(dotdot,
                     std::span<std::uint8_t, kEntryBytes>(bytes.data() + kEntryBytes, kEntryBytes));
  if (!WriteAt(image.Fd(), layout, bytes.data(), bytes.size(), layout.ClusterOffset(cluster[0])))
    return kAccessDenied;
  fat12::FatSet(image.Fat(), cluster[0], fat12::kEndOfChain);
  if (!image.WriteFat()) return kAccessDenied;
  DirEntry entry = NewEntry(name, kAttrDirectory);
  entry.first_cluster = static_cast<std::uint16_t>(cluster[0]);
  return image.WriteEntry(slot, entry) ? kDiskOk : kAccessDenied;
}

DiskResult Erase(const Resolved& where) {
  Image image;
  DiskResult r = image.Open(where.root, true);
  if (r != kDiskOk) return r;
  DirRef parent;
  std::optional<Slot> found;
  r = image.Walk(where.components, &parent, &found);
  if (r != kDiskOk) return r;
  if (!found) return kFileNotFound;
  DirEntry e = found->entry;
  if ((e.attr & (kAttrDirectory | kAttrReadOnly | kAttrVolumeLabel)) != 0) return kAccessDenied;
  // The entry goes first: at worst its clusters are left lost, never in two files.
  std::uint32_t first = e.first_cluster;
  if (!image.WriteEntries(image.Removal(parent, *found))) return kAccessDenied;
  image.FreeChain(first);
  return image.WriteFat() ? kDiskOk : kAccessDenied;
}

DiskResult Rename(const Resolved& from, const Resolved& to) {
  if (to.bad_name) return kPathNotFound;
  Image image;
  DiskResult r = image.Open(from.root, true);
  if (r != kDiskOk) return r;
  DirRef from_dir;
  DirRef to_dir;
  std::optional<Slot> source;
  std::optional<Slot> target;
  r = image.Walk(from.components, &from_dir, &source);
  if (r != kDiskOk) return r;
  if (!source) return kFileNotFound;
  r = image.Walk(to.components, &to_dir, &target);
  if (r != kDiskOk) return r;
  if ((source->entry.attr & (kAttrDirectory | kAttrVolumeLabel)) != 0) return kAccessDenied;
  DirEntry moved = source->entry;
  if (!fat12::MakeShortName(to.components.back(), moved.name)) return kPathNotFound;
  if (target) {
    if (target->offset == source->offset) {
      return image.WriteEntry(source->offset, moved) ? kDiskOk : kAccessDenied;
    }
    if ((target->entry.attr & (kAttrDirectory | kAttrReadOnly | kAttrVolumeLabel)) != 0)
      return kAccessDenied;
  }
  // No moment with two entries on one chain: the old name goes first (or in the same sector
  // write as the new one), then the new entry, then the replaced file's clusters are freed. A
  // cut in between leaves the replaced file in place and the renamed one's clusters lost.
  bool same_dir = from_dir.root == to_dir.root && from_dir.chain == to_dir.chain;
  std::vector<std::pair<std::uint32_t, DirEntry>> writes = image.Removal(from_dir, *source);
  std::uint32_t slot = source->offset;  // renamed in place (its long name goes)
  if (target) {
    slot = target->offset;
  } else if (!same_dir) {
    r = image.FreeSlot(&to_dir, &slot);
    if (r != kDiskOk) return r;
  }
  if (slot == source->offset) writes.pop_back();
  writes.emplace_back(slot, moved);
  if (!image.WriteEntries(writes)) return kAccessDenied;
  if (target) {
    image.FreeChain(target->entry.first_cluster);
    if (!image.WriteFat()) return kAccessDenied;
  }
  return kDiskOk;
}

DiskResult Measure(const std::string& image_path, SpaceReport* report) {
  *report = SpaceReport{};
  Image image;
  DiskResult r = image.Open(image_path, false);
  if (r != kDiskOk) return r;
  const Layout& layout = image.GetLayout();
  std::vector<Slot> slots;
  r = image.Slots(DirRef{}, &slots);
  if (r != kDiskOk) return r;
  for (const Slot& s : slots)
    if (!s.entry.IsDeleted()) ++report->root_entries_used;
  report->root_entries_max = static_cast<int>(layout.root_entries);
  report->total_bytes = static_cast<std::int64_t>(layout.cluster_count) * layout.cluster_bytes;
  report->free_bytes = static_cast<std::int64_t>(image.FreeCount()) * layout.cluster_bytes;
  report->limited = true;
  return kDiskOk;
}

ImageFile::~ImageFile() {
  if (fd_ >= 0) close(fd_);
}

std::int64_t ImageFile::Read(std::uint8_t* out, std::size_t count, std::int64_t offset) {
  if (offset < 0) return -1;
  if (offset >= static_cast<std::int64_t>(entry_.size)) return 0;
  std::int64_t left = static_cast<std::int64_t>(entry_.size) - offset;
  if (static_cast<std::int64_t>(count) > left) count = static_cast<std::size_t>(left);
  std::size_t done = 0;
  const std::uint32_t cb = layout_.cluster_bytes;
  while (done < count) {
    std::uint64_t pos = static_cast<std::uint64_t>(offset) + done;
    std::size_t index = pos / cb;
    if (index >= chain_.size()) return -1;
    std::uint32_t within = static_cast<std::uint32_t>(pos % cb);
    // Runs of adjacent clusters in one read.
    std::size_t run = 1;
    while (index + run < chain_.size() && chain_[index + run] == chain_[index] + run) ++run;
    std::size_t n = run * cb - within;
    if (n > count - done) n = count - done;
    if (!ReadAt(fd_, out + done, n, layout_.ClusterOffset(chain_[index]) + within)) return -1;
    done += n;
  }
  return static_cast<std::int64_t>(done);
}

// Whether the entry on the disk is still this file's (a rename may have moved it).
static bool SameEntry(int fd, std::uint32_t offset, const DirEntry& mine) {
  std::uint8_t raw[kEntryBytes];
  if (!ReadAt(fd, raw, sizeof raw, offset)) return false;
  DirEntry e = fat12::DecodeEntry(raw);
  return std::memcmp(e.name, mine.name, 11) == 0 && e.first_cluster == mine.first_cluster;
}

bool ImageFile::Write(const std::uint8_t* data, std::size_t count, std::int64_t offset) {
  if (!writable_ || offset < 0 || offset > static_cast<std::int64_t>(entry_.size)) return false;
  if (count == 0) return true;
  const std::uint32_t cb = layout_.cluster_bytes;
  std::uint64_t end = static_cast<std::uint64_t>(offset) + count;
  if (end > 0xFFFFFFFFu) return false;
  std::size_t need = (end + cb - 1) / cb;
  std::vector<std::uint32_t> added;
  std::vector<std::uint8_t> fat;
  if (need > chain_.size()) {
    // The FAT as it is now: another program of the machine may have changed it.
    fat.resize(layout_.fat_bytes);
    if (!ReadAt(fd_, fat.data(), fat.size(), layout_.fat_offset)) return false;
    for (std::uint32_t c = 2; c < layout_.cluster_count + 2 && chain_.size() + added.size() < need;
         ++c)
      if (fat12::FatGet(fat, c) == 0) added.push_back(c);
    if (chain_.size() + added.size() < need) return false;  // the disk is full
  }
  std::vector<std::uint32_t> clusters = chain_;
  clusters.insert(clusters.end(), added.begin(), added.end());
  // 1. The data.
  std::size_t done = 0;
  while (done < count) {
    std::uint64_t pos = static_cast<std::uint64_t>(offset) + done;
    std::size_t index = pos / cb;
    std::uint32_t within = static_cast<std::uint32_t>(pos % cb);
    std::size_t run = 1;
    while (index + run < clusters.size() && clusters[index + run] == clusters[index] + run) ++run;
    std::size_t n = run * cb - within;
    if (n > count - done) n = count - done;
    if (!WriteAt(fd_, layout_, data + done, n, layout_.ClusterOffset(clusters[index]) + within))
      return false;
    done += n;
  }
  // 2. The chain, in both FAT copies at once.
  if (!added.empty()) {
    if (!chain_.empty()) fat12::FatSet(fat, chain_.back(), static_cast<std::uint16_t>(added[0]));
    for (std::size_t i = 0; i < added.size(); ++i)
      fat12::FatSet(
          fat, added[i],
          i + 1 < added.size() ? static_cast<std::uint16_t>(added[i + 1]) : fat12::kEndOfChain);
    std::vector<std::uint8_t> copies;
    for (std::uint32_t i = 0; i < layout_.fat_count; ++i)
      copies.insert(copies.end(), fat.begin(), fat.end());
    if (!WriteAt(fd_, layout_, copies.data(), copies.size(), layout_.fat_offset)) return false;
    chain_ = std::move(clusters);
  }
  written_ = true;
  // 3. The directory entry, when the size or the first cluster changed.
  if (end > entry_.size || (entry_.first_cluster == 0 && !chain_.empty())) {
    if (!SameEntry(fd_, entry_offset_, entry_)) return false;
    entry_.size = static_cast<std::uint32_t>(end > entry_.size ? end : entry_.size);
    entry_.first_cluster = static_cast<std::uint16_t>(chain_[0]);
    std::uint8_t raw[kEntryBytes];
    fat12::EncodeEntry(entry_, raw);
    if (!WriteAt(fd_, layout_, raw, sizeof raw, entry_offset_)) return false;
  }
  return true;
}

bool ImageFile::Finish(bool set_time, std::uint32_t packed) {
  if (!writable_ || (!set_time && !written_)) return true;
  if (!SameEntry(fd_, entry_offset_, entry_)) return false;
  std::uint32_t when = set_time ? packed : NowPacked();
  entry_.time = static_cast<std::uint16_t>(when & 0xFFFF);
  entry_.date = static_cast<std::uint16_t>(when >> 16);
  entry_.attr |= kAttrArchive;
  std::uint8_t raw[kEntryBytes];
  fat12::EncodeEntry(entry_, raw);
  return WriteAt(fd_, layout_, raw, sizeof raw, entry_offset_);
}

DiskResult OpenImageFile(const Resolved& where, bool create, bool write,
                         std::unique_ptr<ImageFile>* file) {
  file->reset();
  if (create && where.bad_name) return kPathNotFound;
  if (!create && where.bad_name) return kFileNotFound;
  Image image;
  DiskResult r = image.Open(where.root, create || write);
  // An existing file opens for writing on a write-protected disk; its writes fail.
  bool protect = false;
  if (r == kAccessDenied && !create) {
    protect = true;
    r = image.Open(where.root, false);
  }
  if (r != kDiskOk) return r;
  DirRef parent;
  std::optional<Slot> found;
  r = image.Walk(where.components, &parent, &found);
  if (r != kDiskOk) return r;
  auto f = std::make_unique<ImageFile>();
  f->layout_ = image.GetLayout();
  if (found) {
    const DirEntry& e = found->entry;
    if ((e.attr & (kAttrDirectory | kAttrVolumeLabel)) != 0) return kAccessDenied;
    if ((create || write) && (e.attr & kAttrReadOnly) != 0) return kAccessDenied;
    f->entry_ = e;
    f->entry_offset_ = found->offset;
    if (create) {
      // Emptied: the entry first, then its old clusters are freed.
      std::uint32_t old = e.first_cluster;
      DirEntry fresh = NewEntry(e.name, kAttrArchive);
      std::memcpy(fresh.reserved, e.reserved, sizeof fresh.reserved);
      if (!image.WriteEntry(found->offset, fresh)) return kAccessDenied;
      image.FreeChain(old);
      if (!image.WriteFat()) return kAccessDenied;
      f->entry_ = fresh;
    } else if (e.first_cluster != 0 || e.size != 0) {
      const Layout& layout = image.GetLayout();
      if (!fat12::ReadChain(image.Fat(), layout, e.first_cluster, layout.cluster_count,
                            &f->chain_) ||
          static_cast<std::uint64_t>(f->chain_.size()) * layout.cluster_bytes < e.size)
        return kReadFault;  // a damaged file
    }
  } else {
    if (!create) return kFileNotFound;
    std::uint8_t name[11];
    if (!fat12::MakeShortName(where.components.back(), name)) return kPathNotFound;
    std::uint32_t slot = 0;
    r = image.FreeSlot(&parent, &slot);
    if (r != kDiskOk) return r;
    DirEntry fresh = NewEntry(name, kAttrArchive);
    if (!image.WriteEntry(slot, fresh)) return kAccessDenied;
    f->entry_ = fresh;
    f->entry_offset_ = slot;
  }
  f->writable_ = (create || write) && !protect && image.Writable();
  f->fd_ = image.ReleaseFd();
  *file = std::move(f);
  return kDiskOk;
}

DiskResult CopyToMemory(const Resolved& where, int* fd) {
  std::unique_ptr<ImageFile> file;
  DiskResult r = OpenImageFile(where, false, false, &file);
  if (r != kDiskOk) return r;
  int out = memfd_create(where.components.back().c_str(), 0);
  if (out < 0) return kNotEnoughMemory;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (std::int64_t at = 0; at < file->Size();) {
    std::int64_t n = file->Read(buffer.data(), buffer.size(), at);
    if (n <= 0 || write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
      close(out);
      return n < 0 ? kReadFault : kNotEnoughMemory;
    }
    at += n;
  }
  *fd = out;
  return kDiskOk;
}

}  // namespace pc::image_drive

namespace pc::disk_internal {

std::int64_t LimitImageWrites(std::int64_t writes) {
  std::int64_t left = image_drive::g_writes_left;
  image_drive::g_writes_left = writes;
  return left;
}

}  // namespace pc::disk_internal
