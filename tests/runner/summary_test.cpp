// The run's summary from the machine's shared counts and notes: which drives the text names and
// how, and the files of the JSON with what happened to each.
#include "tools/runner/summary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "platform/dos/activity.h"
#include "platform/machine/machine.h"

namespace {

// Fills the machine's activity record by hand and checks what the summary makes of it, so no
// program runs. SetUp chooses a local machine before taking the pointer that the tests write
// through. The text is checked against the per-drive counts, the JSON against both those counts
// and the ordered notes, which are set separately here.
class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    m_ = pc::Machine();
    // Drives are indexed from A: at 0, so 2 is C: and 3 is D:.
    m_->disk.drives[2].kind = pc::DriveKind::kHardDisk;
    m_->disk.drives[3].kind = pc::DriveKind::kHardDisk;
  }

  void Note(pc::FileChange change, int drive, const char* path) {
    // Notes go in call order, which is the order the JSON is expected to keep.
    pc::FileNote& n = m_->activity.notes[m_->activity.note_count++];
    n.change = change;
    n.drive = static_cast<std::uint8_t>(drive);
    std::snprintf(n.path, sizeof n.path, "%s", path);
  }

  pc::MachineState* m_ = nullptr;
  runner::RunOutcome outcome_{"INSTALL.EXE", runner::RunEndKind::kProgramEnded, 0, {}, 0, {}, {}};
};

TEST_F(SummaryTest, EveryDriveSomethingHappenedOnIsNamedWithItsCountsApart) {
  struct Case {
    std::uint32_t created, replaced, written, erased, renamed, directories_made;
    std::string line;  // the drive's line, "" for none
  };
  // The noun stands only with the first file count: 1 replaced and 1 written give "1 file
  // replaced, 1 written". D: stays at zero throughout and must not appear.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, ""},
      {0, 0, 0, 3, 0, 0, "  C: 3 files erased\n"},
      {0, 0, 0, 0, 1, 0, "  C: 1 file renamed\n"},
      {0, 0, 0, 0, 0, 2, "  C: 2 directories made\n"},
      {2, 13, 15, 0, 0, 1, "  C: 2 files created, 13 replaced, 15 written, 1 directory made\n"},
      {0, 1, 1, 0, 0, 0, "  C: 1 file replaced, 1 written\n"},
  };
  for (const Case& c : cases) {
    pc::DriveActivity& a = m_->activity.drives[2];
    // All cases share one machine, so counts left from the case before would add to this line.
    a = pc::DriveActivity{};
    a.created = c.created;
    a.replaced = c.replaced;
    a.written = c.written;
    a.erased = c.erased;
    a.renamed = c.renamed;
    a.directories_made = c.directories_made;
    std::string text = runner::SummaryText(*m_, outcome_);
    std::string expected = "kalorix-pc: INSTALL.EXE ended with exit code 0\n" +
                           (c.line.empty() ? "  no file was created, written or erased\n" : c.line);
    EXPECT_EQ(text, expected);
  }
}

TEST_F(SummaryTest, TheJsonListsEachFileOnceWithItsChangesInOrder) {
  m_->activity.drives[2].replaced = 1;
  Note(pc::FileChange::kDirectoryMade, 2, "\\DIET");
  Note(pc::FileChange::kReplaced, 2, "\\DIET\\MEAL.DAT");
  Note(pc::FileChange::kCreated, 3, "\\MEAL.$$$");
  m_->activity.notes[m_->activity.note_count - 1].then_written = 1;  // by its own opening
  // Joins the entry opened by the earlier replaced note, though another file's note lies between.
  Note(pc::FileChange::kWritten, 2, "\\DIET\\MEAL.DAT");
  // A rename is two notes, the old name and then the new; each file's change names the other's
  // path.
  Note(pc::FileChange::kRenamedTo, 3, "\\MEAL.$$$");
  Note(pc::FileChange::kReplacedBy, 3, "\\MEAL.RES");
  Note(pc::FileChange::kErased, 2, "\\DIET\\MEAL.KPT");
  nlohmann::json s = nlohmann::json::parse(runner::SummaryJson(*m_, outcome_));
  EXPECT_EQ(s["drives"]["C:"]["replaced"], 1);
  EXPECT_EQ(s["drives"]["C:"]["created"], 0);
  EXPECT_EQ(s["files"], nlohmann::json::parse(R"([
      {"path": "C:\\DIET", "changes": ["directory made"]},
      {"path": "C:\\DIET\\MEAL.DAT", "changes": ["replaced", "written"]},
      {"path": "D:\\MEAL.$$$", "changes": ["created", "written", "renamed to D:\\MEAL.RES"]},
      {"path": "D:\\MEAL.RES", "changes": ["replaced by D:\\MEAL.$$$"]},
      {"path": "C:\\DIET\\MEAL.KPT", "changes": ["erased"]}])"));
  EXPECT_EQ(s["changes_not_listed"], 0);
  // The count may pass the number of notes kept; the 5 beyond kFileNotes are reported as not
  // listed.
  m_->activity.note_count = pc::kFileNotes + 5;
  EXPECT_EQ(nlohmann::json::parse(runner::SummaryJson(*m_, outcome_))["changes_not_listed"], 5);
}

}  // namespace
