// A small program for end-to-end tests of the disk and program services.
//   disk-probe parent DIR CHILD   shows the current directory, changes to DIR, runs CHILD (a
//                                 bare name) with "child 7", shows the run's outcome, reads a key
//   disk-probe child N            shows the current directory and whether \MARK.TXT exists on
//                                 the current drive, reads one key, ends with code N
//   disk-probe hook CHILD         runs CHILD with "print" under a console-output handler and
//                                 shows what reached it
//   disk-probe print              writes "abc\r\n" to standard output and "de" to standard error
//   disk-probe run PROGRAM TEXT   runs PROGRAM with parameter text TEXT, shows the outcome
//   disk-probe write FILE         writes 1,000 bytes "k" into FILE and closes it, shows
//                                 "wrote FILE", reads one key and ends
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/program.h"

namespace {

void ShowLine(std::string_view text) {
  pc::WriteText(text);
  pc::EndLine();
}

std::string g_hooked;
pc::ConsoleOutputHandler g_previous = nullptr;

void Collect(pc::ConsoleOutputRequest& request) {
  if (request.function != pc::kConsoleWrite || (request.handle != 1 && request.handle != 2)) {
    g_previous(request);
    return;
  }
  for (std::size_t i = 0; i < request.count; ++i) {
    char c = static_cast<char>(request.data[i]);
    g_hooked += c == '\r'   ? std::string("<CR>")
                : c == '\n' ? std::string("<LF>")
                            : std::string(1, c);
  }
  request.written = request.count;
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
  if (mode == "print") {
    ssize_t a = write(STDOUT_FILENO, "abc\r\n", 5);
    ssize_t b = write(STDERR_FILENO, "de", 2);
    pc::EndProgram(a == 5 && b == 2 ? 0 : 1);
  }
  if (mode == "hook" && argc > 2) {
    g_previous = pc::GetConsoleOutputHook();
    pc::SetConsoleOutputHook(Collect);
    pc::ProgramRun run = pc::RunProgram(argv[2], "print");
    pc::SetConsoleOutputHook(g_previous);
    ShowLine("hooked " + g_hooked + " exit " + std::to_string(run.exit_code));
    ShowLine(pc::GetConsoleOutputHook() == pc::SystemConsoleOutput ? "hook put back" : "hook left");
    pc::EndProgram(0);
  }
  if (mode == "run" && argc > 3) {
    pc::ProgramRun run = pc::RunProgram(argv[2], argv[3]);
    ShowLine("ran error " + std::to_string(run.error) + " exit " + std::to_string(run.exit_code));
    pc::EndProgram(0);
  }
  if (mode == "write" && argc > 2) {
    pc::DiskFile file;
    const std::string bytes(1000, 'k');
    std::uint32_t written = 0;
    bool ok = pc::CreateFile(argv[2], 1, &file) == pc::kDiskOk;
    if (ok) {
      ok = pc::WriteRecords(file, bytes.data(), 1000, &written) == pc::kDiskOk && written == 1000;
      ok = pc::CloseFile(&file) == pc::kDiskOk && ok;
    }
    ShowLine(ok ? std::string("wrote ") + argv[2] : std::string("failed"));
    pc::ReadKey();
    pc::EndProgram(ok ? 0 : 1);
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
