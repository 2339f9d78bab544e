// The file of a new blank disk image: made unnamed and given its name only when whole, so that
// a kill leaves nothing behind and of two machines making one name exactly one succeeds; and a
// volume serial of its own for each blank.
#pragma once

#include <cstdint>
#include <string>

namespace pc::blank_file {

// A file for the blank at `path`, writable: unnamed where the host has unnamed files, else
// under a temporary name beside `path` (in `temporary`), locked while it is made. -1 with a
// reason.
int OpenUnnamed(const std::string& path, std::string* temporary, std::string* why);
// Gives the file its name, which must not exist yet (another machine's blank: "File exists"),
// locked for this machine before it has it, so that no other machine takes it in between: the
// descriptor, still open, or -1 (closed then). The temporary name goes whatever happens.
int NameWhenWhole(int fd, const std::string& temporary, const std::string& path, std::string* why);
// Removes temporary names of blanks for `path` that a cut-off run left, those no maker holds.
void RemoveLeftovers(const std::string& path);

// A serial for a new volume: the time now in microseconds and a count of this process's
// blanks, so the blanks of one run differ as those of two runs do.
std::uint32_t NewVolumeSerial();

}  // namespace pc::blank_file
