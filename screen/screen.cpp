// The toolkit state, adapter detection, off-screen pages, page copies and rectangle save and
// restore.
#include "screen/screen.h"

#include <cstring>

#include "platform/dos/console_services.h"
#include "platform/dos/heap.h"
#include "platform/machine/machine.h"
#include "screen/page_clip.h"

namespace screen {

ToolkitState Toolkit;

bool IsMonochrome() { return pc::VideoMode() == pc::kMonoMode; }

void InitScreen() {
  // A refused block leaves its page null; the operations on that page then do nothing.
  Toolkit.WorkPage = static_cast<PagePtr>(pc::AllocateBlock(kPageBytes));
  Toolkit.SavedPage = static_cast<PagePtr>(pc::AllocateBlock(kPageBytes));
  Toolkit.ScreenPtr = IsMonochrome() ? pc::MonoDisplayMemory() : pc::ColourDisplayMemory();
}

void DetectVideoPages() {
  std::uint8_t ega_info = pc::BiosDataByte(pc::kBiosEgaInfo);
  // Bit 3: an EGA/VGA is there but another adapter is the active display.
  if (ega_info == 0 || (ega_info & 0x08) != 0) {
    Toolkit.WorkPage = nullptr;
    bool mono = pc::BiosDataByte(pc::kBiosVideoMode) == pc::kMonoMode;
    Toolkit.ScreenPtr = mono ? pc::MonoDisplayMemory() : pc::ColourDisplayMemory();
    return;
  }
  // The pages lie 4000 bytes apart behind the visible one; colour memory holds 16000 bytes.
  static_assert(pc::kColourMemoryBytes >= 4 * kPageBytes);
  std::uint8_t* colour = pc::ColourDisplayMemory();
  Toolkit.WorkPage = colour + kPageBytes;
  Toolkit.SavedPage = colour + 2 * kPageBytes;
  Toolkit.ExtraPage = colour + 3 * kPageBytes;
  Toolkit.ScreenPtr = colour;
}

void SetWindow(int left, int top, int right, int bottom) {
  Toolkit.WindowLeft = static_cast<std::uint8_t>(left);
  Toolkit.WindowTop = static_cast<std::uint8_t>(top);
  Toolkit.WindowRight = static_cast<std::uint8_t>(right);
  Toolkit.WindowBottom = static_cast<std::uint8_t>(bottom);
  pc::SetConsoleWindow(left, top, right, bottom);
}

void ClearPage(PagePtr page) {
  if (page == nullptr) return;
  std::uint8_t attr = detail::Attr();
  for (std::size_t i = 0; i < kPageBytes; i += 2) {
    page[i] = ' ';
    page[i + 1] = attr;
  }
}

void CopyPage(const std::uint8_t* source, PagePtr destination) {
  if (source == nullptr || destination == nullptr || source == destination) return;
  // memmove: pages taken from display memory may be handed over in any combination.
  std::memmove(destination, source, kPageBytes);
}

void ShowWorkPage() { CopyPage(Toolkit.WorkPage, Toolkit.ScreenPtr); }
void ShowSavedPage() { CopyPage(Toolkit.SavedPage, Toolkit.ScreenPtr); }

void SaveScreen() {
  CopyPage(Toolkit.ScreenPtr, Toolkit.SavedPage);
  CopyPage(Toolkit.ScreenPtr, Toolkit.WorkPage);
}

std::size_t RectBytes(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || x1 > x2 || x2 > kColumns || y1 < 1 || y1 > y2 || y2 > kRows) return 0;
  return static_cast<std::size_t>((x2 - x1 + 1) * (y2 - y1 + 1) * 2);
}

// The rectangle's layout in the buffer depends on its corners, so a rectangle outside the
// screen or a short buffer is refused as a whole rather than clipped.
void SaveRect(int x1, int y1, int x2, int y2, std::span<std::uint8_t> buffer) {
  std::size_t bytes = RectBytes(x1, y1, x2, y2);
  if (bytes == 0 || buffer.size() < bytes || Toolkit.ScreenPtr == nullptr) return;
  auto row_bytes = static_cast<std::size_t>(x2 - x1 + 1) * 2;
  const std::uint8_t* from = detail::CellAt(Toolkit.ScreenPtr, x1, y1);
  std::uint8_t* to = buffer.data();
  for (int row = y1; row <= y2; ++row) {
    std::memcpy(to, from, row_bytes);
    to += row_bytes;
    from += 2 * kColumns;
  }
}

void RestoreRect(int x1, int y1, int x2, int y2, std::span<const std::uint8_t> buffer) {
  std::size_t bytes = RectBytes(x1, y1, x2, y2);
  if (bytes == 0 || buffer.size() < bytes || Toolkit.ScreenPtr == nullptr) return;
  auto row_bytes = static_cast<std::size_t>(x2 - x1 + 1) * 2;
  const std::uint8_t* from = buffer.data();
  std::uint8_t* to = detail::CellAt(Toolkit.ScreenPtr, x1, y1);
  for (int row = y1; row <= y2; ++row) {
    std::memcpy(to, from, row_bytes);
    from += row_bytes;
    to += 2 * kColumns;
  }
}

void ResetToolkit() { Toolkit = ToolkitState{}; }

}  // namespace screen
