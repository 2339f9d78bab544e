// The swapping launch: a child started after the program's memory image was moved out to a
// swap medium, plus the medium helpers and the end-of-program release of the swap area.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace launch {

// Where a launch would move the program's memory image. Nothing in the installer prepares one,
// so both units keep these start values for the whole run.
struct SwapArea {
  bool SwapInEms = false;
  bool SwapInFile = false;
  std::uint32_t SwapBytes = 0;
  std::uint16_t EmsHandle = 0;          // read only while SwapInEms
  std::uint16_t EmsFrame = 0;           // read only while SwapInEms
  std::uint16_t SwapFileHandle = 0;     // a file slot of the disk services; only while SwapInFile
  std::array<char, 80> SwapFileName{};  // zero-terminated; only while SwapInFile
};

// The two units' swap areas. The program that links the launchers makes them, hands them to
// the swapping launches and registers them for the end-of-program clean-ups, which release
// them on every way out; so they must live until the program ends.
struct SwapAreas {
  SwapArea ExecSwap;    // the plain unit's
  SwapArea WindowSwap;  // the windowed unit's
};

// 1 when no child was started (no swap area prepared); otherwise the platform's
// program-execution error, 0 when the child ran and ended. The program path keeps at most 63
// characters, the parameters at most 126.
std::uint16_t RunSwapped(SwapAreas& areas, std::string_view program, std::string_view parameters);

// The plain unit's end-of-program clean-up, and its registration in the chain. The chain takes
// plain procedures, so the registration keeps where the areas are.
void ReleaseExecSwapArea();
void RegisterExecCleanup(SwapAreas& areas);

// ---- Shared by both units ----

// One unit's end-of-program clean-up: which area of the SwapAreas it releases, the areas once
// registered, and the chain's procedure before it (which it hands on to). The chain takes
// plain procedures, so each unit keeps one of these for its own.
struct UnitCleanup {
  SwapArea SwapAreas::*area;
  SwapAreas* areas = nullptr;
  void (*next)() = nullptr;
};
// Puts `release` (the unit's procedure, which calls ReleaseUnit) at the chain's head, once.
void RegisterUnit(UnitCleanup& unit, SwapAreas& areas, void (*release)());
// Hands the chain on to the procedure before it, then releases the unit's area.
void ReleaseUnit(UnitCleanup& unit);

// Releases whatever holds `area` (failures are ignored) and lowers its flags.
void ReleaseSwapArea(SwapArea& area);
// The launch itself for a unit's area: see RunSwapped.
std::uint16_t RunSwappedWith(SwapArea& area, std::string_view program, std::string_view parameters);

// ---- Helpers of the swap media ----

// This machine has no expanded memory: no device, no page frame, no pages.
bool EmsPresent();
std::uint16_t EmsPageFrame();                    // 0
std::uint16_t EmsAllocate(std::uint16_t pages);  // 0xFFFF
void EmsFree(std::uint16_t handle);
// A swap file in the root of the current drive for `area` (its handle and name go there; the
// flags are left to the caller). False when it cannot be made.
bool CreateSwapFile(SwapArea& area);
void DeleteSwapFile(SwapArea& area);
// "A" plus the current drive number: the current drive's letter.
char CurrentDriveLetter();
// Free bytes of drive `drive` (0 = current, 1 = A, ...), or -1 for a drive that is not there.
std::int32_t DriveFreeBytes(int drive);

}  // namespace launch
