// Title box, message area and status window.
#include "install/screen_layout.h"

#include <string>

#include "console/utilities.h"
#include "platform/dos/console_services.h"
#include "platform/machine/short_string.h"
#include "screen/screen.h"

namespace install {

// Paints the installer's fixed screen and writes notices to the three rows above its box. The
// message functions borrow the console's one current window: they remember it, switch to the
// message area, write, and switch back. Showing or clearing a message leaves attribute 112 set, so
// code that then writes in the status window must set its own attribute first.
void DrawTitleScreen() {
  screen::Toolkit.DrawAttr = 7;
  std::string top(1, '\xC9');
  top.append(63, '\xCD');
  top.push_back('\xBB');
  std::string side(1, '\xBA');
  side.append(63, ' ');
  side.push_back('\xBA');
  std::string bottom(1, '\xC8');
  bottom.append(63, '\xCD');
  bottom.push_back('\xBC');
  screen::WriteStr(8, 9, top);
  for (int row = 10; row <= 14; ++row) screen::WriteStr(8, row, side);
  screen::WriteStr(8, 15, bottom);
  screen::WriteStr(8, 16, "         Kalorix Installation Program");
  UseStatusWindow();
}

void UseStatusWindow() {
  pc::SetConsoleWindow(kStatusLeft, kStatusTop, kStatusRight, kStatusBottom);
}

pc::WindowRect RememberWindow() { return pc::ConsoleWindow(); }

void RestoreWindow(const pc::WindowRect& remembered) {
  pc::SetConsoleWindow(remembered.x1, remembered.y1, remembered.x2, remembered.y2);
}

void ShowMessage(std::string_view line1, std::string_view line2, std::string_view line3) {
  pc::ShortString<255> lines[3] = {line1, line2, line3};
  pc::SetTextAttr(112);
  pc::WindowRect remembered = RememberWindow();
  pc::SetConsoleWindow(kMessageLeft, kMessageTop, kMessageRight, kMessageBottom);
  for (int i = 0; i < 3; ++i) {
    // A skipped line keeps its older text, so a caller that wants it gone must call ClearMessage
    // first. Rows count from the window's top: i = 2 goes to row 3, screen row 8.
    if (lines[i].empty()) continue;
    pc::GotoXY(1, i + 1);
    pc::ClearToLineEnd();
    pc::WriteText(lines[i]);
  }
  RestoreWindow(remembered);
}

void ClearMessage() {
  pc::WindowRect remembered = RememberWindow();
  pc::SetTextAttr(7);
  pc::SetConsoleWindow(kMessageLeft, kMessageTop, kMessageRight, kMessageBottom);
  pc::ClearToLineEnd();
  pc::GotoXY(1, 2);
  pc::ClearToLineEnd();
  pc::GotoXY(1, 3);
  pc::SetTextAttr(112);
  pc::ClearToLineEnd();
  RestoreWindow(remembered);
}

void ShowDiskFileError() {
  ShowMessage("", "", " Error in disk file ");
  pc::WaitKeyAvailable();
}

void ShowNoSpaceAndWait() {
  // A key typed earlier would end the wait at once, and the notice would be cleared before anyone
  // could read it.
  console::FlushKeys();
  ShowMessage("", " Insufficient disk space to proceed with installation", " Press a key ");
  pc::WaitKeyAvailable();
  ClearMessage();
}

}  // namespace install
