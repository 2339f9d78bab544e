// Whole installations from the sample archive distribution on the headless machine: onto a
// hard disk, over an earlier installation, onto 360K and 1.44M floppies, with archives that
// fail or are missing and with too little room.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/package_files.h"
#include "tests/support/run_machine.h"

namespace {

using testing_support::ReadFile;

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::MachineRun;
using testing_support::RunMachine;
using testing_support::SnapshotText;
using testing_support::TempDir;

using install::kPackageFiles;

bool ScreenShows(const nlohmann::json& screen, const std::string& text) {
  for (const auto& row : screen["text"])
    if (row.get<std::string>().find(text) != std::string::npos) return true;
  return false;
}

// The food names of a MEAL.DAT, record by record (length byte, then the name).
std::vector<std::string> FoodNames(const fs::path& path) {
  std::string bytes = ReadFile(path);
  std::vector<std::string> names;
  for (std::size_t at = 0; at + 116 <= bytes.size(); at += 116)
    names.push_back(bytes.substr(at + 1, static_cast<std::uint8_t>(bytes[at])));
  return names;
}

class ArchiveInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample machine, made from the build's distribution programs.
    std::string command = BinPath("kalorix-sample") + " " + sample_.string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The distribution on D:, beside an empty floppy drive A:.
  MachineRun Install(const std::vector<std::string>& drives, const std::string& keys) {
    std::vector<std::string> args = {"--drive", "A=-:1.44M", "--drive",
                                     "D=" + (sample_ / "archive").string()};
    for (const std::string& d : drives) {
      args.push_back("--drive");
      args.push_back(d);
    }
    args.insert(args.end(), {"--cd", "D:\\", "D:\\INSTALL.EXE"});
    return RunMachine(args, keys);
  }

  static std::vector<std::string> RunPrograms(const MachineRun& run) {
    std::vector<std::string> names;
    for (const auto& e : run.Events("run")) names.push_back(e["program"].get<std::string>());
    return names;
  }

  // The snapshot taken when `program` ended.
  static nlohmann::json ScreenAtEnd(const MachineRun& run, const std::string& program) {
    nlohmann::json last;
    for (const auto& e : run.transcript) {
      if (e.value("event", "") == "screen") last = e;
      if (e.value("event", "") == "exit" && e["program"] == program) return last;
    }
    return last;
  }

  // The outcome, as the status window's first line shows it at the driver's last key.
  static const std::string& FinalText(const MachineRun& run, std::string* out) {
    out->clear();
    for (const auto& s : run.Screens()) {
      std::string line = SnapshotText(s, 10, 10, 70);
      if (line.rfind("Installation is ", 0) == 0) *out = line;
    }
    return *out;
  }

  // The package's files as the plain distribution has them (but for a database that had
  // records added back).
  void ExpectPackageIn(const fs::path& dir, bool records_added = false) {
    for (std::string_view package_file : kPackageFiles) {
      std::string name(package_file);
      ASSERT_TRUE(fs::exists(dir / name)) << name;
      if (records_added && (name == "MEAL.DAT" || name == "MEAL.RES")) continue;
      EXPECT_TRUE(ReadFile(dir / name) == ReadFile(sample_ / "dist" / name)) << name;
    }
  }

  TempDir tmp_;
  fs::path sample_ = tmp_.File("sample");
};

