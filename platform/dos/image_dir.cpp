// An image's directories in memory and their writes (see image_dir.h).
#include "platform/dos/image_dir.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace pc::image_drive {

using fat::DirEntry;
using fat::kEntryBytes;
using fat::kSectorBytes;
using image_io::IoResult;

// SOURCE_DATE_EPOCH, where set, stands for the time, as reproducible builds ask: the sample
// machine's images come out the same on every run.
std::uint32_t NowPacked() {
  static std::time_t converted = -1;
  static std::uint32_t packed = 0;
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  std::time_t now =
      epoch != nullptr ? static_cast<std::time_t>(std::atoll(epoch)) : std::time(nullptr);
  if (now != converted) {
    packed = PackDosTime(static_cast<std::int64_t>(now));
    converted = now;
  }
  return packed;
}

DirEntry NewEntry(const std::uint8_t (&name)[11], std::uint8_t attr) {
  DirEntry e;
  std::memcpy(e.name, name, sizeof name);
  e.attr = attr;
  std::uint32_t now = NowPacked();
  e.time = static_cast<std::uint16_t>(now & 0xFFFF);
  e.date = static_cast<std::uint16_t>(now >> 16);
  return e;
}

// The names of a directory's slots, so that a search does not read every slot. Kept while the
// image stays as this program left it and changed with every write to the directory's slots; a
// write it does not follow slot by slot (across slots' edges, past the end mark, a name twice,
// an end mark moved up) drops it, and the next search scans afresh. Plain vectors, not node
// containers: the machine's programs must stay small.
struct ImageDirectory::NameIndex {
  static constexpr std::uint32_t kHeld = 12;  // bytes of a slot held: name, attributes
  static constexpr std::uint32_t kName = fat::entry::kName.size;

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
                              return std::memcmp(At(slot), key, kName) < 0;
                            });
  }
  std::optional<std::uint32_t> Lookup(const std::uint8_t* name) const {
    auto it = Place(name);
    if (it == by_name.end() || std::memcmp(At(*it), name, kName) != 0) return std::nullopt;
    return *it;
  }
  // False for a name the directory has already.
  bool AddName(std::uint32_t slot) {
    auto it = Place(At(slot));
    if (it != by_name.end() && std::memcmp(At(*it), At(slot), kName) == 0) return false;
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
    } else if (EntryView(At(slot)).Named()) {
      RemoveName(slot);
    }
    std::memcpy(slots.data() + slot * kHeld, raw, kHeld);
    EntryView view(raw);
    if (view.Deleted()) deleted_from = std::min(deleted_from, slot);
    return !view.Named() || AddName(slot);
  }
  std::optional<std::uint32_t> FirstDeleted() {
    for (; deleted_from < Used(); ++deleted_from)
      if (EntryView(At(deleted_from)).Deleted()) return deleted_from;
    return std::nullopt;
  }
};

ImageDirectory::ImageDirectory(image_io::ImageIo& io) : io_(io), indexes_(4) {}
ImageDirectory::~ImageDirectory() = default;

void ImageDirectory::Reset(const fat::Layout& layout) {
  layout_ = layout;
  regions_.clear();
  staged_.clear();
  for (NameIndex& index : indexes_) index = NameIndex{};
}

