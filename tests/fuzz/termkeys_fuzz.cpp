// Fuzz target: the terminal key decoder takes any bytes in any chunks, and an unfinished
// sequence always ends once its time is up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/frontend/termkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::KeyDecoder decoder;
  std::vector<pc::DecodedInput> out;
  std::int64_t now = 1000;
  std::size_t i = 0;
  // Each chunk: a length byte (low 4 bits) and a time step byte, then the bytes.
  while (i + 2 <= size) {
    std::size_t length = data[i] & 0x0F;
    now += data[i + 1] & 0x3F;
    i += 2;
    if (length > size - i) length = size - i;
    pc::DecodeKeyBytes(decoder, std::string_view(reinterpret_cast<const char*>(data + i), length),
                       now, &out);
    i += length;
    int wait = pc::DecoderTimeoutMs(decoder, now);
    if (wait > 0 && wait > decoder.esc_delay_ms) std::abort();
  }
  pc::ExpireDecoder(decoder, now + 10000, &out);
  if (!decoder.pending.empty()) std::abort();
  return 0;
}