TEST_F(ArchiveInstall, OntoAnEmptyHardDisk) {
  TempDir c;
  auto run = Install({"C=" + c.Path()}, "Enter Y Enter Enter");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  fs::path diet = fs::path(c.Path()) / "DIET";
  ExpectPackageIn(diet);
  EXPECT_EQ(ReadFile(diet / "PREPARE.DOC"), ReadFile(sample_ / "archive" / "PREPARE.DOC"));
  // Members keep the distribution's date.
  EXPECT_EQ(fs::last_write_time(diet / "MEAL.DAT"),
            fs::last_write_time(sample_ / "archive" / "NOTICE.DOC"));
  // Started by bare name from the current directory, the target as their parameter text.
  auto runs = run.Events("run");
  ASSERT_EQ(RunPrograms(run),
            (std::vector<std::string>{"KLXMAIN.EXE", "KLXHLP.EXE", "KLXUTIL.EXE", "KLXMAN.EXE"}));
  for (const auto& r : runs) {
    EXPECT_EQ(r["params"], "C:\\DIET\\");
    EXPECT_EQ(r["dir"], "D:\\");
    EXPECT_EQ(r["exit_code"], 0);
  }
  // The database archive's five lines have scrolled inside the status window: MEAL.DAT's
  // line is gone, the frame around the window is whole.
  auto screen = ScreenAtEnd(run, "KLXUTIL.EXE");
  EXPECT_EQ(SnapshotText(screen, 10, 10, 70), "  Extracting MEAL.RES" + std::string(40, ' '));
  EXPECT_EQ(SnapshotText(screen, 13, 10, 33), "  Extracting RESPACK.EXE");
  EXPECT_EQ(SnapshotText(screen, 14, 10, 70), std::string(61, ' '));
  EXPECT_FALSE(ScreenShows(screen, "MEAL.DAT"));
  for (int row = 10; row <= 14; ++row) {
    EXPECT_EQ(SnapshotText(screen, row, 8, 9), "\u2551 ") << row;
    EXPECT_EQ(SnapshotText(screen, row, 71, 72), " \u2551") << row;
  }
  EXPECT_EQ(SnapshotText(screen, 9, 8, 10), "\u2554\u2550\u2550");
  EXPECT_EQ(SnapshotText(screen, 15, 8, 10), "\u255a\u2550\u2550");
  std::string text;
  EXPECT_EQ(FinalText(run, &text).substr(0, 40), "Installation is complete. Press any key ");
  EXPECT_TRUE(run.Events("tone").empty()) << "the archives' output makes no sound";
}

TEST_F(ArchiveInstall, OverAnEarlierInstallationTheUsersRecordsAreKept) {
  fs::path hd = tmp_.File("hd");
  fs::copy(sample_ / "hd", hd, fs::copy_options::recursive);
  // NOTICE.DOC is there already: overwrite it.
  auto run = Install({"C=" + hd.string()}, "Enter Y Enter Enter Y Enter Enter");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  fs::path diet = hd / "DIET";
  auto names = FoodNames(diet / "MEAL.DAT");
  auto package = FoodNames(sample_ / "dist" / "MEAL.DAT");
  ASSERT_EQ(names.size(), package.size() + 3);  // appended once, whale blubber passed over
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"grandma's apple pie", "lentil soup, my recipe",
                                      "protein shake, homemade"}));
  auto programs = RunPrograms(run);
  ASSERT_EQ(programs.size(), 6u);
  EXPECT_EQ(programs[4], "RESPACK.EXE");
  EXPECT_EQ(programs[5], "LOOKUP.EXE");
  EXPECT_TRUE(fs::exists(diet / "MEAL.LKP"));

  // RESPACK.EXE's closing wait leaves its key unread; the installer's outcome waits for a
  // fresh one, so it is the last screen a key was waited for and "Done" the one before.
  std::vector<nlohmann::json> waits;
  for (const auto& screen : run.Screens()) {
    if (screen["why"] != "exit") waits.push_back(screen);
  }
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[waits.size() - 2]["program"], "RESPACK.EXE");
  EXPECT_TRUE(ScreenShows(waits[waits.size() - 2], "Done. Press a key"));
  EXPECT_EQ(waits.back()["program"], "INSTALL.EXE");
  std::string text;
  EXPECT_EQ(FinalText(run, &text).substr(0, 39), "Installation is complete. Press any key");

  // The plain form gives the same database from the same earlier installation.
  fs::path hd2 = tmp_.File("hd2");
  fs::copy(sample_ / "hd", hd2, fs::copy_options::recursive);
  std::vector<std::string> args = {"--drive",        "A=" + (sample_ / "dist").string(),
                                   "--drive",        "C=" + hd2.string(),
                                   "--cd",           "A:\\",
                                   "A:\\INSTALL.EXE"};
  std::string keys = "Enter Y Enter";
  for (int i = 0; i < 11; ++i) keys += " Y";  // every file but MEAL.DAT is asked about
  auto plain = RunMachine(args, keys + " Enter Enter");
  ASSERT_EQ(plain.status, 0) << plain.stderr_text;
  EXPECT_TRUE(ReadFile(hd2 / "DIET" / "MEAL.DAT") == ReadFile(diet / "MEAL.DAT"));
}

