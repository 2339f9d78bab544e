// The runner headless: snapshots at waits, key delivery, events, child programs, bad usage.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tests/runner/direct_run.h"
#include "tests/support/run_machine.h"

namespace {

using testing_support::BinPath;
using testing_support::DirectRun;
using testing_support::RunDirectly;
using testing_support::RunMachine;

std::string Row(const nlohmann::json& screen, int row) {
  return screen["text"][row - 1].get<std::string>();
}

TEST(Runner, SnapshotsAtEveryWaitThenTheKeysOfTheFile) {
  auto run = RunMachine({BinPath("echo-keys")}, "a [ b F10 ] Esc\n");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto screens = run.Screens();
  // Three waits (the group goes in at one of them), the screen the beep's delay shows (the
  // Esc's line, which no wait showed), then the program's end.
  ASSERT_EQ(screens.size(), 5u);
  const char* whys[] = {"key", "key", "key", "delay", "exit"};
  for (std::size_t i = 0; i < screens.size(); ++i) {
    EXPECT_EQ(screens[i]["seq"], static_cast<int>(i) + 1);
    EXPECT_EQ(screens[i]["program"], "echo-keys");
    EXPECT_EQ(screens[i]["why"], whys[i]);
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
  EXPECT_EQ(run.transcript[run.transcript.size() - 2], exits[0]);
  EXPECT_EQ(run.transcript.back()["event"], "end");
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

// What a bug report needs of a transcript: the header first, each key or group the programs took
// with the wait it answered, and how the run ended last.
TEST(Runner, ATranscriptHasItsHeaderTheKeysAtTheirWaitsAndItsEnd) {
  testing_support::TempDir dir;
  auto run = RunMachine({"--drive", "C=" + dir.Path(), BinPath("echo-keys")}, "a [ b F10 ] Esc");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  const nlohmann::json& header = run.transcript.front();
  EXPECT_EQ(header["event"], "header");
  EXPECT_EQ(header["kalorix_pc"], KALORIX_VERSION);
  EXPECT_EQ(header["drives"], nlohmann::json::array({"C=" + dir.Path()}));
  EXPECT_EQ(header["command"].back(), BinPath("echo-keys"));
  EXPECT_EQ(header["front_end"], "headless");
  EXPECT_FALSE(header["time_zone"].get<std::string>().empty());
  auto keys = run.Events("keys");
  ASSERT_EQ(keys.size(), 3u);
  const std::vector<std::vector<std::string>> taken = {{"a"}, {"b", "F10"}, {"Esc"}};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i]["seq"], static_cast<int>(i) + 1);
    EXPECT_EQ(keys[i]["program"], "echo-keys");
    EXPECT_EQ(keys[i]["wait"], "key");
    EXPECT_EQ(keys[i]["keys"], nlohmann::json(taken[i]));
  }
  EXPECT_EQ(run.transcript.back(),
            nlohmann::json::parse(R"({"event":"end","program":"echo-keys","ended":"program",
                                      "exit_code":0,"signal":null,"status":0,"outcome":null})"));
  auto ran_out = RunMachine({BinPath("echo-keys")}, "x");
  EXPECT_EQ(ran_out.transcript.back()["ended"], "keys-ran-out");
  EXPECT_EQ(ran_out.transcript.back()["status"], 124);
}

TEST(Runner, AKeyFileRunOutIsSaidOnceWithOrWithoutTheSummary) {
  testing_support::TempDir dir;
  for (bool summary : {false, true}) {
    std::vector<std::string> args = {BinPath("echo-keys")};
    if (summary) args.insert(args.begin(), {"--summary", dir.File("summary.json")});
    auto run = RunMachine(args, "x");
    EXPECT_EQ(run.status, 124);
    std::string said = "the key file ran out while echo-keys waited";
    std::size_t first = run.stderr_text.find(said);
    EXPECT_NE(first, std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find(said, first + 1), std::string::npos) << run.stderr_text;
  }
}

TEST(Runner, AChildSharesTheScreenAndTheKeyboard) {
  // The child reads x at its wait and leaves y, which the parent then reads without a wait.
  auto run =
      RunMachine({BinPath("echo-keys"), "child", BinPath("echo-keys"), "readone"}, "[ x y ] Esc");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  auto screens = run.Screens();
  ASSERT_EQ(screens.size(), 5u);  // the last two: the beep's delay, the end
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
  // Executable, but no program: only the exec itself can tell, from the child.
  testing_support::TempDir dir;
  std::string not_a_program = dir.Path() + "/garbage";
  std::ofstream(not_a_program) << "\x01\x02 no program\n";
  chmod(not_a_program.c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    std::string says;
  };
  std::vector<Case> cases = {
      {{"--bogus", BinPath("echo-keys")}, "", "unknown option '--bogus'"},
      {{BinPath("no-such-program")}, "", "cannot run"},
      {{not_a_program}, "", "/garbage': Exec format error"},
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

TEST(Runner, KeyFilesTranscriptsAndFaultsThatCannotBeUsedEndWithStatusTwo) {
  testing_support::TempDir dir;
  dir.Write("keys", "Esc\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {"no key file, only zeros",
       {"--keys", "/dev/zero", BinPath("echo-keys")},
       "/dev/zero:1:1: a control character (0x00) is no key"},
      {"a directory as the key file",
       {"--keys", dir.Path(), BinPath("echo-keys")},
       "cannot read '" + dir.Path() + "': Is a directory"},
      {"a transcript on a full disk",
       {"--keys", dir.File("keys"), "--transcript", "/dev/full", BinPath("echo-keys")},
       "cannot write the transcript '/dev/full': No space left on device"},
      {"a drive to fill that the machine does not have",
       {"--keys", dir.File("keys"), "--drive", "C=" + dir.Path(), "--fail", "full:Q:10",
        BinPath("echo-keys")},
       "--fail full:Q:10: the machine has no drive Q:"},
  };
  for (const Case& c : cases) {
    DirectRun run = RunDirectly(c.args);
    EXPECT_EQ(run.status, 2) << c.what << ": " << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("kalorix-pc: " + c.says), std::string::npos)
        << c.what << ": " << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << c.what << ": " << run.stderr_text;
  }
}

