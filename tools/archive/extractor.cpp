// The extractor of a self-extracting archive, run on the machine as KLXMAIN.EXE and the like:
// its parameter text is the DOS directory to unpack into (C:\DIET\, B:\; none: the current
// directory). It writes every member there with its date through the disk services, one
// progress line each on standard output, and ends with 0, or 1 when a member cannot be written
// (a full disk included; the member's partial file is removed), 2 for a damaged archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/host_io.h"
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
// programs are scripts that start the build's, the script that started it. It is read where
// each part lies, never whole, so memory stays the same however large the archive is.
int OpenSelf() {
  const char* script = std::getenv("KALORIX_SCRIPT");
  return open(script != nullptr && *script != '\0' ? script : "/proc/self/exe",
              O_RDONLY | O_CLOEXEC);
}

bool ReadAt(int fd, char* data, std::size_t count, std::uint64_t offset) {
  return pc::PreadFully(fd, data, count, offset);
}

// The archive read in windows of many members' bytes: small members, which lie one after the
// other, cost one read for many. The window stays the same size however large the archive is.
class ArchiveWindow {
 public:
  ArchiveWindow(int fd, std::uint64_t end) : fd_(fd), end_(end) {}

  // Up to `count` bytes at `offset` (fewer where the window ends), null when they cannot be
  // read; `*got` is how many.
  const char* At(std::uint64_t offset, std::uint32_t count, std::uint32_t* got) {
    if (offset < start_ || offset >= start_ + length_) {
      if (offset >= end_) return nullptr;
      std::uint64_t left = end_ - offset;
      length_ = left < kBytes ? static_cast<std::size_t>(left) : kBytes;
      start_ = offset;
      if (!ReadAt(fd_, bytes_.get(), length_, offset)) {
        length_ = 0;
        return nullptr;
      }
    }
    std::uint64_t in_window = start_ + length_ - offset;
    *got = in_window < count ? static_cast<std::uint32_t>(in_window) : count;
    return bytes_.get() + (offset - start_);
  }

 private:
  static constexpr std::size_t kBytes = 256 * 1024;
  std::unique_ptr<char[]> bytes_ = std::make_unique_for_overwrite<char[]>(kBytes);
  int fd_;
  std::uint64_t end_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

bool ReadMembers(int fd, std::vector<archive::MemberRef>* members, std::uint64_t* size) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(archive::kTrailerBytes)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  char trailer[archive::kTrailerBytes];
  std::uint64_t offset = 0;
  if (!ReadAt(fd, trailer, sizeof trailer, *size - sizeof trailer) ||
      !archive::DirectoryOffset(std::string_view(trailer, sizeof trailer), *size, &offset))
    return false;
  std::string tail(*size - offset, '\0');
  return ReadAt(fd, tail.data(), tail.size(), offset) &&
         archive::ReadDirectoryTail(tail, offset, members);
}

// Writes one member; false when any step fails.
bool Extract(ArchiveWindow* archive, const archive::MemberRef& member, const std::string& path) {
  pc::DiskFile file;
  if (pc::CreateFile(path, 1, &file) != pc::kDiskOk) return false;
  // At most a chunk of the disk services' buffer size at a time, which goes to the host in one
  // write.
  constexpr std::uint32_t kChunk = 65536;
  bool ok = true;
  for (std::uint32_t done = 0; ok && done < member.size;) {
    std::uint32_t n = member.size - done < kChunk ? member.size - done : kChunk;
    const char* bytes = archive->At(std::uint64_t{member.offset} + done, n, &n);
    ok = bytes != nullptr && pc::WriteRecords(file, bytes, n, nullptr) == pc::kDiskOk;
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
  int fd = OpenSelf();
  std::vector<archive::MemberRef> members;
  std::uint64_t size = 0;
  if (fd < 0 || !ReadMembers(fd, &members, &size)) {
    Say("  Damaged archive: nothing extracted");
    pc::EndProgram(2);
  }
  ArchiveWindow window(fd, size);
  for (const archive::MemberRef& member : members) {
    Say("  Extracting " + member.name);
    if (!Extract(&window, member, target + member.name)) {
      Say("  Cannot write " + target + member.name);
      pc::EndProgram(1);
    }
  }
  close(fd);
  // The installer that started this shows its outcome after it: the files are on the disk.
  if (pc::CommitDisks() != pc::kDiskOk) {
    Say("  Cannot write " + target);
    pc::EndProgram(1);
  }
  pc::EndProgram(0);
}
