// The bounded heap: memory blocks with exact accounting against a bound, and the heap-error
// handler that decides between a null block, another try and the end of the program.
#include "platform/dos/heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/console_services.h"
#include "platform/dos/faults.h"
#include "platform/dos/program.h"
#include "platform/machine/channel.h"
#include "platform/machine/machine.h"

namespace pc {
namespace {

// Kept in front of each block, outside the accounting; 16 bytes keep the block aligned.
struct BlockHeader {
  std::uint32_t cost;
  std::uint32_t check;
  std::uint64_t unused;
};
static_assert(sizeof(BlockHeader) == 16);
constexpr std::uint32_t kBlockCheck = 0x4b4c4248;

std::uint32_t g_limit = 0;  // 0: unbounded
std::uint32_t g_used = 0;
HeapErrorHandler g_handler = nullptr;

[[noreturn]] void EndOutOfMemory() {
  if (Machine() != nullptr) {
    WriteText("Out of memory");
    EndLine();
  }
  std::fprintf(stderr, "%s: out of memory\n", ProgramName().c_str());
  EndProgram(kOutOfMemoryExitCode);
}

void* TryAllocate(std::uint32_t size) {
  if (size == 0 || size > kMaxBlockBytes) return nullptr;
  if (FaultAt(FaultKind::kAllocate) != 0) return nullptr;
  std::uint32_t cost = BlockCost(size);
  if (g_limit != 0 && (g_used > g_limit || cost > g_limit - g_used)) return nullptr;
  void* raw = std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) return nullptr;
  BlockHeader header{cost, kBlockCheck, 0};
  std::memcpy(raw, &header, sizeof header);
  g_used += cost;
  return static_cast<std::uint8_t*>(raw) + sizeof(BlockHeader);
}

}  // namespace

void LimitHeap(std::uint32_t default_bytes) {
  MachineState* m = Machine();
  g_limit = (m != nullptr && m->heap_limit_bytes != 0) ? m->heap_limit_bytes : default_bytes;
}

void SetHeapLimitBytes(std::uint32_t bytes) { g_limit = bytes; }

HeapErrorHandler GetHeapErrorHandler() { return g_handler; }
void SetHeapErrorHandler(HeapErrorHandler handler) { g_handler = handler; }

void* AllocateBlock(std::uint32_t size) {
  for (;;) {
    void* block = TryAllocate(size);
    if (block != nullptr) return block;
    std::uint16_t asked = static_cast<std::uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    int answer = g_handler != nullptr ? g_handler(asked) : 0;
    if (answer == 1) return nullptr;
    if (answer != 2) EndOutOfMemory();
  }
}

void ReleaseBlock(void* block) {
  if (block == nullptr) return;
  std::uint8_t* raw = static_cast<std::uint8_t*>(block) - sizeof(BlockHeader);
  BlockHeader header{};
  std::memcpy(&header, raw, sizeof header);
  if (header.check != kBlockCheck) return;  // not one of ours: leave it alone
  g_used = header.cost > g_used ? 0 : g_used - header.cost;
  std::free(raw);
}

std::uint32_t HeapFreeBytes() {
  if (g_limit == 0) return 0x7FFFFFFF;
  return g_used >= g_limit ? 0 : g_limit - g_used;
}

std::uint32_t HeapUsedBytes() { return g_used; }

}  // namespace pc
