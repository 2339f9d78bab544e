// The launchers on the headless machine: a real child's output through the capture, the
// corner check and the swapping launches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::RunMachine;
using testing_support::TempDir;

class LaunchOnMachine : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(BinPath("emit-bytes"), dir_.File("EMIT.EXE")); }
  testing_support::MachineRun Probe(std::vector<std::string> args, const std::string& keys = "x") {
    std::vector<std::string> all = {"--drive", "C=" + dir_.Path(), "--cd", "C:\\",
                                    BinPath("launch-probe")};
    all.insert(all.end(), args.begin(), args.end());
    return RunMachine(all, keys);
  }
  static std::string Cells(const nlohmann::json& screen, int row, int from, int to) {
    std::string text = screen["text"][row - 1].get<std::string>();
    return text.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
  }
  TempDir dir_;
};

TEST_F(LaunchOnMachine, TheChildsBytesArriveUnchangedInTheWindowAndItsKeysReachIt) {
  // A lone line feed keeps the column: a translation to CR LF would show here. Standard error
  // goes into the window too; the bell makes no tone; the key is read by the child itself.
  auto run = Probe({"window", "EMIT.EXE", "3", "O:abc\\r\\nde", "E:\\nxy\\a", "K"}, "q x");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto probes = run.Events("probe");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]["result"], 3);
  EXPECT_EQ(probes[0]["status1"], 0);
  EXPECT_EQ(probes[0]["status2"], 3);
  EXPECT_EQ(probes[0]["hook_restored"], true);
  auto screen = run.Screens().back();
  EXPECT_EQ(Cells(screen, 10, 9, 14), " abc  ");
  EXPECT_EQ(Cells(screen, 11, 10, 12), "de ");
  EXPECT_EQ(Cells(screen, 12, 10, 22), "  xykey=113  ");
  EXPECT_EQ(screen["attr"][9].get<std::string>().substr(18, 6), "070707");
  EXPECT_TRUE(run.Events("tone").empty());
  EXPECT_EQ(screen["cursor"], nlohmann::json::array({21, 12}));
}

TEST_F(LaunchOnMachine, OutputScrollsInsideTheWindowOnly) {
  std::string lines;
  for (char c = '1'; c <= '7'; ++c) lines += std::string(1, c) + "\\r\\n";  // within 126 bytes
  // Seventy characters: the last nine wrap onto the next row at once.
  std::string wide(70, 'w');
  auto run = Probe({"window", "EMIT.EXE", "0", "O:" + lines + wide});
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_EQ(run.Events("probe")[0]["result"], 0);
  auto screen = run.Screens().back();
  EXPECT_EQ(Cells(screen, 10, 10, 11), "5 ");
  EXPECT_EQ(Cells(screen, 12, 10, 11), "7 ");
  EXPECT_EQ(Cells(screen, 13, 10, 70), std::string(61, 'w'));
  EXPECT_EQ(Cells(screen, 14, 10, 19), std::string(9, 'w') + " ");
  for (int row : {9, 15}) EXPECT_EQ(Cells(screen, row, 1, 80), std::string(80, ' ')) << row;
}

TEST_F(LaunchOnMachine, AProgramThatCannotStartIsAFailedRun) {
  auto run = Probe({"window", "NOSUCH.EXE"});
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto probe = run.Events("probe")[0];
  EXPECT_EQ(probe["status1"], 2);
  EXPECT_EQ(probe["result"], 2);
  EXPECT_EQ(probe["hook_restored"], true);
}

TEST_F(LaunchOnMachine, UnusableCornersStartNoProgram) {
  auto run = Probe({"corners", "EMIT.EXE"});
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto probes = run.Events("probe");
  ASSERT_EQ(probes.size(), 4u);
  for (const auto& p : probes) {
    EXPECT_EQ(p["result"], 99);
    EXPECT_EQ(p["hook_restored"], true);
  }
  EXPECT_TRUE(run.Events("run").empty());
}

TEST_F(LaunchOnMachine, SwappingLaunchesNeedASwapArea) {
  auto run = Probe({"swap", "EMIT.EXE", "0", "O:swapped"});
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto probes = run.Events("probe");
  ASSERT_EQ(probes.size(), 4u);
  EXPECT_EQ(probes[0]["result"], 1);  // plain unit, no swap area
  EXPECT_EQ(probes[1]["result"], 1);  // windowed unit
  EXPECT_EQ(probes[1]["hook_restored"], true);
  EXPECT_EQ(probes[2]["status1"], 1) << "the swap file could not be made";
  EXPECT_EQ(probes[2]["result"], 0);  // with a swap file the child runs
  EXPECT_EQ(probes[3]["result"], 2);  // the platform's error for a missing program
  auto runs = run.Events("run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["program"], "EMIT.EXE");
  // The end of the program released the swap file.
  EXPECT_FALSE(fs::exists(dir_.File("KLXSWAP.TMP")));
}

}  // namespace
