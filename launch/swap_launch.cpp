// The swapping launch of the plain unit, the swap-medium helpers and the release of a swap area.
//
// A child here is a process of its own and never shares this program's memory, so there is no
// image to move out and back: a launch with a prepared area checks that the medium still
// answers (an expanded-memory page cannot be mapped on this machine, a swap file must take its
// position), then runs the child directly. The results keep their meaning: 1 with no child, or
// the platform's program-execution error. The ends with 255, 254 and 253 cannot occur.
#include "launch/swap_launch.h"

#include <string>

#include "platform/dos/disk.h"
#include "platform/dos/program.h"

namespace launch {

namespace {

UnitCleanup g_exec_cleanup{&SwapAreas::ExecSwap};  // the chain calls ReleaseExecSwapArea bare

}  // namespace

std::uint16_t RunSwappedWith(SwapArea& area, std::string_view program,
                             std::string_view parameters) {
  std::uint16_t result = 1;
  if (area.SwapInEms) {
    // Mapping logical page 0 fails without expanded memory: nothing is started.
    return result;
  }
  if (!area.SwapInFile) return result;
  pc::DiskFile swap{static_cast<int>(area.SwapFileHandle)};
  if (pc::Seek(swap, 0) != pc::kDiskOk) return result;
  pc::ProgramRun run = pc::RunProgram(program.substr(0, 63), parameters.substr(0, 126));
  result = static_cast<std::uint16_t>(run.error);
  return result;
}

std::uint16_t RunSwapped(SwapAreas& areas, std::string_view program, std::string_view parameters) {
  return RunSwappedWith(areas.ExecSwap, program, parameters);
}

void ReleaseSwapArea(SwapArea& area) {
  if (area.SwapInEms) {
    EmsFree(area.EmsHandle);
    area.SwapInEms = false;
  } else if (area.SwapInFile) {
    DeleteSwapFile(area);
    area.SwapInFile = false;
  }
}

void RegisterUnit(UnitCleanup& unit, SwapAreas& areas, void (*release)()) {
  if (unit.areas != nullptr) return;  // registered twice, the chain would call itself forever
  unit.areas = &areas;
  unit.next = pc::ExitProc();
  pc::SetExitProc(release);
}

void ReleaseUnit(UnitCleanup& unit) {
  pc::SetExitProc(unit.next);  // the chain goes on after this one
  if (unit.areas != nullptr) ReleaseSwapArea(unit.areas->*unit.area);
}

void ReleaseExecSwapArea() { ReleaseUnit(g_exec_cleanup); }
void RegisterExecCleanup(SwapAreas& areas) {
  RegisterUnit(g_exec_cleanup, areas, ReleaseExecSwapArea);
}

bool EmsPresent() { return false; }
std::uint16_t EmsPageFrame() { return 0; }
std::uint16_t EmsAllocate(std::uint16_t) { return 0xFFFF; }
void EmsFree(std::uint16_t) {}

bool CreateSwapFile(SwapArea& area) {
  std::string name;
  name.push_back(CurrentDriveLetter());
  name += ":\\KLXSWAP.TMP";
  pc::DiskFile file;
  // The disk services know no hidden or system attribute to give it; its name is its own.
  if (pc::CreateFile(name, 1, &file) != pc::kDiskOk) return false;
  area.SwapFileHandle = static_cast<std::uint16_t>(file.slot);
  area.SwapFileName.fill('\0');
  name.copy(area.SwapFileName.data(), area.SwapFileName.size() - 1);
  return true;
}

void DeleteSwapFile(SwapArea& area) {
  pc::DiskFile file{static_cast<int>(area.SwapFileHandle)};
  pc::CloseFile(&file);
  pc::EraseFile(area.SwapFileName.data());
}

char CurrentDriveLetter() {
  std::string dir;
  if (pc::CurrentDir(0, &dir) != pc::kDiskOk || dir.empty()) return 'A';
  return dir[0];
}

std::int32_t DriveFreeBytes(int drive) {
  if (drive == 0) return pc::DiskFree();
  if (drive < 1 || drive > 26) return -1;
  std::string current(1, CurrentDriveLetter());
  current += ":";
  std::string wanted(1, static_cast<char>('A' + drive - 1));
  wanted += ":";
  if (pc::ChangeDir(wanted) != pc::kDiskOk) return -1;
  std::int32_t free_bytes = pc::DiskFree();
  pc::ChangeDir(current);  // a failure to go back is ignored
  return free_bytes;
}

}  // namespace launch
