// Program start and end on the machine, the end-of-program procedure chain, and starting a
// child program attached to the same machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Attaches to the machine this program was started on. A program started straight from a
// shell has none: it is started again under the runner `kalorix-pc` beside it (this call then
// does not return in this process). Also resets the console state for the program.
void StartProgram(int argc, char** argv);

// Runs the end-of-program procedures, then ends the process with `code`. This is the one way a
// program ends, also from deep inside a call (F10 at a disk prompt, an exhausted heap).
[[noreturn]] void EndProgram(int code);

// The end-of-program procedure: a unit that wants to run at the end remembers the one it finds
// and puts its own in place; its own puts the remembered one back before doing its work, so the
// chain goes on after it.
using ExitProcedure = void (*)();
ExitProcedure ExitProc();
void SetExitProc(ExitProcedure procedure);

struct ChildOutcome {
  int start_error = 0;  // 0 when the child was started, otherwise an errno value
  int exit_code = 0;    // its exit status; 128 + N when signal N ended it
};

// Starts host executable `host_path` (no shell; `args` are argv[1...]) in host directory
// `host_dir` (empty: this one), attached to this machine under `name`, and waits for it. The
// runner is told of the end with the child's name and code.
ChildOutcome RunChild(const std::string& host_path, const std::vector<std::string>& args,
                      const std::string& name, const std::string& host_dir);

// ---- Running a program by DOS path ----

struct ProgramRun {
  int error = 0;      // 0 when the child was started; otherwise a disk result code (2, 5, 11...)
  int exit_code = 0;  // the child's exit code when it was started
};

// Runs the program at DOS path `path` (a bare name lies in the current directory; at most 79
// characters are used) with `params` (at most 126 characters) split at blanks into its
// arguments, with no shell. It starts in the host directory of the current DOS directory,
// attached to this machine, under the upper-case name of its file, and this program waits.
// While a console-output handler other than the system's is installed, the child's standard
// output and error pass through it byte for byte (as writes to handle 1) during the run.
// The transcript gets a "run" event. Also kept for LastRunError and LastExitCode.
ProgramRun RunProgram(std::string_view path, std::string_view params);
int LastRunError();
int LastExitCode();

// ---- The console-output service slot ----

// One console-output request as a program makes it of the system.
struct ConsoleOutputRequest {
  std::uint8_t function = 0;  // kConsoleCharOut, kConsoleDirectIo, kConsoleStringOut, kConsoleWrite
  std::uint8_t character = 0;  // char out / direct I/O (0xFF: an input request; the result here)
  int handle = 1;              // write: 1 standard output, 2 standard error, others host fds
  const std::uint8_t* data = nullptr;  // string out ('$'-terminated) or write buffer
  std::size_t count = 0;               // write: bytes in `data`
  std::size_t written = 0;             // write: bytes reported as written
  bool input_ready = false;            // direct input: whether a character was there
};
inline constexpr std::uint8_t kConsoleCharOut = 0x02;
inline constexpr std::uint8_t kConsoleDirectIo = 0x06;
inline constexpr std::uint8_t kConsoleStringOut = 0x09;
inline constexpr std::uint8_t kConsoleWrite = 0x40;

// A handler takes a request; one that does not handle it passes it on to the handler it
// found installed. The slot always holds a handler: at start SystemConsoleOutput.
using ConsoleOutputHandler = void (*)(ConsoleOutputRequest& request);
ConsoleOutputHandler GetConsoleOutputHook();
void SetConsoleOutputHook(ConsoleOutputHandler handler);
// The system's own handler: output goes to the host's standard output and error, direct input
// reads the keyboard without waiting.
void SystemConsoleOutput(ConsoleOutputRequest& request);
// Makes a request through whatever handler is installed.
void ConsoleOutput(ConsoleOutputRequest& request);

// The directory of this program's own executable (for finding programs installed beside it).
std::string OwnDirectory();

}  // namespace pc
