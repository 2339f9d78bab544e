// The resource file maker's screens and its conversion of MEAL.DAT into MEAL.RES.
#include "respack/respack.h"

#include <string>

#include "console/utilities.h"
#include "fooddb/food_file.h"
#include "platform/dos/console_services.h"
#include "platform/dos/disk.h"
#include "platform/dos/holders.h"
#include "screen/screen.h"

namespace respack {

namespace {

constexpr char kLightShade = '\xB0';

void DrawBackdrop(const Colours& colours) {
  console::CursorOff();
  screen::Toolkit.DrawAttr = colours.BackdropAttr;
  const std::string_view shade(&kLightShade, 1);
  for (int row = 1; row <= screen::kRows; ++row)
    for (int column = 1; column <= screen::kColumns; ++column)
      screen::PageWriteStr(column, row, shade);
  screen::ShowWorkPage();
}

void DrawTitleBox(const Colours& colours) {
  screen::Toolkit.DrawAttr = colours.BoxAttr;
  const std::string rule(58, '\xCD');
  screen::PageWriteStr(10, 3, "\xD5" + rule + "\xB8");
  screen::PageWriteStr(10, 4, "\xB3 KLX Resource File Maker." + std::string(33, ' ') + "\xB3");
  screen::PageWriteStr(10, 5, "\xD4" + rule + "\xBE");
  screen::Toolkit.DrawAttr = colours.ShadowAttr;
  screen::PageDrawShadow(8, 4, 67, 6, false);
  screen::CopyPage(screen::Toolkit.WorkPage, screen::Toolkit.ScreenPtr);
}

// The pop-up's count, shown after every record: a running number, so that showing it costs a
// few stores, not a cursor move and a conversion each time.
class PopupCount final : public RecordCountView {
 public:
  void Show(std::uint16_t count) override { number_.Show(18, 2, count, 5); }

 private:
  pc::RunningNumber number_;
};

// Writes one entry per record and shows the count after each; stops at the first failure.
// Records go through in blocks, so the disk services are called once per block, not per record;
// a block is larger than the services' 64 KiB buffer, so it is read straight into this memory,
// and twice that, so that a large file takes as few reads as it would through cat.
Outcome Convert(pc::DiskFile database, pc::DiskFile resource, RecordCountView& view) {
  constexpr std::uint32_t kBlockRecords = 1130;  // 131,080 bytes
  static_assert(kBlockRecords * fooddb::kFoodRecordBytes >= 128 * 1024);
  // Static: its zero pages are touched only as far as records fill them, where an array on the
  // stack would be cleared whole on every call, an empty database's conversion too.
  static fooddb::FoodRecord block[kBlockRecords];
  std::uint16_t count = 0;
  for (;;) {
    std::uint32_t got = 0;
    if (fooddb::ReadFoodRecords(database, block, kBlockRecords, &got) != pc::kDiskOk)
      return Outcome::kDatabaseUnread;
    if (got == 0) return Outcome::kDone;  // a trailing part of a record gives no entry
    std::uint32_t written = 0;
    pc::DiskResult r = fooddb::WriteResourceEntries(resource, block, got, &written);
    for (std::uint32_t i = 0; i < written; ++i) view.Show(++count);
    if (r != pc::kDiskOk) return Outcome::kResourceUnwritten;
  }
}

}  // namespace

Outcome MakeResourceFile(RecordCountView& view) {
  // Read access is all the conversion needs: a write-protected database converts too.
  pc::FileHolder database;
  pc::DiskResult r =
      pc::OpenFileReadOnly(fooddb::kDatabaseName, fooddb::kFoodRecordBytes, database.Receive());
  if (r == pc::kFileNotFound || r == pc::kPathNotFound) return Outcome::kNoDatabase;
  if (r != pc::kDiskOk) return Outcome::kDatabaseNotOpen;

  pc::FileHolder resource;
  if (pc::CreateFile(kTemporaryName, fooddb::kResourceEntryBytes, resource.Receive()) !=
      pc::kDiskOk)
    return Outcome::kResourceUnwritten;
  Outcome outcome = Convert(database.get(), resource.get(), view);
  // Closing writes out the last buffered entries: a failure there is a failed write too.
  // The new table on the disk before it takes the old one's name.
  if ((resource.Close() != pc::kDiskOk || pc::CommitDisks() != pc::kDiskOk) &&
      outcome == Outcome::kDone)
    outcome = Outcome::kResourceUnwritten;
  if (outcome == Outcome::kDone &&
      pc::RenameFile(kTemporaryName, fooddb::kResourceName) != pc::kDiskOk)
    outcome = Outcome::kResourceUnwritten;
  if (outcome != Outcome::kDone) pc::EraseFile(kTemporaryName);
  // "Done" means on the disk: the installer that started this shows its outcome after it.
  if (outcome == Outcome::kDone && pc::CommitDisks() != pc::kDiskOk)
    outcome = Outcome::kResourceUnwritten;
  return outcome;
}

std::string_view OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return "Done. Press a key";
    case Outcome::kNoDatabase:
      return "Meal.Dat not found";
    case Outcome::kDatabaseNotOpen:
      return "Cannot open Meal.Dat";
    case Outcome::kDatabaseUnread:
      return "Cannot read Meal.Dat";
    case Outcome::kResourceUnwritten:
      return "Cannot write Meal.Res";
  }
  return "";
}

int RunRespack() {
  screen::InitScreen();
  Colours colours;
  if (screen::IsMonochrome()) colours = {2, 2, 2};
  DrawBackdrop(colours);
  DrawTitleBox(colours);
  PopupWindow popup(25, 10, 55, 14);
  popup.DrawPopup(colours);

  console::CursorOff();
  pc::SetTextAttr(
      static_cast<std::uint8_t>(((colours.BoxAttr >> 4) & 7) << 4 | (colours.BoxAttr & 15)));
  PopupCount count;
  Outcome outcome = MakeResourceFile(count);
  pc::GotoXY(4, 3);
  pc::WriteText(OutcomeText(outcome));

  // The key stays in the keyboard buffer for whoever reads next.
  pc::WaitKeyAvailable();
  popup.ClosePopup();
  screen::SetWindow(1, 1, 80, 25);
  pc::SetTextAttr(7);
  pc::ClearWindow();
  console::CursorOn();
  return 0;
}

}  // namespace respack
