// Fault injection: the Nth open, create, read, write, seek, make-directory, change-directory,
// free-space query, allocation, program start, close of a writable file or barrier of a machine
// fails, or a drive fills up after a chosen number of written bytes. Counts are machine-wide: a
// child program goes on counting.
//
// Setting syntax (the runner's --fail option, and ParseFaultSetting):
//   KIND:N        the Nth point of KIND fails (1-based), the others pass
//   KIND:N+       the Nth and every later point fails
//   KIND:N=CODE   ... with result code CODE instead of the kind's own
//   KIND:N!       at the Nth point every program of the machine is killed (SIGKILL), as a
//                 power cut would end them, before the operation happens
//   full:L:B      drive L takes B more bytes of file writes; then writes fail as on a full disk
// KIND is one of open, create, read, write, seek, mkdir, chdir, free, alloc, run, close,
// sync.
//
// What a failing point does: open and create 5 (access denied), read 100, write 101 (nothing
// is written), seek 104, mkdir 5, chdir 3, a free-space query -1, an allocation yields no block
// (and the heap-error handler decides, as for an exhausted heap), a program start 8 (not enough
// memory), a close 101 as a write that the host reports late does (the file's buffered bytes
// are not written; it is closed all the same), a barrier 101. A full drive writes the whole records
// that fit and then fails with 101, as a full disk does; its free-space query does not see it
// coming, as when something else fills it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/fault_state.h"

namespace pc {

struct FaultSetting {
  bool fill = false;  // full:L:B
  FaultKind kind = FaultKind::kOpen;
  std::uint32_t at = 0;
  bool and_after = false;
  bool kill = false;
  std::int32_t code = 0;  // 0: the kind's own
  int drive = 0;          // fill: 0 = A
  std::int64_t fill_bytes = 0;
};

// Returns false with a one-line reason.
bool ParseFaultSetting(std::string_view text, FaultSetting* setting, std::string* error);
// Sets the rule on this process's machine and turns counting on. False without a machine.
bool ArmFault(const FaultSetting& setting);
// Counting without any rule (for a report of how many points a run passes).
void EnableFaultCounting();
// No rules, counts back to 0, counting off.
void ClearFaults();

const char* FaultKindName(FaultKind kind);
std::uint32_t FaultPointsPassed(FaultKind kind);
std::int64_t BytesWrittenToDrive(int drive);  // 0 = A; counted while counting is on
// One line per kind, "open 12", then one per drive written to, "written C 123456".
std::string FaultReport();

// ---- The hooks of the platform services ----

// Counts one point of `kind`: 0 when it passes, otherwise the result code to fail with.
int FaultAt(FaultKind kind);
// Whether counting is on (the services then take no shortcuts that bypass the counts).
bool FaultsEnabled();
// How many of `bytes` the drive still takes before it is full.
std::int64_t FaultWriteRoom(int drive, std::int64_t bytes);
// Counts bytes written to a drive's files.
void NoteBytesWritten(int drive, std::int64_t bytes);

}  // namespace pc
