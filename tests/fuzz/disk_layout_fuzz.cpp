// Fuzz target: the partition table and the boot sector decoders on a damaged disk image. The
// input's first 4 bytes give the image's size in sectors (little-endian; the input's own size
// when that is larger), the rest is its start, and the image is zeros past it. Whatever layout
// comes out must lie inside the image and inside its partition, with a FAT entry for every
// cluster; reading its FAT and a chain from it must not crash or run away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/dos/fat_disk.h"

namespace {

namespace fat = pc::fat;

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::span<const std::uint8_t> image(data + 4, size - 4);
  std::uint64_t sectors =
      data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint64_t>(data[3]) << 24);
  std::uint64_t file_bytes = sectors * fat::kSectorBytes;
  if (file_bytes < image.size()) file_bytes = image.size();
  auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    std::memset(out.data(), 0, out.size());
    if (offset >= file_bytes) return std::size_t{0};
    std::size_t n = static_cast<std::size_t>(file_bytes - offset < out.size() ? file_bytes - offset
                                                                              : out.size());
    if (offset < image.size()) {
      std::size_t have = image.size() - static_cast<std::size_t>(offset);
      std::memcpy(out.data(), image.data() + offset, have < n ? have : n);
    }
    return n;
  };

  std::uint8_t first[fat::kSectorBytes];
  std::size_t got = read(0, first);
  fat::PlaceResult place = fat::LocateVolume(std::span<const std::uint8_t>(first, got), file_bytes);
  Require(place.place.has_value() != !place.why.empty());
  if (place.place) {
    Require(place.place->offset <= file_bytes);
    Require(place.place->bytes <= file_bytes - place.place->offset);
  }
  fat::LayoutResult decoded = fat::DecodeDisk(read, file_bytes);
  Require(decoded.layout.has_value() != !decoded.why.empty());
  if (!decoded.layout) return 0;
  const fat::Layout& l = *decoded.layout;
  Require(place.place && l.volume_offset == place.place->offset);
  Require(l.volume_bytes <= place.place->bytes);
  std::uint64_t end = l.volume_offset + l.volume_bytes;
  Require(l.cluster_count > 0 && l.cluster_bytes > 0);
  Require(l.fat_offset >= l.volume_offset && l.fat_offset + l.fat_bytes <= l.root_offset);
  Require(l.root_offset + l.root_entries * fat::kEntryBytes <= l.data_offset);
  Require(l.ClusterOffset(l.cluster_count + 1) + l.cluster_bytes <= end);
  Require(l.Entries().BytesFor(static_cast<std::uint64_t>(l.cluster_count) + 2) <= l.fat_bytes);
  Require(fat::TypeForClusters(l.cluster_count) == l.type);

  // The FAT as the image has it (zeros past the input); every chain from it ends or is refused.
  std::vector<std::uint8_t> table(l.fat_bytes);
  read(l.fat_offset, table);
  Require(fat::FreeClusters(table, l) <= l.cluster_count);
  for (std::uint32_t first = 2; first < l.cluster_count + 2 && first < 64; ++first) {
    std::optional<std::vector<std::uint32_t>> chain =
        fat::ReadChain(table, l, first, l.cluster_count);
    if (chain) Require(chain->size() <= l.cluster_count);
  }
  return 0;
}
