// The prompts on the installer's screen.
#include "install/screen_prompts.h"

#include <string>

#include "console/utilities.h"
#include "install/prompt_keys.h"
#include "install/screen_layout.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/machine/short_string.h"

namespace install {

// Puts the installer's questions on the screen and turns the key pressed into the answer its
// callers act on. Most questions go through the message area, while the directory and overwrite
// questions are written at the cursor of the current window. Each question names the keys it
// accepts and blocks until ReadKeyAmong or ReadYesNo returns; the plain notices only wait for a
// key and leave it queued.
void ScreenPrompts::Show(std::string_view line1, std::string_view line2, std::string_view line3) {
  ShowMessage(line1, line2, line3);
}

void ScreenPrompts::Clear() { ClearMessage(); }

void ScreenPrompts::WaitForKey() { pc::WaitKeyAvailable(); }

// Writes into the current window with the current attribute; PrepareTarget has set attribute 7 and
// cleared the window just before. True makes it empty the target and end the run, false makes it
// report the target as invalid so that another can be tried.
bool ScreenPrompts::UnableToCreateDirectoryEscaped(std::string_view directory) {
  pc::WriteText("Unable to create directory ");
  pc::WriteText(directory);
  pc::EndLine();
  pc::WriteText("Press Escape to exit INSTALL, Enter to try again");
  return ReadKeyAmong({pc::kKeyEsc, pc::kKeyEnter}) == pc::kKeyEsc;
}

bool ScreenPrompts::PreparedDiskEscaped(std::string_view target, bool again) {
  if (again) {
    // The retry notice also wipes the status window. Attribute 7 has to be set before the
    // clearing, since an earlier message leaves 112 and the window would turn grey.
    UseStatusWindow();
    pc::SetTextAttr(7);
    pc::ClearWindow();
    console::Beep();
    console::Beep();
    console::FlushKeys();
    ShowMessage("", "", "Insufficient disk space or drive error. Check disk");
  } else {
    console::FlushKeys();
    pc::ShortString<255> text = " Insert a prepared disk in ";
    text.Append(target);
    text.Append(" and press <ENTER> ");
    ShowMessage("", "", text);
  }
  return ReadKeyAmong({pc::kKeyEnter, pc::kKeyEsc}) == pc::kKeyEsc;
}

bool ScreenPrompts::CorrectSourceDiskAbandoned(std::string_view source) {
  console::CursorOff();
  pc::ShortString<255> line2 = " ";
  line2.Append(console::UpperCased(source));
  line2.Append(" does not contain the correct files ");
  ShowMessage("", line2, " Insert the correct disk and press <ENTER> to continue ");
  // Dropping waiting keys here means that only a key pressed after the message is up can answer
  // it.
  console::FlushKeys();
  bool abandon = ReadKeyAmong({pc::kKeyEnter, pc::kKeyEsc}) != pc::kKeyEnter;
  ClearMessage();
  console::CursorOn();
  return abandon;
}

DiskAnswer ScreenPrompts::DiskForFile(std::string_view path) {
  // The path is held to 79 characters and then split; only name and extension reach the prompt, so
  // C:\DIET\MEAL.DAT is asked for as MEAL.DAT.
  pc::ShortString<79> file = path;
  console::CursorOff();
  std::string dir;
  std::string name;
  std::string ext;
  pc::SplitPath(file, &dir, &name, &ext);
  console::Beep();
  pc::ShortString<255> line2 = " Insert the disk containing ";
  line2.Append(name + ext);
  line2.Append(" and press ENTER  ");
  ShowMessage("", line2, " Or ESC to skip this file or <F10> to exit INSTALL");
  std::uint16_t key = ReadKeyAmong({pc::kKeyEnter, pc::kKeyEsc, pc::kKeyF10});
  // F10 leaves the screen as it is: the program's end clears it.
  if (key == pc::kKeyF10) return DiskAnswer::kQuit;
  ClearMessage();
  ShowMessage("", "", " Installing files...");
  console::CursorOn();
  return key == pc::kKeyEsc ? DiskAnswer::kSkip : DiskAnswer::kInserted;
}

bool ScreenPrompts::Overwrite(std::string_view path) {
  console::FlushKeys();
  // The question is written at the cursor of the current window, where the attribute 112 left by
  // an earlier message would show it as a grey bar.
  pc::SetTextAttr(7);
  pc::WriteText(pc::ShortString<79>(path));
  pc::WriteText(" exists. Overwrite it?  Y/N ");
  char answer = ReadYesNo();
  pc::WriteChar(answer);
  return answer == 'Y';
}

bool ScreenPrompts::ContinueAfterCopyError() {
  ClearMessage();
  console::FlushKeys();
  ShowMessage("", "", "Disk copy error. Continue?  Y/N");
  char answer = ReadYesNo();
  ClearMessage();
  return answer == 'Y';
}

bool ScreenPrompts::SecondDiskInserted(std::string_view directory) {
  pc::ShortString<255> prompt = " Insert the second disk in ";
  prompt.Append(pc::ShortString<79>(directory));
  prompt.Append(" and press <ENTER>");
  ShowMessage("", "", prompt);
  return ReadKeyAmong({pc::kKeyEnter, pc::kKeyEsc}) != pc::kKeyEsc;
}

void ScreenPrompts::NoSpace() { ShowNoSpaceAndWait(); }

void ScreenPrompts::DiskFileError() { ShowDiskFileError(); }

void ScreenPrompts::NoMemoryForRecords() {
  ShowMessage("", " Not enough memory to keep the user-created food records",
              " INSTALL is aborted. Press any key... ");
  pc::WaitKeyAvailable();
}

}  // namespace install
