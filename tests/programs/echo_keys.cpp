// A small program for end-to-end tests: shows what it is given and the keys it reads.
//   echo-keys            greets, reads keys and shows their codes until Esc, beeps, ends 0
//   echo-keys child P A...  runs host program P with arguments A as CHILD.EXE first
//   echo-keys readone    reads one key, shows it and ends with code 5
//   echo-keys exit N     ends at once with code N
//   echo-keys peek       shows whether a key is waiting without waiting, then ends
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/console_services.h"
#include "platform/dos/program.h"
#include "tests/programs/show_keys.h"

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
  if (mode == "readone") {
    pc::WriteText("read ");
    pc::WriteInt(pc::ReadKey());
    pc::EndProgram(5);
  }
  if (mode == "child" && argc > 2) {
    std::vector<std::string> args(argv + 3, argv + argc);
    pc::ChildOutcome outcome = pc::RunChild(argv[2], args, "CHILD.EXE", "");
    pc::WriteText("child ended ");
    pc::WriteInt(outcome.exit_code);
    pc::EndLine();
  }
  probe::ShowKeysUntil(27);
  pc::Tone(440);
  pc::Delay(100);
  pc::Silence();
  pc::EndProgram(0);
}
