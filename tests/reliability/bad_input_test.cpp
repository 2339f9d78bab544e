// Bad input from every side: damaged food databases, odd targets, odd distributions, a
// read-only target file, and every key at every prompt. Each ends with a clear outcome, and the
// user's own foods survive in the new database, in the untouched old one, or in MEAL.KPT.
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "install/kept_records.h"
#include "tests/install/install_fixture.h"
#include "tests/support/files.h"
#include "tests/support/key_names.h"

namespace install_test {
namespace {

using testing_support::ReadFile;

using testing_support::MachineRun;

void Put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Join(const std::vector<fooddb::FoodRecord>& records) {
  std::string out;
  for (const auto& r : records)
    out.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  return out;
}

std::vector<fooddb::FoodRecord> Split(const std::string& bytes) {
  std::vector<fooddb::FoodRecord> records;
  for (std::size_t at = 0; at + fooddb::kFoodRecordBytes <= bytes.size();
       at += fooddb::kFoodRecordBytes) {
    fooddb::FoodRecord r;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), fooddb::kFoodRecordBytes,
                r.bytes.begin());
    records.push_back(r);
  }
  return records;
}

// The records an installation must keep: whole ones, made by the user, not the sample food.
std::vector<fooddb::FoodRecord> UsersOwn(const std::string& database) {
  std::vector<fooddb::FoodRecord> kept;
  for (const auto& r : Split(database))
    if (install::IsKeptRecord(r)) kept.push_back(r);
  return kept;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Eleven overwrite questions answered Y, then a key for RESPACK.EXE's wait (left for the
// installer's last read) or for the outcome itself.
const char* const kReinstallKeys = "Enter y Enter  Y Y Y Y Y Y  Y Y Y Y Y  x x";

class BadInputTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    old_database_ = ReadFile(Diet() / "MEAL.DAT");
    outside_ = Snapshot();
  }
  // A new sample machine for the next case of a table.
  void Fresh() {
    fs::remove_all(root_ / "sm");
    SetUp();
  }

  // Every file of the machine outside C:\DIET and the new directories the test names.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "sm")) {
      std::string rel = fs::relative(e.path(), root_ / "sm").string();
      if (rel.rfind("hd/DIET", 0) == 0) continue;
      files[rel] = e.is_regular_file() ? ReadFile(e.path()) : std::string("<dir>");
    }
    return files;
  }

  // No user record is lost: the old database is as it was, or each of its user records is in
  // the new database or waits in MEAL.KPT for the next installation.
  ::testing::AssertionResult UsersFoodsAreSafe() const {
    std::string now = ReadFile(Diet() / "MEAL.DAT");
    if (now == old_database_) return ::testing::AssertionSuccess();
    auto in_database = Split(now);
    auto waiting = Split(ReadFile(Diet() / "MEAL.KPT"));
    for (const auto& r : UsersOwn(old_database_)) {
      auto same = [&](const fooddb::FoodRecord& x) { return fooddb::SameFoodExceptNumber(x, r); };
      if (std::none_of(in_database.begin(), in_database.end(), same) &&
          std::none_of(waiting.begin(), waiting.end(), same))
        return ::testing::AssertionFailure() << "lost: " << fooddb::FoodName(r);
    }
    return ::testing::AssertionSuccess();
  }

  // Files outside the target that changed, appeared or went (`allowed` may appear).
  std::vector<std::string> ChangedOutside(const std::vector<std::string>& allowed = {}) const {
    std::vector<std::string> changed;
    auto now = Snapshot();
    for (const auto& [name, bytes] : now) {
      const std::string& path = name;  // a lambda may not capture a structured binding
      bool may = std::any_of(allowed.begin(), allowed.end(),
                             [&](const std::string& a) { return path.rfind(a, 0) == 0; });
      auto was = outside_.find(name);
      if (!may && (was == outside_.end() || was->second != bytes)) changed.push_back(name);
    }
    for (const auto& [name, bytes] : outside_)
      if (!now.count(name)) changed.push_back(name + " (gone)");
    return changed;
  }

  // Runs with a snapshot at every key read, typed ahead or not, so the outcome shows.
  MachineRun Run(const std::string& keys, MachineSetup setup = {}) {
    setup.options.push_back("--snapshot-typed-ahead");
    return InstallTest::Run(keys, setup);
  }

  // The outcome the installer showed last, or "" when it ended without one.
  static std::string Outcome(const MachineRun& run) {
    std::string outcome;
    for (const auto& screen : run.Screens()) {
      if (screen["program"] != "INSTALL.EXE") continue;
      std::string row = Row(screen, 10);
      if (row.find("Installation is complete.") != std::string::npos) outcome = "complete";
      if (row.find("Installation is incomplete.") != std::string::npos) outcome = "incomplete";
    }
    return outcome;
  }

  std::string old_database_;
  std::map<std::string, std::string> outside_;
};

