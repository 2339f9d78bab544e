// Installing an archive distribution (four self-extracting archives run in the status window).
#pragma once

#include <cstdint>
#include <string_view>

namespace install {

// The run's failed steps: 1 a document, 2 KLXMAIN.EXE, 4 KLXHLP.EXE, 8 KLXUTIL.EXE, 16 the
// manual's archive on a hard disk or the help file's second run (on large floppy disks the
// database archive again), 32 the manual's archive on floppies. 0 at start, never reset.
extern std::uint16_t ArchiveErrorBits;

void InstallArchiveToHardDisk(std::string_view target, bool& aborted);
void InstallArchiveToFloppies(std::string_view target, bool& aborted);

}  // namespace install
