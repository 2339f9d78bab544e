// Stand-in for the disk services behind disk_link.h: host paths for find-first, malloc with a
// byte budget for the heap. Replaced by the real disk services.
#include "platform/disk_link.h"

#include <glob.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/disk_link_temporary.h"

namespace pc::disk_link {
namespace {

HeapErrorHandler g_handler = nullptr;
std::size_t g_limit = std::numeric_limits<std::size_t>::max();
std::size_t g_used = 0;

}  // namespace

int FindFirstResult(std::string_view name, std::uint8_t attribute_mask) {
  (void)attribute_mask;  // every kind of entry qualifies for the masks the programs pass
  std::string path(name);
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty()) return 2;
  glob_t found{};
  int rc = glob(path.c_str(), GLOB_NOSORT | GLOB_PERIOD, nullptr, &found);
  bool any = rc == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any ? 0 : 18;  // 18: no more files
}

void SetHeapErrorHandler(HeapErrorHandler handler) { g_handler = handler; }

void* AllocateBlock(std::size_t bytes) {
  for (;;) {
    void* block = bytes <= g_limit - g_used ? std::malloc(bytes == 0 ? 1 : bytes) : nullptr;
    if (block != nullptr) {
      g_used += bytes;
      return block;
    }
    std::uint16_t answer =
        g_handler != nullptr ? g_handler(static_cast<std::uint16_t>(bytes & 0xFFFF)) : 0;
    if (answer == 1) return nullptr;
    if (answer != 2) {
      std::fprintf(stderr, "Runtime error 203: heap overflow\n");
      std::exit(203);
    }
  }
}

void ReleaseBlock(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  std::free(block);
  g_used = bytes <= g_used ? g_used - bytes : 0;
}

void SetTemporaryHeapLimit(std::size_t bytes) {
  g_limit = bytes;
  g_used = 0;
}

}  // namespace pc::disk_link
