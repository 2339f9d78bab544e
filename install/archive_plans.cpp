// Archive distributions need the windowed launcher to run their archives; until it exists the
// installer says so plainly and installs nothing.
#include "install/archive_plans.h"

#include "install/screen_layout.h"
#include "platform/console.h"

namespace install {
namespace {

void RefuseArchiveForm(bool& aborted) {
  ShowMessage("", " This INSTALL cannot unpack archive distributions yet",
              " Press any key... ");
  aborted = true;
  pc::WaitKeyAvailable();
}

}  // namespace

void InstallArchiveToHardDisk(std::string_view, bool& aborted) { RefuseArchiveForm(aborted); }
void InstallArchiveToFloppies(std::string_view, bool& aborted) { RefuseArchiveForm(aborted); }

}  // namespace install