// ---------------------------------------------------------------------------------------------
// The old database in the target.

struct DatabaseCase {
  const char* what;
  std::string (*make)();
};

std::string OddLength() {
  return Join({Record("mine 1", 1, 0), Record("theirs", 0, 1), Record("mine 2", 1, 2, 3)}) +
         std::string(50, 'p');
}
std::string Empty() { return ""; }
// More records than a 16-bit number counts, with the user's own on both sides of 65,536.
std::string Huge() {
  std::vector<fooddb::FoodRecord> records(65540, Record("package food", 0, 0));
  for (std::size_t i = 0; i < records.size(); ++i)
    fooddb::SetRecordNumber(records[i], static_cast<std::uint16_t>(i));
  records[7] = Record("mine early", 1, 7);
  records[65536] = Record("mine late", 1, 0, 2);
  records[65539] = Record("mine last", 1, 3, 3);
  return Join(records);
}
// Name lengths past the name field, one of them 255.
std::string LongNames() {
  fooddb::FoodRecord a = Record("x", 1, 0);
  a.bytes[0] = 102;
  fooddb::FoodRecord b = Record("y", 1, 1, 2);
  b.bytes[0] = 255;
  fooddb::FoodRecord c = Record("whale blubber", 1, 2);
  return Join({a, b, c});
}
std::string Random() { return RandomBytes(116 * 300 + 77, 8); }

const DatabaseCase kDatabases[] = {
    {"odd_length", OddLength}, {"empty", Empty},         {"over_65536_records", Huge},
    {"long_names", LongNames}, {"random_bytes", Random},
};

TEST_F(BadInputTest, ADamagedOldDatabaseGivesUpItsWholeUserRecordsAndNothingElse) {
  const std::string fresh = ReadFile(Dist() / "MEAL.DAT");
  for (const DatabaseCase& c : kDatabases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Put(Diet() / "MEAL.DAT", c.make());
    old_database_ = ReadFile(Diet() / "MEAL.DAT");
    auto kept = UsersOwn(old_database_);
    MachineRun run = Run(kReinstallKeys);
    ASSERT_EQ(run.status, 0) << Dump(run);
    EXPECT_EQ(Outcome(run), "complete") << Dump(run);
    // The fresh database, then the user's records in their old order, numbered by place.
    std::string expected = fresh;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      fooddb::FoodRecord r = kept[k];
      fooddb::SetRecordNumber(r, static_cast<std::uint16_t>(fresh.size() / 116 + k));
      expected += Join({r});
    }
    EXPECT_EQ(ReadFile(Diet() / "MEAL.DAT"), expected);
    EXPECT_EQ(ReadFile(Diet() / "MEAL.RES").size(), expected.size() / 116 * 3);
    EXPECT_FALSE(fs::exists(Diet() / "MEAL.KPT"));
    std::string summary = kept.empty()
                              ? " No user-created records were found"
                              : " " + std::to_string(kept.size()) + " user-created records saved";
    EXPECT_TRUE(AnyScreenWith(run, summary)) << Dump(run);
    EXPECT_TRUE(ChangedOutside().empty());
  }
}

