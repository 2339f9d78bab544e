// An image's FAT in memory and its writes (see fat_table.h). Every change goes to the image in
// one order: data, then the FAT, then the directory entries; this is the middle step.
#include "platform/dos/fat_table.h"

#include <cstring>

namespace pc::image_drive {

bool FatTable::Load(image_io::ImageIo& io, const fat::Layout& layout) {
  layout_ = layout;
  fat_.resize(layout.fat_bytes);
  dirty_lo_ = dirty_hi_ = 0;
  first_free_ = 2;
  if (io.Read(fat_.data(), fat_.size(), layout.fat_offset) != image_io::IoResult::kOk) return false;
  free_count_ = fat::FreeClusters(fat_, layout_);
  return true;
}

bool FatTable::FreeClusters(std::uint32_t count, std::vector<std::uint32_t>* out) {
  out->clear();
  if (count > free_count_) return false;
  fat::FatEntries entries = layout_.Entries();
  std::uint32_t c = first_free_;
  for (; c < layout_.cluster_count + 2 && out->size() < count; ++c)
    if (entries.Get(fat_, c) == 0) out->push_back(c);
  if (!out->empty()) first_free_ = out->front();
  return out->size() == count;
}

void FatTable::Link(const std::vector<std::uint32_t>& chain,
                    const std::vector<std::uint32_t>& added) {
  if (!chain.empty() && !added.empty()) SetEntry(chain.back(), added[0]);
  for (std::size_t i = 0; i < added.size(); ++i)
    SetEntry(added[i], i + 1 < added.size() ? added[i + 1] : layout_.Entries().EndMark());
}

void FatTable::FreeChain(std::uint32_t first) {
  std::vector<std::uint32_t> chain;
  if (first == 0 || !Chain(first, 0, &chain)) return;
  for (std::uint32_t c : chain) SetEntry(c, 0);
}

bool FatTable::Chain(std::uint32_t first, std::uint64_t bytes,
                     std::vector<std::uint32_t>* chain) const {
  std::optional<std::vector<std::uint32_t>> found =
      fat::ReadChain(fat_, layout_, first, layout_.cluster_count);
  if (!found) return false;
  *chain = std::move(*found);
  return static_cast<std::uint64_t>(chain->size()) * layout_.cluster_bytes >= bytes;
}

// On a small FAT (a floppy's) in one write, from the first changed sector of the first copy to
// the last one of the last copy, so that a cut never leaves the copies unequal; on a large one
// (a hard disk's, tens of KB a copy) copy by copy, the first first, so that a cut between them
// leaves the first copy ahead, with at most clusters that no entry holds yet.
image_io::IoResult FatTable::Write(image_io::ImageIo& io) {
  using fat::kSectorBytes;
  using image_io::IoResult;
  if (dirty_hi_ <= dirty_lo_) return IoResult::kOk;
  std::uint32_t lo = dirty_lo_ / kSectorBytes * kSectorBytes;
  std::uint32_t hi = (dirty_hi_ + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
  if (hi > layout_.fat_bytes) hi = layout_.fat_bytes;
  dirty_lo_ = dirty_hi_ = 0;
  constexpr std::uint64_t kOneWriteBytes = 16 * 1024;
  std::uint64_t span =
      static_cast<std::uint64_t>(layout_.fat_count - 1) * layout_.fat_bytes + hi - lo;
  if (span > kOneWriteBytes || layout_.fat_count == 1) {
    for (std::uint32_t copy = 0; copy < layout_.fat_count; ++copy) {
      IoResult r =
          io.Write(fat_.data() + lo, hi - lo,
                   layout_.fat_offset + static_cast<std::uint64_t>(copy) * layout_.fat_bytes + lo);
      if (r != IoResult::kOk) return r;
    }
    return IoResult::kOk;
  }
  // The tail of the first copy, the whole copies between, the head of the last.
  out_.resize(span);
  std::uint8_t* out = out_.data();
  std::memcpy(out, fat_.data() + lo, layout_.fat_bytes - lo);
  out += layout_.fat_bytes - lo;
  for (std::uint32_t copy = 2; copy < layout_.fat_count; ++copy, out += layout_.fat_bytes)
    std::memcpy(out, fat_.data(), layout_.fat_bytes);
  std::memcpy(out, fat_.data(), hi);
  return io.Write(out_.data(), out_.size(), layout_.fat_offset + lo);
}

void FatTable::SetEntry(std::uint32_t cluster, std::uint32_t value) {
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

}  // namespace pc::image_drive