// A region that bytes written at `offset` touch is kept only when it holds them all.
void ImageDirectory::Written(const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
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

// The bytes of a directory region, read once while the image stays as this program left it.
const std::vector<std::uint8_t>* ImageDirectory::Region(std::uint64_t offset, std::uint32_t bytes) {
  auto it = regions_.find(offset);
  if (it != regions_.end() && it->second.size() == bytes) return &it->second;
  std::vector<std::uint8_t> data(bytes);
  if (io_.Read(data.data(), bytes, offset) != IoResult::kOk) return nullptr;
  Overlay(offset, &data);
  return &(regions_[offset] = std::move(data));
}

// Bytes read from the image at `offset`, with the held-back entries that lie in them.
void ImageDirectory::Overlay(std::uint64_t offset, std::vector<std::uint8_t>* bytes) const {
  for (const StagedEntry& s : staged_)
    if (s.offset >= offset && s.offset + kEntryBytes <= offset + bytes->size())
      std::memcpy(bytes->data() + (s.offset - offset), s.raw.data(), s.raw.size());
}

void ImageDirectory::Stage(std::uint64_t offset, const DirEntry& e, bool replaces) {
  RawEntry raw{};
  fat::EncodeEntry(e, raw);
  auto held = std::find_if(staged_.begin(), staged_.end(),
                           [&](const StagedEntry& s) { return s.offset == offset; });
  if (held == staged_.end()) {
    staged_.push_back({offset, raw, replaces});
  } else {
    held->raw = raw;
    held->replaces = held->replaces || replaces;
  }
  // What the cache and the name index show, as if written.
  Written(raw.data(), raw.size(), offset);
}

bool ImageDirectory::StagedReplacing() const {
  return std::any_of(staged_.begin(), staged_.end(),
                     [](const StagedEntry& s) { return s.replaces; });
}

IoResult ImageDirectory::WriteStaged(bool replacing) {
  std::vector<StagedEntry> staged;
  auto taken = std::stable_partition(staged_.begin(), staged_.end(),
                                     [&](const StagedEntry& s) { return s.replaces != replacing; });
  staged.assign(taken, staged_.end());
  staged_.erase(taken, staged_.end());
  std::sort(staged.begin(), staged.end(),
            [](const StagedEntry& a, const StagedEntry& b) { return a.offset < b.offset; });
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    run.insert(run.end(), staged[i].raw.begin(), staged[i].raw.end());
    if (i + 1 < staged.size() && staged[i + 1].offset == staged[i].offset + kEntryBytes) continue;
    std::uint64_t start = staged[i].offset + kEntryBytes - run.size();
    if (IoResult r = io_.Write(run.data(), run.size(), start); r != IoResult::kOk) return r;
    run.clear();
  }
  return IoResult::kOk;
}

const std::vector<std::uint8_t>* ImageDirectory::Holding(std::uint64_t offset, std::uint32_t bytes,
                                                         std::uint64_t* start) {
  auto it = regions_.upper_bound(offset);
  if (it == regions_.begin() ||
      std::prev(it)->first + std::prev(it)->second.size() < offset + bytes)
    return nullptr;
  --it;
  *start = it->first;
  return &it->second;
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> ImageDirectory::Regions(
    const DirRef& dir) const {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> regions;
  if (dir.root) {
    regions.emplace_back(layout_.root_offset, layout_.root_entries * kEntryBytes);
  } else {
    for (std::uint32_t c : dir.chain)
      regions.emplace_back(layout_.ClusterOffset(c), layout_.cluster_bytes);
  }
  return regions;
}

DiskResult ImageDirectory::Slots(const DirRef& dir, std::vector<Slot>* out) {
  out->clear();
  return Scan(dir, [&](std::uint64_t offset, EntryView view) {
    out->push_back({offset, view.Decode()});
    return false;
  });
}

// From the directory's name index (made by a scan where it has none).
DiskResult ImageDirectory::Find(const DirRef& dir, const std::uint8_t (&name)[11],
                                std::optional<Slot>* found) {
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
DiskResult ImageDirectory::FindByScan(const DirRef& dir, const std::uint8_t (&name)[11],
                                      std::optional<Slot>* found) {
  return Scan(dir, [&](std::uint64_t offset, EntryView view) {
    if (!view.NameIs(name) || view.LongName() || view.Label()) return false;
    *found = Slot{offset, view.Decode()};
    return true;
  });
}

DiskResult ImageDirectory::RootEntriesUsed(int* used) {
  *used = 0;
  return Scan(DirRef{}, [&](std::uint64_t, EntryView view) {
    if (!view.Deleted()) ++*used;
    return false;
  });
}

bool ImageDirectory::EntryAt(std::uint64_t offset, DirEntry* e) {
  std::uint64_t start = 0;
  const std::vector<std::uint8_t>* bytes = Holding(offset, kEntryBytes, &start);
  if (bytes == nullptr) {
    start = offset / kSectorBytes * kSectorBytes;
    bytes = Region(start, kSectorBytes);
    if (bytes == nullptr) return false;
  }
  *e = EntryView(bytes->data() + (offset - start)).Decode();
  return true;
}

IoResult ImageDirectory::WriteEntries(const EntryWrites& entries) {
  // Written now, they are no longer held back.
  std::erase_if(staged_, [&](const StagedEntry& s) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& e) { return e.first == s.offset; });
  });
  std::uint64_t sector = entries.begin()->first / kSectorBytes;
  bool one_sector = true;
  for (const auto& e : entries) one_sector = one_sector && e.first / kSectorBytes == sector;
  if (!one_sector || entries.size() == 1) {
    for (const auto& [offset, entry] : entries) {
      std::uint8_t raw[kEntryBytes];
      fat::EncodeEntry(entry, raw);
      if (IoResult r = io_.Write(raw, sizeof raw, offset); r != IoResult::kOk) return r;
    }
    return IoResult::kOk;
  }
  std::uint8_t bytes[kSectorBytes];
  std::uint64_t start = sector * kSectorBytes;
  std::uint64_t held_at = 0;
  if (const std::vector<std::uint8_t>* held = Holding(start, kSectorBytes, &held_at))
    std::memcpy(bytes, held->data() + (start - held_at), sizeof bytes);
  else if (IoResult r = io_.Read(bytes, sizeof bytes, start); r != IoResult::kOk)
    return r;
  for (const auto& e : entries)
    fat::EncodeEntry(e.second,
                     std::span<std::uint8_t, kEntryBytes>(bytes + (e.first - start), kEntryBytes));
  return io_.Write(bytes, sizeof bytes, start);
}