TEST_F(ArchiveInstall, FailedAndMissingArchivesLeaveItIncomplete) {
  struct Case {
    const char* archive;
    bool remove;            // missing, or damaged
    const char* lost_file;  // what it would have unpacked
  };
  for (Case k :
       {Case{"KLXHLP.EXE", false, "NUTRIX.HLP"}, Case{"KLXMAN.EXE", true, "GUIDES3.DOC"}}) {
    SCOPED_TRACE(k.archive);
    fs::path archive = sample_ / "archive" / k.archive;
    std::string saved = ReadFile(archive);
    if (k.remove) {
      fs::remove(archive);
    } else {
      fs::resize_file(archive, saved.size() - 4);  // its directory can no longer be found
    }
    TempDir c;
    auto run = Install({"C=" + c.Path()}, "Enter Y Enter Enter");
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    fs::path diet = fs::path(c.Path()) / "DIET";
    EXPECT_FALSE(fs::exists(diet / k.lost_file));
    // The plan goes on with the other archives.
    EXPECT_EQ(RunPrograms(run).size(), 4u);
    for (const char* name : {"NUTRIX3.EXE", "MEAL.DAT", "RESPACK.EXE"})
      EXPECT_TRUE(fs::exists(diet / name)) << name;
    for (const auto& r : run.Events("run")) {
      if (r["program"] == k.archive) {
        EXPECT_EQ(r["error"], k.remove ? 2 : 0);
        EXPECT_EQ(r["exit_code"], k.remove ? 0 : 2);
      }
    }
    std::string text;
    EXPECT_EQ(FinalText(run, &text).substr(0, 28), "Installation is incomplete. ");
    std::ofstream(archive, std::ios::binary) << saved;
    fs::permissions(archive, fs::perms::owner_exec, fs::perm_options::add);
  }
}

