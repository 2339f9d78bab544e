// The few disk-service calls that the screen toolkit and the console utilities make: directory
// search and the program's heap. Provided by the disk services; until they are merged,
// disk_link_temporary.cpp stands in for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::disk_link {

// Find first: the result code of searching for the first directory entry that matches `name`
// (a DOS path, wildcards '*' and '?' allowed) under `attribute_mask`; 0 when one matches.
int FindFirstResult(std::string_view name, std::uint8_t attribute_mask);

// A heap-error handler gets the size requested and answers 0 (end the program with the heap
// overflow error), 1 (the request yields null) or 2 (retry).
using HeapErrorHandler = std::uint16_t (*)(std::uint16_t size_requested);
void SetHeapErrorHandler(HeapErrorHandler handler);

// A block from the program's heap; when the heap cannot satisfy the request the installed
// handler decides (no handler: the program ends with the heap overflow error).
void* AllocateBlock(std::size_t bytes);
void ReleaseBlock(void* block, std::size_t bytes);

}  // namespace pc::disk_link
