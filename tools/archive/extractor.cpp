// The extractor of a self-extracting archive, run on the machine as KLXMAIN.EXE and the like:
// its parameter text is the DOS directory to unpack into (C:\DIET\, B:\; none: the current
// directory). It writes every member there with its date through the disk services, one
// progress line each on standard output, and ends with 0, or 1 when a member cannot be written
// (a full disk included; the member's partial file is removed), 2 for a damaged archive.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/program.h"
#include "tools/archive/archive_format.h"

namespace {

void Say(std::string_view text) {
  std::string line = std::string(text) + "\r\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The archive is this program's own file, or, in sanitizer builds where the distribution's
// programs are scripts that start the build's, the script that started it.
bool ReadSelf(std::string* image) {
  const char* script = std::getenv("KALORIX_SCRIPT");
  int fd =
      open(script != nullptr && *script != '\0' ? script : "/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    image->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// Writes one member; false when any step fails.
bool Extract(std::string_view image, const archive::MemberRef& member, const std::string& path) {
  pc::DiskFile file;
  if (pc::CreateFile(path, 1, &file) != pc::kDiskOk) return false;
  constexpr std::uint32_t kChunk = 32768;
  bool ok = true;
  for (std::uint32_t done = 0; ok && done < member.size;) {
    std::uint32_t n = member.size - done < kChunk ? member.size - done : kChunk;
    ok = pc::WriteRecords(file, image.data() + member.offset + done, n, nullptr) == pc::kDiskOk;
    done += n;
  }
  if (ok) ok = pc::SetFileTime(file, member.dos_time) == pc::kDiskOk;
  if (pc::CloseFile(&file) != pc::kDiskOk) ok = false;
  if (!ok) pc::EraseFile(path);  // a cut-off file must not pass for an installed one
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  std::string target = argc > 1 ? argv[1] : "";
  if (!target.empty() && target.back() != '\\' && target.back() != ':') target += '\\';
  std::string image;
  std::vector<archive::MemberRef> members;
  if (!ReadSelf(&image) || !archive::ReadDirectory(image, &members)) {
    Say("  Damaged archive: nothing extracted");
    pc::EndProgram(2);
  }
  for (const archive::MemberRef& member : members) {
    Say("  Extracting " + member.name);
    if (!Extract(image, member, target + member.name)) {
      Say("  Cannot write " + target + member.name);
      pc::EndProgram(1);
    }
  }
  pc::EndProgram(0);
}
