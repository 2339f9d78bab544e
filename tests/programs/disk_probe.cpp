// A small program for end-to-end tests of the disk and program services.
//   disk-probe parent DIR CHILD   shows the current directory, changes to DIR, runs CHILD (a
//                                 bare name) with "child 7", shows the run's outcome, reads a key
//   disk-probe child N            shows the current directory and whether \MARK.TXT exists on
//                                 the current drive, reads one key, ends with code N
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/disk.h"
#include "platform/program.h"

namespace {

void ShowLine(std::string_view text) {
  pc::WriteText(text);
  pc::EndLine();
}

std::string Current() {
  std::string dir;
  if (pc::CurrentDir(0, &dir) != pc::kDiskOk) return "?";
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "child") {
    ShowLine("child in " + Current());
    pc::SearchRec rec;
    ShowLine(pc::FindFirst("\\MARK.TXT", pc::kAttrAny, &rec) == pc::kDiskOk ? "child sees mark"
                                                                             : "child sees no mark");
    std::uint8_t key = pc::ReadKey();
    ShowLine("child key " + std::to_string(key));
    pc::EndProgram(argc > 2 ? std::atoi(argv[2]) : 0);
  }
  if (mode == "parent" && argc > 3) {
    ShowLine("parent in " + Current());
    int r = pc::ChangeDir(argv[2]);
    ShowLine("cd " + std::to_string(r) + " " + Current());
    pc::ProgramRun run = pc::RunProgram(argv[3], "child 7");
    ShowLine("run error " + std::to_string(run.error) + " exit " + std::to_string(run.exit_code));
    pc::ProgramRun missing = pc::RunProgram("NOSUCH.EXE", "");
    ShowLine("missing error " + std::to_string(missing.error) + " last " +
             std::to_string(pc::LastRunError()));
    std::uint8_t key = pc::ReadKey();
    ShowLine("parent key " + std::to_string(key));
    pc::EndProgram(0);
  }
  pc::EndProgram(1);
}
