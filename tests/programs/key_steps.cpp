// A program for the recording tests: a fixed course of key reads, waits and polls, each step
// announced on the screen so that a test can type at the right moment.
//   1. "name?"    reads characters until Enter, one wait each, and echoes the name so far
//   2. "child"    runs itself as CHILD.EXE, which reads one key, polls until one more is in the
//                 buffer and ends, leaving it; the parent reads it without waiting
//   3. "busy 2"   without waiting, polls until two keys are in the buffer, reads one and
//                 flushes the other
//   4. "keys"     shows the codes of keys it reads until Esc
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "console/utilities.h"
#include "platform/dos/console_services.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"

namespace {

// Polls the keyboard, never waits, until `count` keys are in the buffer (or ten seconds pass).
void PollForKeys(int count) {
  for (int i = 0; i < 10000; ++i) {
    if (pc::KeyAvailable() && pc::KeysWaiting(*pc::Machine()) >= count) return;
    usleep(1000);
  }
}

void Line(std::string_view text) {
  pc::WriteText(text);
  pc::EndLine();
}

void ShowKey(std::string_view who, std::uint8_t ch) {
  pc::WriteText(who);
  pc::WriteText(" read ");
  pc::WriteInt(ch);
  pc::EndLine();
}

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "child") {
    Line("child: type 2");
    ShowKey("child", pc::ReadKey());
    PollForKeys(1);
    Line("child ends");
    pc::EndProgram(3);
  }
  pc::SetTextAttr(0x1F);
  pc::ClearWindow();
  Line("name?");
  std::string name;
  for (;;) {
    std::uint8_t ch = pc::ReadKey();
    if (ch == 13) break;
    name += static_cast<char>(ch);
    pc::WriteText("name: ");
    Line(name);
  }
  Line("child");
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  pc::ChildOutcome outcome = pc::RunChild(self, {"child"}, "CHILD.EXE", "");
  pc::WriteText("child code ");
  pc::WriteInt(outcome.exit_code);
  pc::EndLine();
  if (pc::KeyAvailable()) ShowKey("parent", pc::ReadKey());

  pc::SetTextAttr(0x1E);
  Line("busy 2");
  PollForKeys(2);
  ShowKey("busy", pc::ReadKey());
  console::FlushKeys();
  Line("flushed");

  pc::SetTextAttr(0x70);
  Line("keys");
  for (;;) {
    std::uint8_t ch = pc::ReadKey();
    if (ch == 0) {
      pc::WriteText("ext ");
      pc::WriteInt(pc::ReadKey());
      pc::EndLine();
    } else {
      ShowKey("key", ch);
      if (ch == 27) break;
    }
  }
  Line("bye");
  pc::EndProgram(0);
}
