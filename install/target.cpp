// Target normalisation and directory creation.
#include "install/target.h"

#include <string>

#include "install/prompts.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"

namespace install {

namespace {

// Drive, colon, backslash, directories, trailing backslash: C:DIET becomes C:\DIET\, DIET
// becomes \DIET\.
void Normalise(pc::ShortString<255>& path) {
  std::string p = path.str();
  std::size_t colon = p.find(':');
  if (colon != std::string::npos) {
    if (colon + 1 == p.size() || p[colon + 1] != '\\') p.insert(colon + 1, "\\");
  } else if (p.empty() || p[0] != '\\') {
    p.insert(0, "\\");
  }
  path = p;
  if (path.empty() || path[path.size() - 1] != '\\') path.Append("\\");
}

}  // namespace

TargetResult PrepareTarget(InstallRun& run) {
  pc::ShortString<255>& path = run.state.TargetPath;
  std::string remembered;
  pc::CurrentDir(0, &remembered);
  Normalise(path);

  pc::ShortString<67> dir = path;
  dir.Truncate(dir.size() - 1);
  if (dir.size() < 2 || dir[1] != ':') return TargetResult::kInvalid;
  // A longer path would make and test a directory cut from it, while the files went to the
  // whole path under names cut to fit a disk path.
  if (path.size() > dir.capacity()) return TargetResult::kInvalid;
  // A DOS program's parameter text is split at blanks: a target with one could not be handed
  // to the archives, nor named on a command line.
  if (path.view().find(' ') != std::string_view::npos) return TargetResult::kInvalid;

  pc::DiskResult changed = pc::ChangeDir(dir);
  pc::SetTextAttr(7);
  pc::ClearWindow();
  TargetResult result = TargetResult::kReady;
  if (changed != pc::kDiskOk) {
    if (pc::MakeDir(dir) == pc::kDiskOk) {
      pc::WriteText("Making directory ");
      pc::WriteText(dir);
    } else if (run.prompts.UnableToCreateDirectoryEscaped(dir)) {
      result = TargetResult::kLeft;
      path.Clear();
    } else {
      result = TargetResult::kInvalid;
    }
  }
  pc::ChangeDir(remembered);
  return result;
}

}  // namespace install
