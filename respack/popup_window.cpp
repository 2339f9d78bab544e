// The pop-up window of the resource file maker: save, paint, restore.
#include <span>
#include <string>

#include "platform/dos/heap.h"
#include "respack/respack.h"
#include "screen/screen.h"

namespace respack {

// The constructor opens the pop-up, saving the screen under it before DrawPopup paints; hiding
// puts that area back and keeps the buffer, closing also frees it. Buffer being null marks a
// closed pop-up.
void PopupWindow::OpenPopup(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  X1 = x1;
  Y1 = y1;
  X2 = x2;
  Y2 = y2;
  Width = static_cast<std::uint8_t>(x2 - x1);
  Height = static_cast<std::uint8_t>(y2 - y1);
  // Width and Height are differences, one less than the cells spanned. For (25, 10, 55, 14) the
  // saved area is 33 columns by 6 rows at 2 bytes a cell: 396 bytes.
  BufferSize = static_cast<std::uint16_t>(2 * (Width + 3) * (Height + 2));
  // With the default heap-error handler a refused block ends the program here.
  Buffer = static_cast<std::uint8_t*>(pc::AllocateBlock(BufferSize));
  if (Buffer != nullptr) screen::SaveRect(X1, Y1, X2 + 2, Y2 + 1, std::span(Buffer, BufferSize));
}

void PopupWindow::DrawPopup(const Colours& colours) {
  screen::Toolkit.DrawAttr = colours.BoxAttr;
  const std::string rule(28, '\xCD');
  screen::WriteStr(X1, Y1, "\xD5" + rule + "\xB8");
  screen::WriteStr(X1, Y1 + 1, "\xB3   Making file resource     \xB3");
  screen::WriteStr(X1, Y1 + 2, "\xB3   Records read:            \xB3");
  screen::WriteStr(X1, Y1 + 3, "\xB3" + std::string(28, ' ') + "\xB3");
  screen::WriteStr(X1, Y1 + 4, "\xD4" + rule + "\xBE");
  screen::Toolkit.DrawAttr = colours.ShadowAttr;
  screen::DrawShadow(X1 - 2, Y1 + 1, X2 - 3, Y2 + 1, false);
  screen::SetWindow(X1 + 1, Y1 + 1, X2 - 1, Y2 - 1);
}

void PopupWindow::HidePopup() {
  if (Buffer != nullptr) screen::RestoreRect(X1, Y1, X2 + 2, Y2 + 1, std::span(Buffer, BufferSize));
}

void PopupWindow::ClosePopup() {
  if (Buffer == nullptr) return;
  HidePopup();
  pc::ReleaseBlock(Buffer);
  // Lets the destructor run after an explicit close without freeing twice or painting the old area
  // over a screen cleared since.
  Buffer = nullptr;
}

}  // namespace respack
