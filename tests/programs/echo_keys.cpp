// A small program for end-to-end tests: shows what it is given and the keys it reads.
//   echo-keys            greets, reads keys and shows their codes until Esc, beeps, ends 0
//   echo-keys child P    runs P (a host path) as a child first, then reads one key
//   echo-keys exit N     ends at once with code N
//   echo-keys peek       shows whether a key is waiting without waiting, then ends
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "exit") pc::EndProgram(argc > 2 ? std::atoi(argv[2]) : 0);
  pc::SetTextAttr(0x1E);
  pc::ClearWindow();
  pc::WriteText("echo-keys ");
  pc::WriteText(pc::ProgramName());
  pc::EndLine();
  if (mode == "peek") {
    pc::WriteText(pc::KeyAvailable() ? "key waiting" : "no key");
    pc::EndProgram(0);
  }
  if (mode == "child" && argc > 2) {
    pc::ChildOutcome outcome = pc::RunChild(argv[2], {"exit", "7"}, "CHILD.EXE", "");
    pc::WriteText("child ended ");
    pc::WriteInt(outcome.exit_code);
    pc::EndLine();
  }
  for (;;) {
    std::uint8_t ch = pc::ReadKey();
    if (ch == 0) {
      pc::WriteText("ext ");
      pc::WriteInt(pc::ReadKey());
    } else {
      pc::WriteText("key ");
      pc::WriteInt(ch);
    }
    pc::EndLine();
    if (ch == 27) break;
  }
  pc::Tone(440);
  pc::Delay(100);
  pc::Silence();
  pc::EndProgram(0);
}
