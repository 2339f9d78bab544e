// The runner headless: snapshots at waits, key delivery, events, child programs, bad usage.
#include <gtest/gtest.h>

#include "tests/support/run_machine.h"

namespace {

using testing_support::BinPath;
using testing_support::RunMachine;

std::string Row(const nlohmann::json& screen, int row) {
  return screen["text"][row - 1].get<std::string>();
}

TEST(Runner, SnapshotsAtEveryWaitThenTheKeysOfTheFile) {
  auto run = RunMachine({BinPath("echo-keys")}, "a [ b F10 ] Esc\n");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto screens = run.Screens();
  // Three waits (the group goes in at one of them), then the program's end.
  ASSERT_EQ(screens.size(), 4u);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    EXPECT_EQ(screens[i]["seq"], static_cast<int>(i) + 1);
    EXPECT_EQ(screens[i]["program"], "echo-keys");
    EXPECT_EQ(screens[i]["why"], i < 3 ? "key" : "exit");
    EXPECT_EQ(screens[i]["mode"], 3);
    EXPECT_EQ(screens[i]["text"].size(), 25u);
    EXPECT_EQ(screens[i]["attr"].size(), 25u);
  }
  EXPECT_EQ(Row(screens[0], 1).substr(0, 20), "echo-keys echo-keys ");
  EXPECT_EQ(Row(screens[0], 2), std::string(80, ' '));
  // The snapshot before the Esc shows every key of the group, read without a wait.
  EXPECT_EQ(Row(screens[2], 2).substr(0, 6), "key 97");
  EXPECT_EQ(Row(screens[2], 3).substr(0, 6), "key 98");
  EXPECT_EQ(Row(screens[2], 4).substr(0, 6), "ext 68");
  std::string yellow_on_blue;
  for (int i = 0; i < 80; ++i) yellow_on_blue += "1e";
  EXPECT_EQ(screens[2]["attr"][0], yellow_on_blue);
  EXPECT_EQ(screens[2]["cursor"], nlohmann::json::array({1, 5}));
  EXPECT_EQ(screens[2]["cursor_visible"], true);

  auto tones = run.Events("tone");
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0]["hz"], 440);
  ASSERT_EQ(run.Events("delay").size(), 1u);
  EXPECT_EQ(run.Events("delay")[0]["ms"], 100);
  EXPECT_EQ(run.Events("silence").size(), 1u);
  auto exits = run.Events("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["program"], "echo-keys");
  EXPECT_EQ(exits[0]["code"], 0);
  EXPECT_EQ(run.transcript.back(), exits[0]);
}

TEST(Runner, MonochromeShowsTheMonochromeMemory) {
  auto run = RunMachine({"--mono", BinPath("echo-keys")}, "Esc");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto screens = run.Screens();
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens[0]["mode"], 7);
  EXPECT_EQ(Row(screens[0], 1).substr(0, 9), "echo-keys");
}

TEST(Runner, KeyFileUsedUpAtAWait) {
  auto run = RunMachine({BinPath("echo-keys")}, "x");
  EXPECT_EQ(run.status, 124);
  auto screens = run.Screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1]["why"], "end of keys");
  EXPECT_EQ(Row(screens[1], 2).substr(0, 7), "key 120");
  EXPECT_TRUE(run.Events("exit").empty());
  EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1);
  EXPECT_EQ(run.stderr_text.rfind("kalorix-pc: ", 0), 0u) << run.stderr_text;
}

TEST(Runner, AChildSharesTheScreenAndTheKeyboard) {
  // The child reads x at its wait and leaves y, which the parent then reads without a wait.
  auto run =
      RunMachine({BinPath("echo-keys"), "child", BinPath("echo-keys"), "readone"}, "[ x y ] Esc");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto screens = run.Screens();
  ASSERT_EQ(screens.size(), 4u);
  EXPECT_EQ(screens[0]["program"], "CHILD.EXE");
  EXPECT_EQ(Row(screens[0], 1).substr(0, 19), "echo-keys CHILD.EXE");
  EXPECT_EQ(screens[1]["program"], "CHILD.EXE");
  EXPECT_EQ(screens[1]["why"], "exit");
  EXPECT_EQ(Row(screens[1], 2).substr(0, 8), "read 120");
  EXPECT_EQ(screens[2]["program"], "echo-keys");
  // The parent writes on the child's screen, where the child's cursor was: display memory and
  // the cursor are the machine's.
  EXPECT_EQ(Row(screens[2], 2).substr(0, 21), "read 120child ended 5");
  EXPECT_EQ(Row(screens[2], 3).substr(0, 7), "key 121");
  auto exits = run.Events("exit");
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0]["program"], "CHILD.EXE");
  EXPECT_EQ(exits[0]["code"], 5);
  EXPECT_EQ(exits[1]["program"], "echo-keys");
}

TEST(Runner, AChildThatCrashesIsNamedThoughItsParentEndsWell) {
  // As a sanitizer report aborts a program: the parent goes on and ends with 0, which stays the
  // runner's status; the crash is said on standard error and the transcript's exit event.
  auto run = RunMachine({BinPath("echo-keys"), "child", BinPath("screen-probe"), "abort"}, "Esc",
                        /*crashes_allowed=*/true);
  EXPECT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_EQ(testing_support::CrashedPrograms(run), std::vector<std::string>{"CHILD.EXE"});
  EXPECT_NE(run.stderr_text.find("CHILD.EXE crashed (signal 6)"), std::string::npos)
      << run.stderr_text;
  auto exits = run.Events("exit");
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[1]["program"], "echo-keys");
  EXPECT_EQ(exits[1]["code"], 0);
}

TEST(Runner, ExitCodeIsTheProgramsOwn) {
  auto run = RunMachine({BinPath("echo-keys"), "exit", "42"}, "");
  EXPECT_EQ(run.status, 42);
  auto exits = run.Events("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["code"], 42);
}

TEST(Runner, APollSeesOnlyWhatIsBuffered) {
  auto run = RunMachine({BinPath("echo-keys"), "peek"}, "a b c");
  ASSERT_EQ(run.status, 0);
  auto screens = run.Screens();
  ASSERT_EQ(screens.size(), 1u);  // no wait happened: only the end
  EXPECT_EQ(Row(screens[0], 2).substr(0, 6), "no key");
}

TEST(Runner, BadUsageEndsWithStatusTwoAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    std::string says;
  };
  std::vector<Case> cases = {
      {{"--bogus", BinPath("echo-keys")}, "", "unknown option '--bogus'"},
      {{BinPath("no-such-program")}, "", "cannot run"},
      {{BinPath("echo-keys")}, "Enter\n  Nonsense", "keys:2:3: unknown key name 'Nonsense'"},
      {{}, "", "no program to run"},
      {{"--record", "unused.keys", BinPath("echo-keys")}, "", "--record records a terminal run"},
  };
  for (const auto& c : cases) {
    auto run = RunMachine(c.args, c.keys);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.stderr_text.find(c.says), std::string::npos) << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << run.stderr_text;
  }
}

}  // namespace
