// The part of the machine state that the disk services keep: drives, the current drive and
// directories, floppy disk lists. Shared, because a child program sees the same drives.
#pragma once

#include <cstdint>

namespace pc {

struct DiskSharedState {
  std::uint8_t reserved[8];
};

}  // namespace pc
