// A small program for end-to-end tests of the screen toolkit and the field editor: paints a
// framed work page, edits one field as the installer's prompts do (reopening it after any key
// but Enter and Esc), shows the text and the key, and ends with 0.
#include <string>

#include "console/field_editor.h"
#include "console/utilities.h"
#include "platform/dos/console_services.h"
#include "platform/dos/program.h"
#include "screen/screen.h"

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  screen::InitScreen();
  screen::Toolkit.DrawAttr = 0x07;
  screen::ClearPage(screen::Toolkit.WorkPage);
  screen::PageDrawBox(8, 9, 72, 15, 0);
  screen::ShowWorkPage();
  screen::WriteStr(10, 10, "Type a name:");
  screen::SetWindow(11, 14, 63, 14);
  pc::ShortString<255> text;
  std::uint16_t key = 0;
  bool at_start = true;
  do {
    text = console::EditField(text, at_start, key);
  } while (key != 13 && key != 27);
  screen::SetWindow(1, 1, 80, 25);
  screen::WriteStr(10, 11, "[" + text.str() + "] " + std::to_string(key));
  pc::EndProgram(0);
}