// The distribution's database, which RESPACK.EXE then reads with the user's records added.
TEST_F(BadInputTest, ADamagedDistributionDatabaseIsInstalledAsItIsAndTheUsersRecordsFollowIt) {
  auto kept = UsersOwn(old_database_);
  ASSERT_EQ(kept.size(), 3u);
  for (const DatabaseCase& c : kDatabases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Put(Dist() / "MEAL.DAT", c.make());
    outside_ = Snapshot();
    const std::string shipped = ReadFile(Dist() / "MEAL.DAT");
    MachineRun run = Run(kReinstallKeys);
    ASSERT_EQ(run.status, 0) << Dump(run);
    EXPECT_EQ(Outcome(run), "complete") << Dump(run);
    // A partial last record is covered by the first record added.
    std::size_t whole = shipped.size() / 116;
    std::string expected = shipped.substr(0, whole * 116);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      fooddb::FoodRecord r = kept[k];
      fooddb::SetRecordNumber(r, static_cast<std::uint16_t>(whole + k));
      expected += Join({r});
    }
    std::string now = ReadFile(Diet() / "MEAL.DAT");
    EXPECT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected);
    std::string entries;
    for (const auto& r : Split(now)) {
      auto e = fooddb::EncodeEntry(fooddb::EntryFor(r));
      entries.append(e.begin(), e.end());
    }
    EXPECT_TRUE(ReadFile(Diet() / "MEAL.RES") == entries);
    EXPECT_TRUE(ChangedOutside().empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Targets.

struct TargetCase {
  const char* what;
  std::string keys;
  const char* outcome;    // "complete", "incomplete" or "" (the run ends without one)
  const char* installed;  // the host directory under hd/ that gets the package, or ""
  const char* shown;      // a text some screen shows, or ""
};

const std::string kLongField = std::string(252, 'A');

const TargetCase kTargets[] = {
    // The hard-disk field holds 45 characters.
    {"255_characters_at_the_hard_disk_field", "Enter y \"c:\\" + kLongField + "\" Enter Enter",
     "complete", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
    // A floppy target that does not end in a drive or a backslash is no answer: the run ends.
    {"255_characters_at_the_floppy_field", "Enter n \"b:\\" + kLongField + "\" Enter Enter", "", "",
     ""},
    // A directory name past what the drive takes is refused, whatever it ends with.
    {"255_characters_at_the_floppy_field_ending_in_a_backslash",
     "Enter n \"b:\\" + std::string(251, 'A') + "\\\" Enter Esc", "", "", "Invalid path name"},
    {"characters_outside_the_field_set", "Enter y \"c:\\#n$e*w<>?@]^_`{|}~\" Enter", "complete",
     "NEW", ""},
    {"dot_dot_below_the_root_stays_on_the_drive", "Enter y \"c:\\..\\..\\up\" Enter", "complete",
     "UP", ""},
    {"dot_dot_inside_the_drive", "Enter y \"c:\\diet\\..\\new\" Enter", "complete", "NEW", ""},
    {"a_file_instead_of_a_directory", "Enter y \"c:\\diet\\meal.dat\" Enter Esc", "", "",
     "Unable to create directory C:\\DIET\\MEAL.DAT"},
    {"a_drive_that_does_not_exist", "Enter y \"q:\\diet\" Enter Enter Esc", "", "",
     "Invalid path name"},
};

TEST_F(BadInputTest, OddTargetsAreInstalledIntoOrRefusedClearly) {
  for (const TargetCase& c : kTargets) {
    SCOPED_TRACE(c.what);
    Fresh();
    MachineRun run = Run(c.keys + " Y Y Y Y Y Y Y Y Y Y Y Y x");
    ASSERT_EQ(run.status, 0) << Dump(run);
    EXPECT_EQ(Outcome(run), c.outcome) << Dump(run);
    std::vector<std::string> allowed;
    if (*c.installed) {
      fs::path where = HardDisk() / c.installed;
      allowed.push_back(fs::relative(where, root_ / "sm").string());
      for (const char* name : {"NUTRIX3.EXE", "MEAL.DAT", "GUIDES3.DOC"})
        EXPECT_EQ(ReadFile(where / name), ReadFile(Dist() / name)) << name;
    }
    if (*c.shown) {
      EXPECT_TRUE(AnyScreenWith(run, c.shown)) << Dump(run);
    }
    EXPECT_EQ(ChangedOutside(allowed), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(Diet() / "MEAL.DAT"), old_database_);
  }
}

// An empty floppy drive: the installer asks for a disk until one is in or the user leaves.
TEST_F(BadInputTest, AFloppyDriveWithNoDiskAsksForOne) {
  struct Case {
    const char* keys;
    const char* outcome;
  };
  for (Case c : {Case{"Enter n Enter Enter Enter Esc x", "incomplete"},
                 Case{"Enter n Enter Enter {disk B 1} Enter Y x", "complete"}}) {
    SCOPED_TRACE(c.keys);
    Fresh();
    fs::create_directory(root_ / "blank");
    std::vector<std::string> args = {
        "--drive",        "A=" + Dist().string() + ":1.44M",
        "--drive",        "B=-," + (root_ / "blank").string() + ":1.44M",
        "--drive",        "C=" + HardDisk().string(),
        "--cd",           "A:\\",
        "A:\\INSTALL.EXE"};
    // The disk list starts with the empty slot; {disk B 1} is that slot, so the real one is 2.
    // The drive was empty when the plan measured it, so NUTRIX.HLP is asked for again (Y).
    std::string keys = c.keys;
    if (auto at = keys.find("{disk B 1}"); at != std::string::npos)
      keys.replace(at, 10, "{disk B 2}");
    MachineRun run = testing_support::RunMachine(args, keys);
    ASSERT_EQ(run.status, 0) << Dump(run);
    EXPECT_TRUE(AnyScreenWith(run, " Insert a prepared disk in B:\\ and press <ENTER>"))
        << Dump(run);
    EXPECT_EQ(Outcome(run), c.outcome) << Dump(run);
    EXPECT_EQ(fs::exists(root_ / "blank" / "GUIDES3.DOC"), std::string(c.outcome) == "complete");
  }
}

// ---------------------------------------------------------------------------------------------
// The distribution.

TEST_F(BadInputTest, DistributionFilesThatAreNoFilesAreSkippedAndLeaveTheInstallationIncomplete) {
  struct Case {
    const char* what;
    const char* file;
    void (*spoil)(const fs::path&);
    const char* keys;
    const char* outcome;
    bool installed;  // the target holds a copy equal to the distribution's
    const char* shown;
  };
  const Case cases[] = {
      {"a directory", "MEAL.AUX",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "Enter y Enter Y Y Y Esc Y Y Y Y Y Y Y Y x x", "incomplete", false,
       " Insert the disk containing MEAL.AUX"},
      {"a fifo", "NOTICE.DOC",
       [](const fs::path& p) {
         fs::remove(p);
         mkfifo(p.c_str(), 0644);
       },
       "Enter y Enter Y Y Y Y Y Esc Y Y Y Y Y Y x x", "incomplete", false,
       " Insert the disk containing NOTICE.DOC"},
      {"zero length", "ORDERING.FRM", [](const fs::path& p) { Put(p, ""); },
       "Enter y Enter Y Y Y Y Y Y Y Y Y Y Y x x", "complete", true,
       "Copying C:\\DIET\\ORDERING.FRM"},
      // The database itself no file: no distribution, and the old installation as it was.
      {"the database a fifo", "MEAL.DAT",
       [](const fs::path& p) {
         fs::remove(p);
         mkfifo(p.c_str(), 0644);
       },
       "Enter y Enter x", "incomplete", false, " Missing files. INSTALL is aborted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.spoil(Dist() / c.file);
    outside_ = Snapshot();
    MachineRun run = Run(c.keys);
    ASSERT_EQ(run.status, 0) << Dump(run);
    EXPECT_TRUE(AnyScreenWith(run, c.shown)) << Dump(run);
    EXPECT_EQ(Outcome(run), c.outcome) << Dump(run);
    if (c.installed) {
      EXPECT_EQ(ReadFile(Diet() / c.file), ReadFile(Dist() / c.file));
    }
    EXPECT_TRUE(fs::exists(Diet() / "GUIDES3.DOC"));
    EXPECT_TRUE(UsersFoodsAreSafe());
    EXPECT_FALSE(fs::exists(Diet() / "MEAL.KPT"));
    EXPECT_EQ(ChangedOutside(), std::vector<std::string>{});
  }
}

// A read fault in the middle of a copy: the cut-off copy goes, the user is asked whether to go
// on, and the installation is incomplete.
TEST_F(BadInputTest, ADistributionFileThatFailsToReadIsNotLeftHalfCopied) {
  // The reads of the first copy on an unlimited drive go through the kernel, so fail a read of
  // the copy on a drive with a free-space budget, where every piece is read in turn.
  fs::remove_all(Diet());
  std::vector<std::string> args = {"--fail",         "read:2",
                                   "--drive",        "A=" + Dist().string() + ":1.44M",
                                   "--drive",        "C=" + HardDisk().string() + ":free=50000000",
                                   "--cd",           "A:\\",
                                   "A:\\INSTALL.EXE"};
  MachineRun run = testing_support::RunMachine(args, "Enter y Enter Y Y Y Y Y Y Y Y Y Y Y Y x");
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_TRUE(AnyScreenWith(run, "Disk copy error. Continue?  Y/N")) << Dump(run);
  EXPECT_EQ(Outcome(run), "incomplete") << Dump(run);
  for (const auto& e : fs::directory_iterator(Diet())) {
    EXPECT_EQ(ReadFile(e.path()), ReadFile(Dist() / e.path().filename())) << e.path().filename();
  }
}

// ---------------------------------------------------------------------------------------------
// A read-only file in the target, answered Y at the overwrite question.

TEST_F(BadInputTest, AReadOnlyTargetFileIsKeptAndTheInstallationIsIncomplete) {
  fs::permissions(Diet() / "NUTRIX.HLP",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const std::string old_help = ReadFile(Diet() / "NUTRIX.HLP");
  // Y at its question, Y to go on after the copy error, Y for the rest.
  MachineRun run = Run("Enter y Enter Y Y Y Y Y Y Y Y Y Y Y Y x x");
  ASSERT_EQ(run.status, 0) << Dump(run);
  EXPECT_TRUE(AnyScreenWith(run, "C:\\DIET\\NUTRIX.HLP exists. Overwrite it?  Y/N Y"));
  EXPECT_TRUE(AnyScreenWith(run, "Disk copy error. Continue?  Y/N")) << Dump(run);
  EXPECT_EQ(ReadFile(Diet() / "NUTRIX.HLP"), old_help);
  EXPECT_EQ(ReadFile(Diet() / "GUIDES3.DOC"), ReadFile(Dist() / "GUIDES3.DOC"));
  EXPECT_EQ(Outcome(run), "incomplete") << Dump(run);
  EXPECT_EQ(Split(ReadFile(Diet() / "MEAL.DAT")).size(),
            Split(ReadFile(Dist() / "MEAL.DAT")).size() + 3);
  EXPECT_TRUE(UsersFoodsAreSafe());
}

// ---------------------------------------------------------------------------------------------
// Every key at every prompt.

// Every key the key file names, and a few characters.
std::vector<std::string> AllKeys() {
  std::vector<std::string> keys = testing_support::EveryKeyName();
  for (const char* ch : {"y", "N", "a", "\\", ":", "\"#\"", "~", "0"}) keys.push_back(ch);
  return keys;
}

struct Prompt {
  const char* name;
  const char* before;  // the keys that reach the prompt
  void (*prepare)(const fs::path& sm);
  const char* shows;  // a text of the prompt, so that the run is known to reach it
  const char* floppy = "360K";
};

void PrintTo(const Prompt& p, std::ostream* os) { *os << p.name; }

void Nothing(const fs::path&) {}

const Prompt kPrompts[] = {
    {"source_field", "", Nothing, " NOW are:"},
    {"hard_drive_question", "Enter", Nothing, "Are you installing on a hard drive?"},
    {"hard_disk_target_field", "Enter y", Nothing, " Example: c:\\diet"},
    {"floppy_target_field", "Enter n", Nothing, " of Drive B:. Or, press <ESC> to exit."},
    {"no_second_floppy_notice", "Enter n", Nothing, "Press any key to quit INSTALL", ""},
    {"unable_to_create_question", "Enter y \"q:\\x\" Enter", Nothing,
     "Unable to create directory Q:\\X"},
    {"overwrite_question", "Enter y Enter", Nothing, "C:\\DIET\\NUTRIX3.EXE exists. Overwrite it?"},
    {"disk_prompt_before_the_database", "Enter y Enter Y Y Y",
     [](const fs::path& sm) { fs::remove(sm / "dist" / "MEAL.AUX"); },
     " Insert the disk containing MEAL.AUX"},
    {"disk_prompt_after_the_database", "Enter y Enter Y Y Y Y Y Y Y Y Y Y",
     [](const fs::path& sm) { fs::remove(sm / "dist" / "GUIDES3.DOC"); },
     " Insert the disk containing GUIDES3.DOC"},
    {"copy_error_question", "Enter y Enter Y Y",
     [](const fs::path& sm) { chmod((sm / "hd" / "DIET" / "NUTRIX.HLP").c_str(), 0444); },
     "Disk copy error. Continue?"},
    {"disk_file_error_notice", "Enter y Enter",
     [](const fs::path& sm) { chmod((sm / "hd" / "DIET" / "MEAL.DAT").c_str(), 0444); },
     " Error in disk file "},
    {"missing_files_notice", "Enter y Enter",
     [](const fs::path& sm) { fs::remove(sm / "dist" / "NUTRIX.HLP"); },
     " Missing files. INSTALL is aborted"},
    {"prepared_disk_prompt", "Enter n Enter",
     [](const fs::path& sm) {
       fs::remove(sm / "floppy1" / "NUTRIX3.EXE");
       Put(sm / "floppy1" / "FILLER", std::string(300000, 'f'));
     },
     " Insert a prepared disk in B:\\"},
    {"respack_wait_and_outcome", "Enter y Enter Y Y Y Y Y Y Y Y Y Y Y", Nothing,
     "Done. Press a key"},
};

class EveryKeyTest : public BadInputTest, public ::testing::WithParamInterface<Prompt> {};

TEST_P(EveryKeyTest, EndsNormallyAndKeepsTheUsersFoods) {
  const Prompt& p = GetParam();
  for (const std::string& key : AllKeys()) {
    SCOPED_TRACE(key);
    Fresh();
    p.prepare(root_ / "sm");
    old_database_ = ReadFile(Diet() / "MEAL.DAT");
    outside_ = Snapshot();
    MachineSetup setup;
    setup.floppy_format = p.floppy;
    // After the key: Y for a question, Esc for anything else; far more than any road asks.
    std::string tail;
    for (int i = 0; i < 30; ++i) tail += " Y Esc";
    MachineRun run = Run(std::string(p.before) + " " + key + tail, setup);
    // The support fails a run in which any program crashed.
    EXPECT_TRUE(run.status == 0 || run.status == 124) << Dump(run);
    EXPECT_TRUE(AnyScreenWith(run, p.shows)) << Dump(run);
    auto exits = run.Events("exit");
    ASSERT_FALSE(exits.empty()) << Dump(run);
    EXPECT_EQ(exits.back()["program"], "INSTALL.EXE");
    EXPECT_EQ(exits.back()["code"], 0);
    EXPECT_TRUE(UsersFoodsAreSafe()) << Dump(run);
    // Only the target and the floppies an installation may write to change.
    EXPECT_EQ(ChangedOutside({"floppy", "hd/Q"}), std::vector<std::string>{});
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(AtEachPrompt, EveryKeyTest, ::testing::ValuesIn(kPrompts),
                         [](const ::testing::TestParamInfo<Prompt>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace install_test
