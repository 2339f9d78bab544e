// respack end to end on the headless machine: its screens in the transcript, the files it
// leaves, the key it leaves unread, and what it does when a file cannot be read or written.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_machine.h"

namespace {

using testing_support::SnapshotAttr;
using testing_support::SnapshotText;

using testing_support::ReadFile;

using testing_support::BinPath;
using testing_support::MachineRun;
using testing_support::RunMachine;
using testing_support::TempDir;

bool HostExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Records whose bytes 102-104 differ from record to record; the rest is a pattern.
std::string Database(int records) {
  std::string data;
  for (int i = 0; i < records; ++i) {
    std::string r(116, static_cast<char>('A' + i % 26));
    r[0] = 5;
    r[102] = static_cast<char>(i % 3 == 0 ? 1 : 0);
    r[103] = static_cast<char>(i & 0xFF);
    r[104] = static_cast<char>((i >> 8) & 0xFF);
    data += r;
  }
  return data;
}

std::string EntriesOf(const std::string& database) {
  std::string entries;
  for (std::size_t at = 0; at + 116 <= database.size(); at += 116) {
    entries += database[at + 103];
    entries += database[at + 104];
    entries += database[at + 102];
  }
  return entries;
}

std::string Repeat(const std::string& glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

const std::string kShade = "\u2591";

struct Respack {
  TempDir dir;
  std::string c;
  Respack() : c(dir.Path() + "/c") { mkdir(c.c_str(), 0755); }
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(c + "/" + name, std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const { return ReadFile(c + "/" + name); }
  MachineRun Run(const std::vector<std::string>& options = {},
                 const std::string& keys = "x") const {
    std::vector<std::string> args = {"--drive", "C=" + c + drive_suffix, "--cd", "C:\\"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(BinPath("kalorix-respack"));
    return RunMachine(args, keys);
  }
  std::string drive_suffix;
};

// The snapshot at respack's one wait for a key.
nlohmann::json WaitScreen(const MachineRun& run) {
  auto screens = run.Screens();
  EXPECT_EQ(screens.size(), 2u);
  if (screens.empty()) return {};
  EXPECT_EQ(screens[0]["why"], "wait");
  return screens[0];
}

TEST(Respack, ScreensAndFileForADatabaseOf1234Records) {
  Respack r;
  std::string database = Database(1234);
  r.Put("MEAL.DAT", database);
  MachineRun run = r.Run();
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  std::string res = r.Get("Meal.Res");
  EXPECT_EQ(res.size(), 3702u);
  EXPECT_EQ(res, EntriesOf(database));
  EXPECT_FALSE(HostExists(r.c + "/Meal.$$$"));

  nlohmann::json s = WaitScreen(run);
  ASSERT_FALSE(s.is_null());
  EXPECT_EQ(s["cursor_visible"], false);
  // Backdrop everywhere the boxes and shadows leave it.
  EXPECT_EQ(SnapshotText(s, 1, 1, 80), Repeat(kShade, 80));
  EXPECT_EQ(SnapshotText(s, 25, 1, 80), Repeat(kShade, 80));
  for (int x : {1, 80}) EXPECT_EQ(SnapshotAttr(s, x, 1), 0x4F);
  // Title box and its shadow: columns 8-9 of rows 4-5 and columns 8-67 of row 6.
  EXPECT_EQ(SnapshotText(s, 3, 10, 69), "\u2552" + Repeat("\u2550", 58) + "\u2555");
  EXPECT_EQ(SnapshotText(s, 4, 10, 69),
            "\u2502 KLX Resource File Maker." + std::string(33, ' ') + "\u2502");
  EXPECT_EQ(SnapshotText(s, 5, 10, 69), "\u2558" + Repeat("\u2550", 58) + "\u255B");
  EXPECT_EQ(SnapshotAttr(s, 10, 3), 0x1E);
  EXPECT_EQ(SnapshotAttr(s, 69, 5), 0x1E);
  for (int y : {4, 5}) {
    EXPECT_EQ(SnapshotAttr(s, 7, y), 0x4F);
    EXPECT_EQ(SnapshotAttr(s, 8, y), 0x07);
    EXPECT_EQ(SnapshotAttr(s, 9, y), 0x07);
  }
  EXPECT_EQ(SnapshotAttr(s, 8, 6), 0x07);
  EXPECT_EQ(SnapshotAttr(s, 67, 6), 0x07);
  EXPECT_EQ(SnapshotAttr(s, 68, 6), 0x4F);
  EXPECT_EQ(SnapshotText(s, 6, 8, 67), Repeat(kShade, 60));  // a shadow changes colours only
  // The pop-up window, columns 25-54 of rows 10-14, with the count and the closing text.
  EXPECT_EQ(SnapshotText(s, 10, 25, 54), "\u2552" + Repeat("\u2550", 28) + "\u2555");
  EXPECT_EQ(SnapshotText(s, 11, 25, 54), "\u2502   Making file resource     \u2502");
  EXPECT_EQ(SnapshotText(s, 12, 25, 42), "\u2502   Records read: ");
  EXPECT_EQ(SnapshotText(s, 12, 43, 47), " 1234");
  EXPECT_EQ(SnapshotText(s, 13, 29, 45), "Done. Press a key");
  EXPECT_EQ(SnapshotText(s, 14, 25, 54), "\u2558" + Repeat("\u2550", 28) + "\u255B");
  for (int x = 25; x <= 54; ++x)
    for (int y = 10; y <= 14; ++y) ASSERT_EQ(SnapshotAttr(s, x, y), 0x1E) << x << "," << y;
  // Its shadow: columns 23-24 of rows 11-14 and columns 23-52 of row 15.
  for (int y = 11; y <= 14; ++y) {
    EXPECT_EQ(SnapshotAttr(s, 23, y), 0x07);
    EXPECT_EQ(SnapshotAttr(s, 24, y), 0x07);
  }
  EXPECT_EQ(SnapshotAttr(s, 22, 15), 0x4F);
  EXPECT_EQ(SnapshotAttr(s, 23, 15), 0x07);
  EXPECT_EQ(SnapshotAttr(s, 52, 15), 0x07);
  EXPECT_EQ(SnapshotAttr(s, 53, 15), 0x4F);
  EXPECT_EQ(SnapshotAttr(s, 23, 10), 0x4F);

  // The end: a clear screen in attribute 7, the cursor back, exit code 0.
  nlohmann::json last = run.Screens().back();
  EXPECT_EQ(last["why"], "exit");
  for (int y = 1; y <= 25; ++y) {
    EXPECT_EQ(SnapshotText(last, y, 1, 80), std::string(80, ' '));
    EXPECT_EQ(last["attr"][y - 1], Repeat("07", 80));
  }
  EXPECT_EQ(last["cursor_visible"], true);
  auto exits = run.Events("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["code"], 0);
}

TEST(Respack, MonochromePaintsEveryCellInAttributeTwo) {
  Respack r;
  r.Put("MEAL.DAT", Database(3));
  MachineRun run = r.Run({"--mono"});
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  nlohmann::json s = WaitScreen(run);
  ASSERT_FALSE(s.is_null());
  EXPECT_EQ(s["mode"], 7);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(s["attr"][y - 1], Repeat("02", 80)) << "row " << y;
  EXPECT_EQ(SnapshotText(s, 12, 43, 47), "    3");
  EXPECT_EQ(SnapshotText(s, 13, 29, 45), "Done. Press a key");
}

// What MEAL.RES holds after a run, for databases of several shapes.
TEST(Respack, ResourceFileForEachKindOfDatabase) {
  struct Case {
    const char* what;
    std::string database;
    std::string old_resource;  // "" for none
    bool read_only = false;
    const char* count;  // the count field at the wait
  };
  const std::vector<Case> cases = {
      {"empty", "", "", false, "     "},
      {"an old larger file is replaced", Database(10), std::string(10000, 'o'), false, "   10"},
      // The partial record at the end is no record: it gives no entry.
      {"trailing partial record", Database(3) + std::string(50, 'p'), "", false, "    3"},
      // Reading is all respack does with the database.
      {"read-only database", Database(4), "", true, "    4"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Respack r;
    r.Put("MEAL.DAT", k.database);
    if (!k.old_resource.empty()) r.Put("MEAL.RES", k.old_resource);
    if (k.read_only) chmod((r.c + "/MEAL.DAT").c_str(), 0444);
    MachineRun run = r.Run();
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    std::string name = k.old_resource.empty() ? "Meal.Res" : "MEAL.RES";  // an existing name stays
    ASSERT_TRUE(HostExists(r.c + "/" + name));
    EXPECT_EQ(r.Get(name), EntriesOf(k.database));
    EXPECT_EQ(r.Get("MEAL.DAT"), k.database);
    EXPECT_FALSE(HostExists(r.c + "/Meal.$$$"));
    nlohmann::json s = WaitScreen(run);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(SnapshotText(s, 12, 43, 47), k.count);
    EXPECT_EQ(SnapshotText(s, 13, 29, 45), "Done. Press a key");
  }
}

// A database that cannot be read or a resource file that cannot be written: the pop-up says
// so, an old MEAL.RES stays as it was, no temporary file is left, and the exit code is 0.
TEST(Respack, FailuresAreShownAndLeaveTheOldResourceFile) {
  const std::string old(300, 'o');
  struct Case {
    const char* what;
    const char* says;
    const char* count;
    void (*prepare)(Respack& r);
  };
  const std::vector<Case> cases = {
      {"no database", "Meal.Dat not found", "     ", [](Respack&) {}},
      {"database is a directory", "Cannot open Meal.Dat", "     ",
       [](Respack& r) { mkdir((r.c + "/MEAL.DAT").c_str(), 0755); }},
      {"resource file is read-only", "Cannot write Meal.Res", "   20",
       [](Respack& r) {
         r.Put("MEAL.DAT", Database(20));
         chmod((r.c + "/MEAL.RES").c_str(), 0444);
       }},
      {"temporary name is taken by a directory", "Cannot write Meal.Res", "     ",
       [](Respack& r) {
         r.Put("MEAL.DAT", Database(20));
         mkdir((r.c + "/MEAL.$$$").c_str(), 0755);
       }},
      // 1000 bytes free: 333 entries fit, the 334th does not.
      {"disk fills up", "Cannot write Meal.Res", "  333",
       [](Respack& r) {
         r.Put("MEAL.DAT", Database(1234));
         r.drive_suffix = ":free=1000";
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Respack r;
    r.Put("MEAL.RES", old);
    k.prepare(r);
    MachineRun run = r.Run();
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(r.Get("MEAL.RES"), old);
    EXPECT_FALSE(HostExists(r.c + "/Meal.$$$"));
    nlohmann::json s = WaitScreen(run);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(SnapshotText(s, 12, 43, 47), k.count);
    std::string says = k.says;
    EXPECT_EQ(SnapshotText(s, 13, 29, 29 + static_cast<int>(says.size()) - 1), says);
    EXPECT_EQ(SnapshotText(s, 13, 29 + static_cast<int>(says.size()), 53),
              std::string(25 - says.size(), ' '));
    EXPECT_EQ(run.Screens().back()["why"], "exit");
  }
}

TEST(Respack, TheKeyThatEndsTheWaitIsLeftForTheParent) {
  Respack r;
  r.Put("MEAL.DAT", Database(2));
  // echo-keys runs respack as its child, then reads keys until Esc.
  MachineRun run = RunMachine({"--drive", "C=" + r.c, "--cd", "C:\\", BinPath("echo-keys"), "child",
                               BinPath("kalorix-respack")},
                              "x Esc");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto screens = run.Screens();
  ASSERT_EQ(screens.size(), 5u);  // the last two: the beep's delay after the Esc, the end
  EXPECT_EQ(screens[0]["program"], "CHILD.EXE");
  EXPECT_EQ(screens[0]["why"], "wait");
  EXPECT_EQ(screens[1]["program"], "CHILD.EXE");
  EXPECT_EQ(screens[1]["why"], "exit");
  // The parent's one wait is for the Esc: the x was already there and read without one.
  EXPECT_EQ(screens[2]["program"], "echo-keys");
  EXPECT_EQ(screens[2]["why"], "key");
  // respack cleared the screen and left the cursor at the top.
  EXPECT_EQ(SnapshotText(screens[2], 1, 1, 20), "child ended 0       ");
  EXPECT_EQ(SnapshotText(screens[2], 2, 1, 8), "key 120 ");
  EXPECT_EQ(r.Get("Meal.Res"), EntriesOf(Database(2)));
}

TEST(Respack, AHeapTooSmallForThePopUpEndsTheProgramBeforeAnyFileIsTouched) {
  Respack r;
  r.Put("MEAL.DAT", Database(5));
  r.Put("MEAL.RES", "old");
  // The two screen pages fit, the pop-up's 396-byte buffer does not.
  MachineRun run = r.Run({"--heap", "8100"});
  EXPECT_EQ(run.status, 203) << run.stderr_text;
  EXPECT_EQ(r.Get("MEAL.RES"), "old");
}

}  // namespace
