// Every run is the same run: the same headless run side by side gives one transcript, and the
// same terminal run sends the same bytes, whatever the timing of the machine around them.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/frontend/pty_terminal.h"
#include "tests/support/process_limit.h"
#include "tests/support/run_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::ReadFile;

// Starts `argv` with its output thrown away; its process id.
pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execv(c_args[0], c_args.data());
    _exit(127);
  }
  return pid;
}

// Waits for every process of `pids`; their exit statuses (-1 for a signal).
std::vector<int> WaitAll(const std::vector<pid_t>& pids) {
  std::vector<int> statuses;
  for (pid_t pid : pids) {
    testing_support::Waited waited = testing_support::WaitWithLimit(pid);
    EXPECT_FALSE(waited.timed_out) << "a run did not end and was killed";
    statuses.push_back(waited.status < 128 ? waited.status : -1);
  }
  return statuses;
}

// The distinct texts of `texts`, each with the runs (1-based) that gave it.
std::map<std::string, std::vector<int>> Distinct(const std::vector<std::string>& texts) {
  std::map<std::string, std::vector<int>> distinct;
  for (std::size_t i = 0; i < texts.size(); ++i)
    distinct[texts[i]].push_back(static_cast<int>(i + 1));
  return distinct;
}

// How many bytes `a` and `b` begin with in common.
std::size_t CommonPrefix(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return at;
}

// What the texts of two kinds of runs differ in: the first line where they part.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = CommonPrefix(a, b);
  std::size_t from = a.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  return "one:   " + a.substr(from, a.find('\n', at) - from) +
         "\nother: " + b.substr(from, b.find('\n', at) - from) + "\n";
}

// `bytes` with control and non-ASCII bytes written as \xNN, for failure messages.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\') {
      out.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  return out;
}

// Where two byte streams part: the bytes around the first difference in each.
std::string BytesDifference(const std::string& a, const std::string& b) {
  std::size_t at = CommonPrefix(a, b);
  std::size_t from = at > 40 ? at - 40 : 0;
  auto around = [&](const std::string& s) {
    return Escaped(std::string_view(s).substr(from, at - from)) + " | " +
           Escaped(std::string_view(s).substr(std::min(at, s.size()), 120));
  };
  return "at byte " + std::to_string(at) + "\none:   " + around(a) + "\nother: " + around(b) + "\n";
}

// The README's re-installation over the earlier one on the sample machine: the overwrite
// questions, RESPACK.EXE's key (which it leaves for the installer) and the outcome's.
constexpr char kReinstallKeys[] = "Enter y Enter  Y Y Y Y Y Y  Y Y Y Y Y  x x\n";
constexpr int kSideBySide = 20;