// The floppy road: any archive that fails or cannot be started, the help file's second run on
// small disks included, leaves the installation incomplete while the others still run.
TEST_F(ArchiveInstall, OnFloppiesAFailedOrUnstartableArchiveLeavesItIncomplete) {
  struct Case {
    const char* what;
    const char* format;
    const char* archive;  // damaged, or removed when `remove`
    bool remove;
    const char* fault;  // --fail setting instead, or ""
    std::size_t runs;
  };
  const std::string small_keys = "Enter N Enter {disk B 2} Enter {disk B 3} Enter Enter";
  const Case cases[] = {
      {"main archive damaged", "1.44M", "KLXMAIN.EXE", false, "", 4},
      {"main archive cannot start", "360K", "", false, "run:1", 5},
      {"help archive damaged", "1.44M", "KLXHLP.EXE", false, "", 4},
      {"database archive damaged", "1.44M", "KLXUTIL.EXE", false, "", 4},
      {"database archive damaged, small disks", "360K", "KLXUTIL.EXE", false, "", 5},
      {"manual archive missing", "1.44M", "KLXMAN.EXE", true, "", 4},
      {"database archive cannot start", "1.44M", "", false, "run:3", 4},
      {"second help run cannot start", "360K", "", false, "run:4", 5},
      {"manual archive cannot start", "360K", "", false, "run:5", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path archive = sample_ / "archive" / (*c.archive != '\0' ? c.archive : "none");
    std::string saved = ReadFile(archive);
    if (*c.archive != '\0') {
      if (c.remove) {
        fs::remove(archive);
      } else {
        fs::resize_file(archive, saved.size() - 4);  // its directory can no longer be found
      }
    }
    TempDir floppies;
    std::string list;
    int disks = std::string(c.format) == "360K" ? 3 : 1;
    for (int d = 1; d <= disks; ++d) {
      fs::create_directories(floppies.File(std::to_string(d)));
      list += (d > 1 ? "," : "") + floppies.File(std::to_string(d));
    }
    std::vector<std::string> drives = {"B=" + list + ":" + c.format};
    std::vector<std::string> args = {"--drive", "A=-:1.44M", "--drive",
                                     "D=" + (sample_ / "archive").string()};
    for (const std::string& d : drives) args.insert(args.end(), {"--drive", d});
    if (*c.fault != '\0') args.insert(args.end(), {"--fail", c.fault});
    args.insert(args.end(), {"--cd", "D:\\", "D:\\INSTALL.EXE"});
    auto run = RunMachine(args, disks == 3 ? small_keys : "Enter N Enter Enter");
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(RunPrograms(run).size(), c.runs);
    bool failed = false;
    for (const auto& r : run.Events("run"))
      failed = failed || r["error"] != 0 || r["exit_code"] != 0;
    EXPECT_TRUE(failed);
    std::string text;
    EXPECT_EQ(FinalText(run, &text).substr(0, 28), "Installation is incomplete. ");
    if (*c.archive != '\0') {
      std::ofstream(archive, std::ios::binary) << saved;
      fs::permissions(archive, fs::perms::owner_exec, fs::perm_options::add);
    }
  }
}

// The archives in the current directory but not in the source typed at the first prompt: the
// user is asked for the correct disk until the source holds them (Enter) or gives up (Esc).
TEST_F(ArchiveInstall, ASourceWithoutTheArchivesAsksForTheCorrectDisk) {
  const std::string line2 = " B:\\ does not contain the correct files ";
  const std::string line3 = " Insert the correct disk and press <ENTER> to continue ";
  TempDir b;
  fs::create_directories(b.File("1"));
  fs::copy(sample_ / "archive", b.File("2"), fs::copy_options::recursive);
  struct Case {
    const char* what;
    const char* keys;
    int prompts;
    bool installed;
  };
  const Case cases[] = {
      // Enter with the wrong disk still there asks again; Esc gives up.
      {"Esc", "\"b:\" Enter Y Enter  Enter Esc  x", 2, false},
      {"Enter", "\"b:\" Enter Y Enter  {disk B 2} Enter  Enter", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir hd;
    auto run =
        Install({"B=" + b.File("1") + "," + b.File("2") + ":1.44M", "C=" + hd.Path()}, c.keys);
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    std::vector<nlohmann::json> prompts;
    for (const auto& s : run.Screens()) {
      if (SnapshotText(s, 7, 8, 7 + static_cast<int>(line2.size())) == line2) prompts.push_back(s);
    }
    ASSERT_EQ(prompts.size(), static_cast<std::size_t>(c.prompts));
    for (const auto& p : prompts) {
      EXPECT_EQ(p["program"], "INSTALL.EXE");
      EXPECT_EQ(p["why"], "key");
      EXPECT_EQ(SnapshotText(p, 8, 8, 7 + static_cast<int>(line3.size())), line3);
      EXPECT_EQ(p["cursor_visible"], false) << p.dump();
    }
    std::string text;
    if (c.installed) {
      EXPECT_EQ(RunPrograms(run).size(), 4u);
      ExpectPackageIn(fs::path(hd.Path()) / "DIET");
      EXPECT_EQ(FinalText(run, &text).substr(0, 26), "Installation is complete. ");
    } else {
      EXPECT_TRUE(RunPrograms(run).empty());
      EXPECT_FALSE(fs::exists(fs::path(hd.Path()) / "DIET" / "NOTICE.DOC"));
      EXPECT_EQ(FinalText(run, &text).substr(0, 28), "Installation is incomplete. ");
    }
  }
}

TEST_F(ArchiveInstall, ASkippedDocumentKeepsItIncomplete) {
  fs::remove(sample_ / "archive" / "PREPARE.DOC");
  TempDir c;
  // Esc at the disk prompt for the missing document.
  auto run = Install({"C=" + c.Path()}, "Enter Y Enter Esc Enter");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_EQ(RunPrograms(run).size(), 4u);
  EXPECT_TRUE(fs::exists(fs::path(c.Path()) / "DIET" / "GUIDES3.DOC"));
  std::string text;
  EXPECT_EQ(FinalText(run, &text).substr(0, 28), "Installation is incomplete. ");
}

TEST_F(ArchiveInstall, TooLittleRoomWithoutAnEarlierInstallationStopsBeforeCopying) {
  TempDir c;
  auto run = Install({"C=" + c.Path() + ":free=730000"}, "Enter Y Enter x");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_TRUE(RunPrograms(run).empty());
  EXPECT_FALSE(fs::exists(fs::path(c.Path()) / "DIET" / "NOTICE.DOC"));
  bool notice = false;
  for (const auto& s : run.Screens())
    notice = notice || ScreenShows(s, " Insufficient disk space to proceed with installation");
  EXPECT_TRUE(notice);
}

TEST_F(ArchiveInstall, TooLittleRoomOverAnEarlierInstallationProceeds) {
  fs::path hd = tmp_.File("hd");
  fs::copy(sample_ / "hd", hd, fs::copy_options::recursive);
  auto run = Install({"C=" + hd.string() + ":free=250000"}, "Enter Y Enter Enter Y Enter Enter");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  ExpectPackageIn(hd / "DIET", true);
  EXPECT_EQ(FoodNames(hd / "DIET" / "MEAL.DAT").size(),
            FoodNames(sample_ / "dist" / "MEAL.DAT").size() + 3);
  // RESPACK.EXE ran last (whether it found room for its file depends on the size of the
  // build's programs); the installer's outcome waited for a key of its own after it.
  std::vector<nlohmann::json> waits;
  for (const auto& screen : run.Screens()) {
    if (screen["why"] != "exit") waits.push_back(screen);
  }
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[waits.size() - 2]["program"], "RESPACK.EXE");
  EXPECT_EQ(waits.back()["program"], "INSTALL.EXE");
}

TEST_F(ArchiveInstall, OntoThree360KFloppies) {
  std::vector<fs::path> disks;
  std::string list;
  for (const char* d : {"f1", "f2", "f3"}) {
    disks.push_back(tmp_.File(d));
    fs::create_directories(disks.back());
    list += (list.empty() ? "" : ",") + disks.back().string();
  }
  auto run =
      Install({"B=" + list + ":360K"}, "Enter N Enter {disk B 2} Enter {disk B 3} Enter Enter");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  // The archives are started from the source directory, the help file's twice.
  auto runs = run.Events("run");
  std::vector<std::string> programs = RunPrograms(run);
  EXPECT_EQ(programs,
            (std::vector<std::string>{"D:\\KLXMAIN.EXE", "D:\\KLXHLP.EXE", "D:\\KLXUTIL.EXE",
                                      "D:\\KLXHLP.EXE", "D:\\KLXMAN.EXE"}));
  for (const auto& r : runs) EXPECT_EQ(r["params"], "B:\\");
  auto on = [&](int disk, const std::vector<std::string>& names) {
    for (const auto& n : names)
      EXPECT_TRUE(fs::exists(disks[static_cast<std::size_t>(disk - 1)] / n)) << disk << " " << n;
  };
  on(1, {"NOTICE.DOC", "PREPARE.DOC", "NUTRIX3.EXE", "MEAL.IDX", "MEAL.AUX", "ORDERING.FRM",
         "NUTRIX.HLP"});
  on(2, {"MEAL.DAT", "MEAL.RES", "LOOKUP.EXE", "REFRAME.EXE", "RESPACK.EXE", "NUTRIX.HLP"});
  on(3, {"GUIDES3.DOC"});
  EXPECT_TRUE(ReadFile(disks[1] / "MEAL.DAT") == ReadFile(sample_ / "dist" / "MEAL.DAT"));
  std::string text;
  EXPECT_EQ(FinalText(run, &text).substr(0, 26), "Installation is complete. ");
}

TEST_F(ArchiveInstall, OntoOne144MFloppy) {
  fs::path disk = tmp_.File("f1");
  fs::create_directories(disk);
  auto run = Install({"B=" + disk.string() + ":1.44M"}, "Enter N Enter Enter");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_EQ(RunPrograms(run), (std::vector<std::string>{"D:\\KLXMAIN.EXE", "D:\\KLXHLP.EXE",
                                                        "D:\\KLXUTIL.EXE", "D:\\KLXMAN.EXE"}));
  ExpectPackageIn(disk);
  std::string text;
  EXPECT_EQ(FinalText(run, &text).substr(0, 26), "Installation is complete. ");
}

TEST(Extractor, AFullFloppyIsAFailureAndLeavesNoPartFile) {
  TempDir dir;
  fs::path src = dir.File("src");
  fs::path floppy = dir.File("floppy");
  fs::create_directories(src);
  fs::create_directories(floppy);
  std::ofstream(dir.File("BIG.DAT"), std::ios::binary) << std::string(100000, 'b');
  std::ofstream(floppy / "JUNK.DAT", std::ios::binary) << std::string(300000, 'j');
  std::string command =
      BinPath("kalorix-archive") + " " +
      (fs::path(BinPath("kalorix-pc")).parent_path().parent_path() / "dist" / "SFXSTUB.EXE")
          .string() +
      " " + (src / "BIG.EXE").string() + " " + dir.File("BIG.DAT");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto run = RunMachine({"--drive", "A=" + src.string(), "--drive",
                         "B=" + floppy.string() + ":360K", "--cd", "A:\\", "A:\\BIG.EXE", "B:\\"},
                        "");
  EXPECT_EQ(run.status, 1) << run.stderr_text;
  EXPECT_FALSE(fs::exists(floppy / "BIG.DAT"));
  // With room it unpacks.
  fs::remove(floppy / "JUNK.DAT");
  run = RunMachine({"--drive", "A=" + src.string(), "--drive", "B=" + floppy.string() + ":360K",
                    "--cd", "A:\\", "A:\\BIG.EXE", "B:\\"},
                   "");
  EXPECT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_EQ(ReadFile(floppy / "BIG.DAT"), std::string(100000, 'b'));
}

TEST(Extractor, UnpacksEveryMemberByteForByteAndRefusesADamagedArchive) {
  TempDir dir;
  fs::path src = dir.File("src");
  fs::path out = dir.File("out");
  fs::create_directories(src);
  std::string big(200000, '\0');  // more than one read of the archive
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(dir.File("EMPTY.DAT"), std::ios::binary) << "";
  std::ofstream(dir.File("BIG.DAT"), std::ios::binary) << big;
  std::ofstream(dir.File("SMALL.DAT"), std::ios::binary) << "ten bytes!";
  std::string command =
      BinPath("kalorix-archive") + " " +
      (fs::path(BinPath("kalorix-pc")).parent_path().parent_path() / "dist" / "SFXSTUB.EXE")
          .string() +
      " " + (src / "ALL.EXE").string() + " " + dir.File("EMPTY.DAT") + " " + dir.File("BIG.DAT") +
      " " + dir.File("SMALL.DAT");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> args = {
      "--drive", "A=" + src.string(), "--drive", "C=" + out.string(), "--cd",
      "A:\\",    "A:\\ALL.EXE",       "C:\\"};
  fs::create_directories(out);
  auto run = RunMachine(args, "");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_EQ(ReadFile(out / "EMPTY.DAT"), "");
  EXPECT_EQ(ReadFile(out / "BIG.DAT"), big);
  EXPECT_EQ(ReadFile(out / "SMALL.DAT"), "ten bytes!");

  // A byte missing at the end, or from a member's data, and nothing is written.
  std::string whole = ReadFile(src / "ALL.EXE");
  for (std::size_t cut : {whole.size() - 1, whole.find(big.substr(1000, 64)) + 10}) {
    std::string damaged = whole;
    damaged.erase(cut, 1);
    std::ofstream(src / "ALL.EXE", std::ios::binary | std::ios::trunc) << damaged;
    fs::remove_all(out);
    fs::create_directories(out);
    run = RunMachine(args, "");
    EXPECT_EQ(run.status, 2) << cut;
    EXPECT_TRUE(fs::is_empty(out)) << cut;
  }
}

}  // namespace
