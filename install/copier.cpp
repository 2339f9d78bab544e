// Copying one file with its date.
#include "install/copier.h"

#include <sys/stat.h>

#include <string>

#include "console/utilities.h"
#include "install/install_state.h"
#include "install/media.h"
#include "install/prompt_keys.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

// Whether two DOS paths name one host file (a target directory that is the source's).
bool SameFile(std::string_view a, std::string_view b) {
  std::string host_a;
  std::string host_b;
  if (pc::ResolveHostPath(a, &host_a) != pc::kDiskOk ||
      pc::ResolveHostPath(b, &host_b) != pc::kDiskOk)
    return false;
  struct stat sa {};
  struct stat sb {};
  if (stat(host_a.c_str(), &sa) != 0 || stat(host_b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void ShowProgressLine(std::string_view destination) {
  pc::SetTextAttr(7);
  if (pc::WhereX() != 1) pc::EndLine();
  pc::WriteText("Copying ");
  pc::WriteText(destination);
  pc::WriteText(" ... ");
}

}  // namespace

void CopyFile(std::string_view destination, bool& copied, bool& skipped) {
  pc::ShortString<79> dest = destination;
  std::string dir;
  std::string name;
  std::string ext;
  pc::SplitPath(dest, &dir, &name, &ext);
  const std::string file_name = name + ext;
  pc::ShortString<79> source = State.SourceDir;
  source.Append(file_name);

  // Read-only: a write-protected disk or a read-only distribution must not look missing.
  pc::DiskFile in;
  if (pc::OpenFileReadOnly(source, 1, &in) != pc::kDiskOk) {
    copied = false;
    while (!copied) {
      int col = pc::WhereX();
      int row = pc::WhereY();
      AskDiskForFile(source, skipped);
      pc::GotoXY(col, row);
      if (skipped) {
        copied = true;
        State.Incomplete = true;
        return;
      }
      if (pc::OpenFileReadOnly(source, 1, &in) == pc::kDiskOk) copied = true;
    }
  }

  if (console::FileExists(dest) && file_name != "MEAL.DAT" && !AskOverwrite(dest)) {
    pc::CloseFile(&in);
    return;
  }
  if (SameFile(source, dest)) {
    // Copying a file onto itself would empty it: it already is where it belongs.
    ShowProgressLine(dest);
    pc::CloseFile(&in);
    return;
  }

  pc::DiskFile out;
  if (pc::CreateFile(dest, 1, &out) != pc::kDiskOk) {
    copied = false;
    pc::CloseFile(&in);
    return;
  }
  if (file_name == "MEAL.DAT") State.DatabaseTouched = true;
  std::int32_t size = 0;
  pc::FileSize(in, &size);
  std::uint16_t buffer_size = 0;
  void* buffer = AllocateCopyBuffer(&buffer_size);
  if (buffer == nullptr) {
    copied = false;
    pc::CloseFile(&in);
    pc::CloseFile(&out);
    pc::EraseFile(dest);  // emptied, and nothing of the package
    return;
  }
  ShowProgressLine(dest);
  // The whole file in one transfer: the platform moves it in pieces of the buffer's size where
  // it must, and in the host's kernel where it can. A source that shrank while it was copied
  // arrives short, which fails the copy rather than waiting for bytes that never come.
  std::int64_t moved = 0;
  if (pc::CopyBytes(in, out, buffer, buffer_size, size, &moved) != pc::kDiskOk || moved != size) {
    copied = false;
    pc::ReleaseBlock(buffer);
    pc::CloseFile(&in);
    pc::CloseFile(&out);
    // A cut-off copy is no file of the package: a program cut short would crash when run.
    pc::EraseFile(dest);
    return;
  }
  pc::ReleaseBlock(buffer);
  std::uint32_t stamp = 0;
  if (pc::GetFileTime(in, &stamp) == pc::kDiskOk) pc::SetFileTime(out, stamp);
  pc::CloseFile(&in);
  pc::CloseFile(&out);
}

void* AllocateCopyBuffer(std::uint16_t* size) {
  std::uint32_t bytes = 65534;
  void* buffer = nullptr;
  while (buffer == nullptr && bytes > 1024) {
    buffer = pc::AllocateBlock(bytes);
    if (buffer == nullptr) bytes = bytes / 2 - 1;
  }
  *size = static_cast<std::uint16_t>(bytes);
  return buffer;
}

bool AskOverwrite(std::string_view path) {
  console::FlushKeys();
  pc::SetTextAttr(7);
  pc::WriteText(pc::ShortString<79>(path));
  pc::WriteText(" exists. Overwrite it?  Y/N ");
  char answer = ReadYesNo();
  pc::WriteChar(answer);
  return answer == 'Y';
}

}  // namespace install