// An earlier run's transcript is written over (see TranscriptWriter::Open): what is left holds
// this run only, whether it wrote more than the earlier run, less, or nothing (a program that
// cannot start); the file keeps its permissions and its second name.
TEST(Runner, ATranscriptOverAnEarlierOneHoldsOnlyThisRun) {
  testing_support::TempDir dir;
  dir.Write("keys", "Esc\n");
  dir.Write("garbage", "not a program\n");
  chmod(dir.File("garbage").c_str(), 0755);
  DirectRun fresh = RunDirectly(
      {"--keys", dir.File("keys"), "--transcript", dir.File("fresh.jsonl"), BinPath("echo-keys")});
  ASSERT_EQ(fresh.status, 0) << fresh.stderr_text;
  // What follows the header, which names the file.
  auto body = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
  const std::string expected = body(testing_support::ReadFile(dir.File("fresh.jsonl")));
  ASSERT_FALSE(expected.empty());
  const std::string not_started =
      R"({"event":"end","program":"garbage","ended":"run-failed","exit_code":null,)"
      R"("signal":null,"status":2,"outcome":null})"
      "\n";
  struct Case {
    const char* what;
    std::string earlier;
    bool second_name;
    std::string program;
    std::string left;
  };
  const Case cases[] = {
      {"over a longer one", std::string(100000, 'x') + "\n", false, BinPath("echo-keys"), expected},
      {"over a shorter one, with a second name", "{}\n", true, BinPath("echo-keys"), expected},
      {"over one byte", "x", false, BinPath("echo-keys"), expected},
      {"by a program that cannot start", std::string(100000, 'x') + "\n", false,
       dir.File("garbage"), not_started},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("run.jsonl");
    std::string other = dir.File("other.jsonl");
    unlink(path.c_str());
    unlink(other.c_str());
    dir.Write("run.jsonl", c.earlier);
    chmod(path.c_str(), 0640);
    if (c.second_name) {
      ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
    DirectRun run = RunDirectly({"--keys", dir.File("keys"), "--transcript", path, c.program});
    EXPECT_EQ(run.status, c.left == not_started ? 2 : 0) << c.what << ": " << run.stderr_text;
    std::string text = testing_support::ReadFile(path);
    EXPECT_EQ(body(text), c.left) << c.what;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
    if (c.second_name) {
      EXPECT_EQ(testing_support::ReadFile(other), text) << c.what;
    }
  }
}

TEST(Runner, HelpSaysWhatCtrlCDoes) {
  std::FILE* help = popen((BinPath("kalorix-pc") + " --help").c_str(), "r");
  ASSERT_NE(help, nullptr);
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, help)) > 0) text.append(buffer, got);
  EXPECT_EQ(pclose(help), 0);
  EXPECT_NE(text.find("a single Ctrl-C goes to the program, three within two\nseconds end the run"),
            std::string::npos)
      << text;
}

// The runner's own memory is a few MB; AddressSanitizer keeps freed blocks for a while and
// adds its shadow (the whole file held as items would still be several times this).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakLimitKb = 320 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kPeakLimitKb = 320 * 1024;
#else
constexpr long kPeakLimitKb = 32 * 1024;
#endif
#else
constexpr long kPeakLimitKb = 32 * 1024;
#endif

TEST(Runner, AKeyFileIsReadAsAStream) {
  testing_support::TempDir dir;
  // 10 MB of keys after the one the program ends at.
  std::string keys = "Esc\n";
  while (keys.size() < 10'000'000) keys += "a b Enter [ x y ] \"text\" {disk A 0} # note\n";
  dir.Write("keys", keys);
  DirectRun run = RunDirectly({"--keys", dir.File("keys"), BinPath("echo-keys")});
  EXPECT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_LT(run.peak_kb, kPeakLimitKb) << "peak resident size in KB";

  // A syntax error far down is found before anything runs, at its line and column.
  dir.Write("bad", keys + "  Enter Nonsense\n");
  run = RunDirectly({"--keys", dir.File("bad"), BinPath("echo-keys")});
  EXPECT_EQ(run.status, 2);
  std::size_t lines = static_cast<std::size_t>(std::count(keys.begin(), keys.end(), '\n'));
  EXPECT_NE(run.stderr_text.find(":" + std::to_string(lines + 1) + ":9: unknown key name"),
            std::string::npos)
      << run.stderr_text;
}

}  // namespace
