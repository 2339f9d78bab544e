// The setup dialogue's prompts.
#include "install/dialogue.h"

#include <string>

#include "console/field_editor.h"
#include "console/utilities.h"
#include "install/prompt_keys.h"
#include "install/screen_layout.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "screen/screen.h"

namespace install {
namespace {

// Edits in the field window until Enter or Esc. Any other key that ends the editing reopens the
// field with the text so far, cut to the prompt's capacity, and the cursor at its start.
template <std::size_t N>
struct FieldAnswer {
  pc::ShortString<N> text;
  bool escaped = false;  // Esc; otherwise Enter
};

// Esc hands back the text typed so far as well, so a caller has to test escaped before it uses
// text.
template <std::size_t N>
FieldAnswer<N> EditUntilEnterOrEsc() {
  pc::ShortString<N> text;
  std::uint16_t key = 0;
  for (;;) {
    text = console::EditField(text, true, key);
    if (key == pc::kKeyEnter || key == pc::kKeyEsc) return {text, key == pc::kKeyEsc};
  }
}

}  // namespace

StepResult AskSourceDir(InstallState& state) {
  StepResult result = StepResult::kDone;
  pc::ClearWindow();
  pc::SetConsoleWindow(1, 1, 80, 25);
  screen::WriteStr(10, 10, " If the files to be installed are in the same directory as");
  screen::WriteStr(10, 11, " INSTALL.EXE, then press <ENTER>. Otherwise, type the drive");
  screen::WriteStr(10, 12, " letter or directory name where the files to be installed ");
  screen::WriteStr(10, 13, " NOW are:");
  screen::SetWindow(11, 14, 63, 14);
  FieldAnswer<255> answer = EditUntilEnterOrEsc<255>();
  pc::ShortString<255> text = answer.text;
  // Enter on an empty field keeps the SourceDir that was there before the question; RunInstaller
  // has put the current directory in it.
  if (!answer.escaped && text.empty()) {
    text = state.SourceDir;
  } else if (answer.escaped) {
    // An empty text makes SourceDir empty, which also skips the backslash step below; otherwise
    // Esc would leave a usable path behind.
    text.Clear();
    result = StepResult::kAborted;
  }
  state.SourceDir = text;
  if (!state.SourceDir.empty()) {
    // Files are later found by putting their names after SourceDir, so it has to end in a
    // backslash: "A:" becomes "A:\", "A" becomes "A:\", "C:\DIET" becomes "C:\DIET\", and
    // "C:\DIET\" stays as it is.
    char last = console::LastChar(state.SourceDir);
    if (last == ':') {
      state.SourceDir.Append("\\");
    } else if (state.SourceDir.view().find(':') == std::string_view::npos && last != '\\') {
      state.SourceDir.Append(":\\");  // a bare name is taken as a drive letter
    } else if (last != '\\') {
      state.SourceDir.Append("\\");
    }
  }
  screen::SetWindow(kStatusLeft, kStatusTop, kStatusRight, kStatusBottom);
  pc::ClearWindow();
  return result;
}

TargetAnswer AskInstallTarget(InstallState& state) {
  std::string remembered;
  // Noted before the question and made current again at the single exit, whichever answer was
  // given.
  pc::CurrentDir(0, &remembered);
  pc::GotoXY(1, 1);
  pc::SetTextAttr(7);
  pc::WriteText("Are you installing on a hard drive?  Y/N  ");
  std::uint16_t answer = ReadKeyAmong({'Y', 'N', pc::kKeyEsc}, true);
  // Holds for Esc at the question and also for Esc at the hard-disk prompt, whose empty path
  // leaves this value unchanged.
  TargetAnswer result = TargetAnswer::kEscaped;
  if (answer == 'N') {
    state.HardDisk = false;
    FloppyTarget floppy = FloppyTargetPrompt();
    state.TargetPath = floppy.path;
    result = floppy.answer;
  } else if (answer == 'Y') {
    state.TargetPath = HardDiskTargetPrompt();
    state.HardDisk = true;
    if (!state.TargetPath.empty()) result = TargetAnswer::kGiven;
  } else {
    // The caller's loop can ask again after an invalid path, and that path is still here. Left in
    // place, it would be prepared as if it had just been given.
    state.TargetPath.Clear();
  }
  pc::ChangeDir(remembered);
  return result;
}

// An empty result means Esc and nothing else, because Enter on an empty field gives the default
// directory.
pc::ShortString<255> HardDiskTargetPrompt() {
  pc::ClearWindow();
  pc::ShortString<45> answer;
  pc::SetConsoleWindow(1, 1, 80, 25);
  screen::WriteStr(10, 10, " Enter the complete drive path where you want to install");
  screen::WriteStr(10, 11, " Kalorix:  ");
  screen::WriteStr(10, 13, " Example: c:\\diet");
  screen::SetWindow(11, 14, 63, 14);
  FieldAnswer<45> typed = EditUntilEnterOrEsc<45>();
  answer = typed.text;
  if (typed.escaped) {
    answer.Clear();
  } else if (answer.empty()) {
    answer = "c:\\diet";
  }
  // The status window, without touching the remembered field window.
  UseStatusWindow();
  return answer;
}

FloppyTarget FloppyTargetPrompt() {
  pc::ClearWindow();
  if (!SecondFloppyPresent()) {
    ShowMessage("", "", "B Drive is not available. Unable to install");
    pc::Delay(2000);
    // Keys pressed during the pause are dropped, so that they do not answer the next message
    // before it has been read.
    console::FlushKeys();
    ShowMessage("", "", "Press any key to quit INSTALL");
    pc::WaitKeyAvailable();
    return {{}, TargetAnswer::kNoSecondFloppy};
  }
  pc::SetTextAttr(7);
  for (const char* line : {" You need three blank, formatted 360K disks or two 720K ",
                           " disks or one 1.2M or 1.44M disk. Type the drive letter ",
                           " for the disk(s) or press <ENTER> to accept the default ",
                           " of Drive B:. Or, press <ESC> to exit."}) {
    pc::WriteText(line);
    pc::EndLine();
  }
  screen::SetWindow(10, 14, 70, 14);
  FieldAnswer<255> typed = EditUntilEnterOrEsc<255>();
  // Done before the answer is looked at, so that each return below leaves the status window in
  // use.
  UseStatusWindow();
  if (typed.escaped) return {{}, TargetAnswer::kEscaped};
  // Esc and the empty answer are both dealt with by now, so NormaliseFloppyTarget gets at least
  // one character.
  if (typed.text.empty()) return {"B:\\", TargetAnswer::kGiven};
  pc::ShortString<255> path = NormaliseFloppyTarget(typed.text);
  return {path, path.empty() ? TargetAnswer::kNotADrive : TargetAnswer::kGiven};
}

// Works from the last character and the length: "A:\" is returned unchanged, "A:" and "A" both
// become "A:\".
pc::ShortString<255> NormaliseFloppyTarget(std::string_view text) {
  pc::ShortString<255> result = text;
  char last = console::LastChar(text);
  if (last == '\\') return result;
  if (last == ':') {
    result.Append("\\");
    return result;
  }
  if (text.size() == 1) {
    result.Append(":\\");
    return result;
  }
  // Longer text ending in neither a backslash nor a colon, such as "A:\DIET", gives an empty path,
  // which FloppyTargetPrompt reports as kNotADrive.
  return {};
}

// Bits 6 and 7 of the BIOS equipment word hold the number of floppy drives less one, so 0x40 under
// the mask means two drives and 0 means no second one.
bool SecondFloppyPresent() { return (pc::EquipmentListWord() & 0xC0) != 0; }

}  // namespace install