// kSideBySide fresh sample machines, and on each at the same time the re-installation with
// `options`; their transcripts.
std::vector<std::string> ReinstallSideBySide(const fs::path& root,
                                             const std::vector<std::string>& options) {
  std::vector<pid_t> pids;
  for (int i = 0; i < kSideBySide; ++i)
    pids.push_back(Spawn({BinPath("kalorix-sample"), (root / std::to_string(i)).string()}));
  std::vector<int> made = WaitAll(pids);
  EXPECT_EQ(made, std::vector<int>(kSideBySide, 0));
  pids.clear();
  for (int i = 0; i < kSideBySide; ++i) {
    fs::path sm = root / std::to_string(i);
    std::FILE* keys = std::fopen((sm / "keys").c_str(), "w");
    if (keys != nullptr) {
      std::fputs(kReinstallKeys, keys);
      std::fclose(keys);
    }
    std::vector<std::string> argv = {BinPath("kalorix-pc"),
                                     "--keys",
                                     (sm / "keys").string(),
                                     "--transcript",
                                     (sm / "run.jsonl").string(),
                                     "--drive",
                                     "A=" + (sm / "dist").string() + ":1.44M",
                                     "--drive",
                                     "C=" + (sm / "hd").string(),
                                     "--cd",
                                     "A:\\"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("A:\\INSTALL.EXE");
    pids.push_back(Spawn(argv));
  }
  std::vector<int> ran = WaitAll(pids);
  EXPECT_EQ(ran, std::vector<int>(kSideBySide, 0));
  std::vector<std::string> transcripts;
  // Each without its header, which names the run's own directories.
  for (int i = 0; i < kSideBySide; ++i) {
    std::string text = ReadFile(root / std::to_string(i) / "run.jsonl");
    transcripts.push_back(text.substr(text.find('\n') + 1));
  }
  return transcripts;
}

TEST(Reproducible, TheSameHeadlessRunSideBySideGivesOneTranscript) {
  for (bool typed_ahead : {false, true}) {
    SCOPED_TRACE(typed_ahead ? "--snapshot-typed-ahead" : "plain");
    testing_support::TempDir temp;
    std::vector<std::string> options;
    if (typed_ahead) options.push_back("--snapshot-typed-ahead");
    std::vector<std::string> transcripts = ReinstallSideBySide(temp.Path(), options);
    ASSERT_NE(transcripts[0].find("\"why\":\"exit\""), std::string::npos) << transcripts[0];
    // With the option, the installer's read right after LOOKUP.EXE finds its key waiting.
    EXPECT_EQ(transcripts[0].find("\"why\":\"typed ahead\"") != std::string::npos, typed_ahead);
    auto distinct = Distinct(transcripts);
    if (distinct.size() > 1) {
      std::string report;
      for (const auto& [text, runs] : distinct)
        report +=
            std::to_string(runs.size()) + " run(s) from run " + std::to_string(runs[0]) + "\n";
      ADD_FAILURE() << distinct.size() << " different transcripts of " << kSideBySide << " runs:\n"
                    << report << FirstDifference(distinct.begin()->first, distinct.rbegin()->first);
    }
  }
}

// respack on a small database in a terminal: the screens it draws, its wait, and the key that
// ends it; every run sends the terminal the same bytes, from taking it over to giving it back.
TEST(Reproducible, TheSameTerminalRunSendsTheSameBytes) {
  constexpr int kRuns = 10;
  testing_support::TempDir temp;
  std::vector<std::string> outputs;
  for (int run = 0; run < kRuns; ++run) {
    fs::path c = fs::path(temp.Path()) / std::to_string(run);
    fs::create_directories(c);
    std::FILE* db = std::fopen((c / "MEAL.DAT").c_str(), "wb");
    ASSERT_NE(db, nullptr);
    unsigned char record[116] = {};
    for (int i = 0; i < 40; ++i) {
      record[0] = 4;
      record[103] = static_cast<unsigned char>(i);
      std::fwrite(record, sizeof record, 1, db);
    }
    std::fclose(db);
    testterm::PtyTerminal t(25, 80);
    ASSERT_TRUE(t.Start({BinPath("kalorix-pc"), "--drive", "C=" + c.string(), "--cd", "C:\\",
                         BinPath("kalorix-respack")},
                        {}));
    ASSERT_TRUE(t.WaitForText(12, "Done. Press a key")) << t.Dump();
    t.Write("x");
    int status = t.WaitExit();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << t.Dump();
    outputs.push_back(t.Output());
  }
  auto distinct = Distinct(outputs);
  if (distinct.size() > 1) {
    std::string report;
    for (const auto& [bytes, runs] : distinct)
      report += std::to_string(runs.size()) + " run(s) sent " + std::to_string(bytes.size()) +
                " bytes, the first of them run " + std::to_string(runs[0]) + "\n";
    ADD_FAILURE() << distinct.size() << " different byte streams of " << kRuns << " runs:\n"
                  << report << BytesDifference(distinct.begin()->first, distinct.rbegin()->first);
  }
}

}  // namespace
