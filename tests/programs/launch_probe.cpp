// A program for the launcher's end-to-end tests; each result goes to the transcript as a
// "probe" event.
//   launch-probe window PROGRAM [PARAM...]  clears the window (10,10)-(70,14) in attribute 7
//                                          and runs PROGRAM in it with the parameters
//   launch-probe corners PROGRAM            four runs with unusable corners
//   launch-probe swap PROGRAM               swapping launches without and with a swap file
// Then waits for a key (so the screen is in the transcript) and ends with 0.
#include <string>
#include <string_view>

#include "launch/window_launch.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/program.h"
#include "platform/machine/channel.h"

namespace {

void Report(const std::string& what, int result, int status1, int status2) {
  std::string event = "{\"event\":\"probe\",\"what\":";
  pc::AppendJsonString(event, what);
  event += ",\"result\":" + std::to_string(result) + ",\"status1\":" + std::to_string(status1) +
           ",\"status2\":" + std::to_string(status2) + ",\"hook_restored\":" +
           (pc::GetConsoleOutputHook() == pc::SystemConsoleOutput ? "true" : "false") + "}";
  pc::NotifyEvent(event);
}

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  static launch::SwapAreas swap_areas;
  launch::RegisterCleanups(swap_areas);
  std::string_view mode = argc > 1 ? argv[1] : "";
  std::string program = argc > 2 ? argv[2] : "";
  std::string params;
  for (int i = 3; i < argc; ++i) {
    if (!params.empty()) params += ' ';
    params += argv[i];
  }
  if (mode == "window") {
    pc::SetConsoleWindow(10, 10, 70, 14);
    pc::SetTextAttr(7);
    pc::ClearWindow();
    launch::WindowRun run = launch::RunInWindow(program, params, 10, 10, 70, 14, 7);
    Report("window", run.result, run.status1, run.status2);
  } else if (mode == "corners") {
    const int corners[4][4] = {{10, 10, 9, 14}, {10, 10, 70, 9}, {0, 10, 70, 14}, {10, 0, 70, 14}};
    for (const auto& c : corners) {
      launch::WindowRun run = launch::RunInWindow(
          program, params, static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
          static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[3]), 7);
      Report("corners", run.result, run.status1, run.status2);
    }
  } else if (mode == "swap") {
    Report("plain", launch::RunSwapped(swap_areas, program, params), 0, 0);
    Report("windowed", launch::RunSwappedInWindow(swap_areas, program, params, 10, 10, 70, 14, 7),
           0, 0);
    // A swap file prepared by hand: the child then runs; the end of the program removes it.
    bool made = launch::CreateSwapFile(swap_areas.ExecSwap);
    swap_areas.ExecSwap.SwapInFile = made;
    swap_areas.ExecSwap.SwapBytes = 40000;
    Report("swapfile", launch::RunSwapped(swap_areas, program, params), made ? 1 : 0, 0);
    Report("swapfile-missing", launch::RunSwapped(swap_areas, "NOSUCH.EXE", ""), 0, 0);
  }
  pc::ReadKey();
  pc::EndProgram(0);
}
