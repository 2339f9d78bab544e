// Fuzz target: the key file parser takes any text, and what it accepts is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/frontend/keyfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<pc::KeyItem> items;
  pc::KeyFileError error;
  if (!pc::ParseKeyFile(text, &items, &error)) {
    if (error.line < 1 || error.column < 1 || error.message.empty()) std::abort();
    return 0;
  }
  for (const pc::KeyItem& item : items) {
    if (item.line < 1 || item.column < 1) std::abort();
    if (item.kind == pc::KeyItem::Kind::kDisk) {
      if (item.drive < 'A' || item.drive > 'Z' || item.disk < 0) std::abort();
    }
  }
  return 0;
}
