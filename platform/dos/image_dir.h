// An image's directories as one program keeps them: the regions it has read (the root, a
// subdirectory's clusters), their entries read and written through one view of the fields, and
// a name index for the directories searched last, all following every write to the image.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/fat_table.h"
#include "platform/dos/fat_volume.h"
#include "platform/dos/image_io.h"

namespace pc::image_drive {

// A directory: the fixed root region, or a subdirectory's clusters.
struct DirRef {
  bool root = true;
  std::vector<std::uint32_t> chain;
  bool operator==(const DirRef&) const = default;
};

struct Slot {
  std::uint64_t offset = 0;
  fat::DirEntry entry;
};

using EntryWrites = std::vector<std::pair<std::uint64_t, fat::DirEntry>>;

// The time now, DOS-packed: converted once a second (every new entry asks).
std::uint32_t NowPacked();
// A new entry named `name`, dated now.
fat::DirEntry NewEntry(const std::uint8_t (&name)[11], std::uint8_t attr);

// A slot's bytes where they lie in a region, read field by field without decoding them all.
class EntryView {
 public:
  explicit EntryView(const std::uint8_t* raw) : raw_(raw) {}
  const std::uint8_t* Name() const { return raw_ + fat::entry::kName.offset; }
  std::uint8_t Lead() const { return Name()[0]; }
  std::uint8_t Attr() const { return raw_[fat::entry::kAttr.offset]; }
  bool End() const { return Lead() == 0; }
  bool Deleted() const { return Lead() == fat::kDeletedMark; }
  bool LongName() const { return (Attr() & kAttrAny) == kAttrLongName; }
  bool Label() const { return !LongName() && (Attr() & kAttrVolumeLabel) != 0; }
  bool Dot() const { return Lead() == '.'; }
  // A slot that a search by name finds: a file or directory in use.
  bool Named() const { return !End() && !Deleted() && !LongName() && !Label(); }
  bool NameIs(const std::uint8_t* name) const {
    return std::memcmp(Name(), name, fat::entry::kName.size) == 0;
  }
  fat::DirEntry Decode() const {
    return fat::DecodeEntry(
        std::span<const std::uint8_t, fat::kEntryBytes>(raw_, fat::kEntryBytes));
  }

 private:
  const std::uint8_t* raw_;
};

class ImageDirectory final : public image_io::WriteFollower {
 public:
  explicit ImageDirectory(image_io::ImageIo& io);
  ImageDirectory(const ImageDirectory&) = delete;
  ImageDirectory& operator=(const ImageDirectory&) = delete;
  ~ImageDirectory();

  // Forgets everything read (the image is read afresh with this layout).
  void Reset(const fat::Layout& layout);
  void Written(const std::uint8_t* data, std::size_t count, std::uint64_t offset) override;

  // Calls `visit(offset, view)` for every slot of a directory up to its end mark (or its last
  // slot) until it returns true. kReadFault when a region cannot be read.
  template <typename Visit>
  DiskResult Scan(const DirRef& dir, Visit visit) {
    for (auto [offset, size] : Regions(dir)) {
      const std::vector<std::uint8_t>* bytes = Region(offset, size);
      if (bytes == nullptr) return kReadFault;
      for (std::uint32_t at = 0; at + fat::kEntryBytes <= size; at += fat::kEntryBytes) {
        EntryView view(bytes->data() + at);
        if (view.End()) return kDiskOk;
        if (visit(offset + at, view)) return kDiskOk;
      }
    }
    return kDiskOk;
  }

  // The entry named `name` (8.3, blank-padded) among a directory's files and subdirectories.
  DiskResult Find(const DirRef& dir, const std::uint8_t (&name)[11], std::optional<Slot>* found);
  DiskResult RootEntriesUsed(int* used);
  // The entry at `offset` as the disk has it now.
  bool EntryAt(std::uint64_t offset, fat::DirEntry* e);
  // Entries in their order; in one write when they share a sector. The first failure's result.
  image_io::IoResult WriteEntries(const EntryWrites& entries);
  image_io::IoResult WriteEntry(std::uint64_t offset, const fat::DirEntry& e) {
    return WriteEntries({{offset, e}});
  }
  // An entry held back for the next batch: this program's reads show it at once, the image
  // gets it at WriteStaged (after the barrier that puts its file's data on the medium). One
  // that `replaces` a file's content (and each later one of that slot) goes after the others.
  void Stage(std::uint64_t offset, const fat::DirEntry& e, bool replaces = false);
  bool Staged() const { return !staged_.empty(); }
  bool StagedReplacing() const;
  // The held-back entries that replace a file's content, or the others; adjacent slots in one
  // write; those are no longer held back after it.
  image_io::IoResult WriteStaged(bool replacing);
  // The writes that take the entry at `slot` of `dir` off the disk: its long-name parts (the
  // run just before it that carries its checksum) first, then the entry itself.
  EntryWrites Removal(const DirRef& dir, const Slot& slot);
  // A free slot of `dir`, growing a subdirectory by a zeroed cluster when it is full (the
  // cluster is written and linked before the caller writes its entry).
  DiskResult FreeSlot(DirRef* dir, FatTable& fat, std::uint64_t* offset);

 private:
  struct NameIndex;
  DiskResult Slots(const DirRef& dir, std::vector<Slot>* out);
  DiskResult FindByScan(const DirRef& dir, const std::uint8_t (&name)[11],
                        std::optional<Slot>* found);
  const std::vector<std::uint8_t>* Region(std::uint64_t offset, std::uint32_t bytes);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> Regions(const DirRef& dir) const;
  // A region kept in memory that holds all of [offset, offset + bytes), or null.
  const std::vector<std::uint8_t>* Holding(std::uint64_t offset, std::uint32_t bytes,
                                           std::uint64_t* start);
  DiskResult IndexOf(const DirRef& dir, NameIndex** out);
  void IndexWrite(const std::uint8_t* data, std::size_t count, std::uint64_t offset);
  bool WriteSlot(NameIndex* index, std::uint32_t slot, const std::uint8_t* raw, std::uint64_t next);
  std::uint64_t SlotOffset(const DirRef& dir, std::uint32_t index) const;

  using RawEntry = std::array<std::uint8_t, fat::kEntryBytes>;
  void Overlay(std::uint64_t offset, std::vector<std::uint8_t>* bytes) const;

  image_io::ImageIo& io_;
  fat::Layout layout_;
  struct StagedEntry {
    std::uint64_t offset = 0;
    RawEntry raw{};
    bool replaces = false;
  };
  std::vector<StagedEntry> staged_;                             // held back
  std::map<std::uint64_t, std::vector<std::uint8_t>> regions_;  // directory bytes by offset
  std::vector<NameIndex> indexes_;                              // of the directories searched last
  std::size_t next_index_ = 0;                                  // the one replaced next
};

}  // namespace pc::image_drive
