// Copying one file with its date.
#include "install/copier.h"

#include <string>

#include "console/utilities.h"
#include "install/outcome.h"
#include "install/paths.h"
#include "install/prompts.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/machine/short_string.h"

namespace install {
namespace {

// Whether two DOS paths name one host file (a target directory that is the source's).
void ShowProgressLine(std::string_view destination) {
  pc::SetTextAttr(7);
  if (pc::WhereX() != 1) pc::EndLine();
  pc::WriteText("Copying ");
  pc::WriteText(destination);
  pc::WriteText(" ... ");
}

// Opens the source, asking for its disk while it is missing. Read-only: a write-protected disk
// or a read-only distribution must not look missing.
CopyResult OpenSource(InstallRun& run, std::string_view source, pc::FileHolder& in) {
  if (pc::OpenFileReadOnly(source, 1, in.Receive()) == pc::kDiskOk) return {};
  for (;;) {
    int col = pc::WhereX();
    int row = pc::WhereY();
    DiskAnswer answer = run.prompts.DiskForFile(source);
    if (answer == DiskAnswer::kQuit) return {CopyOutcome::kQuit, true};
    pc::GotoXY(col, row);
    if (answer == DiskAnswer::kSkip) {
      run.state.Incomplete = true;
      NoteIncomplete(run.state, {WhyIncomplete::kSkipped, DriveOfPath(source)});
      return {CopyOutcome::kSkipped, true};
    }
    if (pc::OpenFileReadOnly(source, 1, in.Receive()) == pc::kDiskOk)
      return {CopyOutcome::kCopied, true};
  }
}

// Makes `dest` a copy of the open source with its date. A copy that did not arrive whole is
// no file of the package (a program cut short would crash when run, an emptied file is nothing
// of it either), so it goes.
CopyOutcome WriteCopy(InstallRun& run, pc::FileHolder& in, const pc::ShortString<79>& dest,
                      std::string_view file_name) {
  pc::FileHolder out;
  pc::DiskResult created = pc::CreateFile(dest, 1, out.Receive());
  if (created != pc::kDiskOk) {
    NoteDiskFailure(run.state, dest, created);
    return CopyOutcome::kFailed;
  }
  if (file_name == "MEAL.DAT") run.state.DatabaseTouched = true;
  auto discard = [&] {
    in.Close();
    out.Close();
    pc::EraseFile(dest);
    return CopyOutcome::kFailed;
  };
  std::int32_t size = 0;
  pc::FileSize(in.get(), &size);
  CopyBuffer buffer = AllocateCopyBuffer();
  if (!buffer.block) return discard();
  ShowProgressLine(dest);
  // The whole file in one transfer: the platform moves it in pieces of the buffer's size where
  // it must, and in the host's kernel where it can. A source that shrank while it was copied
  // arrives short, which fails the copy rather than waiting for bytes that never come.
  std::int64_t moved = 0;
  pc::DiskResult copied =
      pc::CopyBytes(in.get(), out.get(), buffer.block.get(), buffer.size, size, &moved);
  buffer.block.Release();
  if (copied != pc::kDiskOk || moved != size) {
    NoteDiskFailure(run.state, dest, copied);
    return discard();
  }
  std::uint32_t stamp = 0;
  if (pc::GetFileTime(in.get(), &stamp) == pc::kDiskOk) pc::SetFileTime(out.get(), stamp);
  in.Close();
  // The host may report a failed write only here (a full disk when the last buffer goes out).
  if (out.Close() != pc::kDiskOk) return discard();
  return CopyOutcome::kCopied;
}

}  // namespace

CopyResult CopyFile(InstallRun& run, std::string_view destination) {
  pc::ShortString<79> dest = destination;
  std::string dir;
  std::string name;
  std::string ext;
  pc::SplitPath(dest, &dir, &name, &ext);
  const std::string file_name = name + ext;
  pc::ShortString<79> source = PathIn(run.state.SourceDir, file_name);

  pc::FileHolder in;
  CopyResult result = OpenSource(run, source, in);
  if (result.outcome != CopyOutcome::kCopied) return result;
  if (console::FileExists(dest) && file_name != "MEAL.DAT" && !run.prompts.Overwrite(dest)) {
    result.outcome = CopyOutcome::kKept;
  } else if (pc::SameFile(source, dest)) {
    // Copying a file onto itself would empty it: it already is where it belongs.
    ShowProgressLine(dest);
    result.outcome = CopyOutcome::kKept;
  } else {
    result.outcome = WriteCopy(run, in, dest, file_name);
  }
  return result;
}

void CopyTally::Note(const CopyResult& result) {
  if (result.outcome == CopyOutcome::kFailed) {
    group_ok = false;
    missing = true;
  } else if (result.source_asked) {
    group_ok = true;
  }
  if (result.outcome == CopyOutcome::kSkipped) missing = true;
}

CopyBuffer AllocateCopyBuffer() {
  std::uint32_t bytes = 65534;
  void* block = nullptr;
  while (block == nullptr && bytes > 1024) {
    block = pc::AllocateBlock(bytes);
    if (block == nullptr) bytes = bytes / 2 - 1;
  }
  return {pc::HeapBlock(block), static_cast<std::uint16_t>(bytes)};
}

}  // namespace install