EntryWrites ImageDirectory::Removal(const DirRef& dir, const Slot& slot) {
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

DiskResult ImageDirectory::FreeSlot(DirRef* dir, FatTable& fat, std::uint64_t* offset) {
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
    DiskResult r = Scan(*dir, [&](std::uint64_t at, EntryView view) {
      ++used;
      if (!view.Deleted()) return false;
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
  if (!fat.FreeClusters(1, &extra)) return kAccessDenied;
  std::vector<std::uint8_t> zero(layout_.cluster_bytes, 0);
  IoResult zeroed = io_.Write(zero.data(), zero.size(), layout_.ClusterOffset(extra[0]));
  if (zeroed != IoResult::kOk) return image_io::WriteResultOf(zeroed);
  fat.Link(dir->chain, extra);
  if (IoResult linked = fat.Write(io_); linked != IoResult::kOk)
    return image_io::WriteResultOf(linked);
  dir->chain.push_back(extra[0]);
  *offset = layout_.ClusterOffset(extra[0]);
  return kDiskOk;
}

// The index of `dir`, made now where it has none; null where it cannot have one (a name
// twice). A directory that grew keeps the index of the clusters it had.
DiskResult ImageDirectory::IndexOf(const DirRef& dir, NameIndex** out) {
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
      for (std::uint32_t at = 0; at + kEntryBytes <= size && !EntryView(bytes->data() + at).End();
           at += kEntryBytes)
        usable = index->Set(index->Used(), bytes->data() + at) && usable;
    }
    first_slot += size / kEntryBytes;
  }
  index->regions = std::move(regions);
  index->valid = usable;
  if (usable) *out = index;
  return kDiskOk;
}

// Follows bytes written at `offset` (the regions in memory have them already) in the indexes of
// the directories whose slots they touch.
void ImageDirectory::IndexWrite(const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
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

// One slot of an index written with `raw`, the next slot at image offset `next` (0 none); false
// where the index cannot follow it.
bool ImageDirectory::WriteSlot(NameIndex* index, std::uint32_t slot, const std::uint8_t* raw,
                               std::uint64_t next) {
  std::uint32_t used = index->Used();
  EntryView view(raw);
  if (slot > used) return view.End();   // past the end mark, as it was
  if (view.End()) return slot == used;  // an end mark moved up is not followed
  if (slot == used && next != 0) {
    // The end mark moves on: the slot after it must read as the end, as it does in a directory
    // that no one wrote past its end.
    std::uint64_t start = 0;
    const std::vector<std::uint8_t>* bytes = Holding(next, kEntryBytes, &start);
    if (bytes == nullptr || !EntryView(bytes->data() + (next - start)).End()) return false;
  }
  return index->Set(slot, raw);
}

std::uint64_t ImageDirectory::SlotOffset(const DirRef& dir, std::uint32_t index) const {
  if (dir.root) return layout_.root_offset + static_cast<std::uint64_t>(index) * kEntryBytes;
  std::uint32_t per = layout_.cluster_bytes / kEntryBytes;
  return layout_.ClusterOffset(dir.chain[index / per]) + (index % per) * kEntryBytes;
}

}  // namespace pc::image_drive
