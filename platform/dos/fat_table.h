// An image's FAT as one program keeps it: the first copy in memory with its free count, the
// clusters changed since it was last written, and the write of those changes into every copy.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dos/fat_volume.h"
#include "platform/dos/image_io.h"

namespace pc::image_drive {

class FatTable {
 public:
  // Reads the first copy of the volume's FAT; false when it cannot be read.
  bool Load(image_io::ImageIo& io, const fat::Layout& layout);

  std::uint32_t FreeCount() const { return free_count_; }
  // `count` free clusters, lowest first, not yet marked; false when the disk has fewer.
  bool FreeClusters(std::uint32_t count, std::vector<std::uint32_t>* out);
  // Links `added` behind `chain` (or as a new chain) in memory.
  void Link(const std::vector<std::uint32_t>& chain, const std::vector<std::uint32_t>& added);
  // Frees a chain in memory; a damaged chain is left alone (its clusters may be another's).
  void FreeChain(std::uint32_t first);
  // The clusters of a chain from `first`, for at least `bytes` bytes; false for a damaged
  // chain (one that loops, leaves the disk, or is too short).
  bool Chain(std::uint32_t first, std::uint64_t bytes, std::vector<std::uint32_t>* chain) const;
  // Writes the sectors changed since the last write into every copy; the first failed write's
  // result.
  image_io::IoResult Write(image_io::ImageIo& io);
  // Changed in memory since the last write.
  bool Dirty() const { return dirty_hi_ > dirty_lo_; }

 private:
  void SetEntry(std::uint32_t cluster, std::uint32_t value);

  fat::Layout layout_;
  std::vector<std::uint8_t> fat_;
  std::uint32_t free_count_ = 0;  // free clusters in `fat_`
  std::uint32_t first_free_ = 2;  // no cluster below it is free
  std::uint32_t dirty_lo_ = 0;    // FAT bytes changed in memory and not yet written
  std::uint32_t dirty_hi_ = 0;
  std::vector<std::uint8_t> out_;  // the bytes of Write's one write
};

}  // namespace pc::image_drive
