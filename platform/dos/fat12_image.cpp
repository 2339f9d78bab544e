// The FAT12 floppy wrappers over the FAT volume format (see fat12_image.h).
#include "platform/dos/fat12_image.h"

#include <cstdio>

namespace pc::fat12 {

bool DecodeBootSector(std::span<const std::uint8_t> image_start, std::uint64_t image_size,
                      Layout* layout, std::string* why) {
  *layout = Layout{};
  // A volume offset of 0 makes every offset in the result count from the image's first byte. By
  // now *layout is already reset, so any failure below leaves the default Layout in it.
  fat::LayoutResult decoded = fat::DecodeVolume(image_start, 0, image_size);
  if (!decoded.layout) {
    *why = decoded.why;
    return false;
  }
  const fat::Layout& l = *decoded.layout;
  // The size first, so that a hard-disk volume is named by it.
  char text[96];
  auto bytes = static_cast<unsigned long long>(l.volume_bytes);
  // DeriveLayout sets l.floppy only for a FAT12 volume whose sector count is in the floppy table.
  if (!l.floppy) {
    int n = std::snprintf(text, sizeof text, "its boot sector gives %llu bytes, no floppy format",
                          bytes);
    why->assign(text, static_cast<std::size_t>(n));
    return false;
  }
  // DecodeVolume accepts a file longer than its volume; a floppy image must match exactly.
  if (image_size != l.volume_bytes) {
    int n = std::snprintf(text, sizeof text, "its boot sector gives %llu bytes, the file has %llu",
                          bytes, static_cast<unsigned long long>(image_size));
    // snprintf returns the untruncated length, so the text must fit: two 20-digit numbers make 83
    // characters of the 96 bytes.
    why->assign(text, static_cast<std::size_t>(n));
    return false;
  }
  layout->format = *l.floppy;
  // The volume starts at 0 and has a floppy's size, so its 64-bit offsets fit in 32 bits.
  layout->fat_offset = static_cast<std::uint32_t>(l.fat_offset);
  layout->fat_bytes = l.fat_bytes;
  layout->fat_count = l.fat_count;
  layout->root_offset = static_cast<std::uint32_t>(l.root_offset);
  layout->root_entries = l.root_entries;
  layout->data_offset = static_cast<std::uint32_t>(l.data_offset);
  layout->cluster_bytes = l.cluster_bytes;
  layout->cluster_count = l.cluster_count;
  layout->image_bytes = static_cast<std::uint32_t>(l.volume_bytes);
  return true;
}

bool ReadChain(std::span<const std::uint8_t> fat, const Layout& layout, std::uint32_t first,
               std::uint32_t limit, std::vector<std::uint32_t>* chain) {
  std::optional<std::vector<std::uint32_t>> found = fat::ReadChain(
      fat, fat::FatEntries(fat::FatType::kFat12), layout.cluster_count, first, limit);
  // Cleared before the test, so a broken chain leaves the caller an empty vector.
  chain->clear();
  if (!found) return false;
  chain->swap(*found);
  return true;
}

}  // namespace pc::fat12
