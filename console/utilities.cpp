// Console utilities: heap-error handler, beep, key flushing, cursor shape, upper-casing and the
// file-exists test.
#include "console/utilities.h"

#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"

namespace console {

int HeapErrorNil(std::uint16_t size_requested) {
  (void)size_requested;
  return 1;
}

void Beep() {
  pc::Tone(350);
  pc::Delay(150);
  pc::Silence();
  pc::Tone(180);
  pc::Delay(150);
  pc::Silence();
}

void FlushKeys() {
  while (pc::KeyAvailable()) pc::ReadKey();
}

void CursorOff() { pc::SetCursorShape(0x20, 0); }
void CursorOn() { pc::SetCursorShape(6, 7); }

pc::ShortString<255> UpperCased(std::string_view text) {
  pc::ShortString<255> result(text);
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i] >= 'a' && result[i] <= 'z') result[i] = static_cast<char>(result[i] - 32);
  }
  return result;
}

bool FileExists(std::string_view name) {
  constexpr std::size_t kMaxPath = 79;
  if (name.size() > kMaxPath) name = name.substr(0, kMaxPath);
  pc::SearchRec found;
  // Read-only, hidden, system, volume label, directory and archive entries all count.
  return pc::FindFirst(name, pc::kAttrAny, &found) == pc::kDiskOk;
}

}  // namespace console
