// Memory blocks of up to 65,534 bytes from a heap that can be bounded, and the heap-error
// handler that decides what a failed allocation does.
//
// Accounting: a block costs its size rounded up to a multiple of 8 bytes; the bookkeeping the
// allocator keeps beside each block is not counted. A bounded heap of N bytes therefore
// satisfies any sequence of requests whose rounded sizes add up to at most N (fragmentation is
// not modelled). An unbounded heap takes what the host gives.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::uint32_t kMaxBlockBytes = 65534;
inline constexpr std::uint32_t kInstallerHeapBytes = 100000;
inline constexpr std::uint32_t kBlockGranularity = 8;
// The exit code of a program ended by an allocation that could not be satisfied.
inline constexpr int kOutOfMemoryExitCode = 203;

// Bounds this program's heap: the machine's --heap setting when one was given, otherwise
// `default_bytes`. Blocks already held count against the bound.
void LimitHeap(std::uint32_t default_bytes);
// For tests: exactly `bytes`, ignoring the machine's setting; 0 makes the heap unbounded.
void SetHeapLimitBytes(std::uint32_t bytes);

// What a failed allocation does, by the handler's answer: 0 ends the program with an
// out-of-memory error (also with no handler), 1 makes the allocation yield null, 2 tries again.
using HeapErrorHandler = int (*)(std::uint16_t size);
HeapErrorHandler GetHeapErrorHandler();
void SetHeapErrorHandler(HeapErrorHandler handler);

// A block of `size` bytes (1 to kMaxBlockBytes), or null when the handler says so. A size of 0
// or above kMaxBlockBytes is a failed allocation.
void* AllocateBlock(std::uint32_t size);
// Gives a block back; null is ignored.
void ReleaseBlock(void* block);

// Bytes still to be had (the bound less what is held); for an unbounded heap 2,147,483,647.
std::uint32_t HeapFreeBytes();
std::uint32_t HeapUsedBytes();
// What `size` costs against the bound.
constexpr std::uint32_t BlockCost(std::uint32_t size) {
  return (size + kBlockGranularity - 1) / kBlockGranularity * kBlockGranularity;
}

}  // namespace pc
