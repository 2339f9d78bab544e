// Test controls of the stand-in for the disk services (disk_link_temporary.cpp); goes away
// with it.
#pragma once

#include <cstddef>

namespace pc::disk_link {

// Bytes the stand-in heap hands out before it refuses; resets what it counts as in use.
void SetTemporaryHeapLimit(std::size_t bytes);

}  // namespace pc::disk_link
