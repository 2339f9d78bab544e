// Test support: headless runs of kalorix-pc.
#include "tests/support/run_machine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/process_limit.h"
#include "tools/view/transcript_view.h"

namespace testing_support {
namespace {

// The runs of the current test, kept until it ends.
std::vector<std::vector<nlohmann::json>> g_test_runs;

// On a failed test, writes the page of each of its runs and says where.
class FailedRunPages : public ::testing::EmptyTestEventListener {
  // Runs are dropped at both ends of a test, so a page can only show runs of the test it is named
  // after.
  void OnTestStart(const ::testing::TestInfo&) override { g_test_runs.clear(); }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result() == nullptr || !info.result()->Failed() || g_test_runs.empty()) {
      g_test_runs.clear();
      return;
    }
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    // Names of parameterised tests contain '/', which would otherwise point into a directory that
    // does not exist.
    for (char& c : name)
      if (c == '/' || c == ' ') c = '_';
    std::error_code ignored;
    std::filesystem::create_directories(TestOutputDir(), ignored);
    for (std::size_t i = 0; i < g_test_runs.size(); ++i) {
      // The second of two runs of Suite.Name goes to Suite.Name-2.html; a single run gets no
      // number.
      std::string file = TestOutputDir() + "/" + name +
                         (g_test_runs.size() > 1 ? "-" + std::to_string(i + 1) : "") + ".html";
      view::HtmlOptions options;
      options.title = name + (g_test_runs.size() > 1 ? " run " + std::to_string(i + 1) : "");
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << view::RenderHtml(g_test_runs[i], options);
      std::printf("The screens of the run: %s\n", file.c_str());
    }
    g_test_runs.clear();
  }
};

// The initialiser runs before main, so the listener is in place before the first test starts. The
// listener list owns the object and deletes it.
const bool kPagesListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailedRunPages);
  return true;
}();

// The cells of a UTF-8 row, one string per code point.
std::vector<std::string> Cells(const std::string& text) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length: 0xE2 starts a cell of three bytes. A stray
    // continuation byte counts as a cell of its own, so the loop always moves on.
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    cells.push_back(text.substr(i, len));
    i += len;
  }
  return cells;
}

std::string Join(const std::vector<std::string>& cells) {
  std::string out;
  for (const auto& c : cells) out += c;
  return out;
}

}  // namespace

std::string TestOutputDir() {
  const char* dir = std::getenv("TEST_UNDECLARED_OUTPUTS_DIR");
  // A variable that is set but empty counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : KALORIX_TEST_OUTPUT_DIR;
}

::testing::AssertionResult ScreenShows(const nlohmann::json& screen,
                                       const std::vector<ScreenText>& expected) {
  if (!screen.is_object() || !screen.contains("text") || screen["text"].size() != 25)
    return ::testing::AssertionFailure() << "no screen snapshot (" << screen.dump() << ")";
  std::vector<std::vector<std::string>> actual, wanted;
  for (const auto& row : screen["text"]) actual.push_back(Cells(row.get<std::string>()));
  // Starting from the actual screen means only cells named in `expected` can differ. "OK" at
  // column 5 replaces the cells at index 4 and 5.
  wanted = actual;
  bool differs = false;
  for (const auto& e : expected) {
    if (e.row < 1 || e.row > 25 || e.column < 1 || e.column > 80)
      return ::testing::AssertionFailure() << "no cell at column " << e.column << ", row " << e.row;
    auto& row = wanted[static_cast<std::size_t>(e.row - 1)];
    std::size_t at = static_cast<std::size_t>(e.column - 1);
    for (const auto& cell : Cells(e.text)) {
      if (at >= row.size()) {
        // Set here because the part that fits may match, and then the row comparison below would
        // find nothing.
        differs = true;  // runs past the row's end
        break;
      }
      row[at++] = cell;
    }
  }
  for (std::size_t r = 0; r < 25; ++r) differs = differs || wanted[r] != actual[r];
  if (!differs) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  // The heading lines up with the rows: 6 spaces cover the five-character row prefix and the first
  // bar, and "expected" with 76 spaces covers 80 cells and the four characters between the two
  // screens.
  failure << "screen #" << screen.value("seq", 0) << " (" << screen.value("program", "") << ", "
          << screen.value("why", "") << ") differs in the rows marked '!'\n"
          << std::string(6, ' ') << "expected" << std::string(76, ' ') << "actual\n";
  for (std::size_t r = 0; r < 25; ++r) {
    char number[8];
    std::snprintf(number, sizeof number, "%2zu %c ", r + 1, wanted[r] != actual[r] ? '!' : ' ');
    failure << number << "|" << Join(wanted[r]) << "|  |" << Join(actual[r]) << "|\n";
  }
  return failure;
}

std::vector<nlohmann::json> MachineRun::Screens() const { return Events("screen"); }

// Later matches overwrite earlier ones, so the last one stays; without a key wait the result is
// empty. `row` is 1-based.
std::string MachineRun::LastKeyWaitRow(int row) const {
  std::string last;
  for (const auto& s : Screens())
    if (s.value("why", "") == "key" || s.value("why", "") == "typed ahead")
      last = s["text"][row - 1].get<std::string>();
  return last;
}

std::vector<nlohmann::json> MachineRun::Events(const std::string& kind) const {
  std::vector<nlohmann::json> out;
  for (const auto& e : transcript) {
    if (e.value("event", "") == kind) out.push_back(e);
  }
  return out;
}

// Columns are counted by code point while bytes are copied, so a character of several bytes is
// taken whole or not at all.
std::string SnapshotText(const nlohmann::json& screen, int row, int from, int to) {
  std::string text = screen["text"][row - 1].get<std::string>();
  std::string out;
  int column = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++column;  // a lead byte starts the next cell
    if (column >= from && column <= to) out.push_back(static_cast<char>(c));
  }
  return out;
}

// A row holds two hex digits per cell: column 3 starts at digit 4, and "1E" gives 30.
int SnapshotAttr(const nlohmann::json& screen, int column, int row) {
  std::string hex = screen["attr"][row - 1].get<std::string>();
  return std::stoi(hex.substr(static_cast<std::size_t>(2 * (column - 1)), 2), nullptr, 16);
}

std::string BinPath(const std::string& name) { return std::string(KALORIX_BIN_DIR) + "/" + name; }

std::vector<std::string> CrashedPrograms(const MachineRun& run) {
  std::vector<std::string> crashed;
  for (const auto& e : run.Events("exit")) {
    int code = e.value("code", 0);
    // An exit code of 128 plus the signal marks a crash, so SIGSEGV, signal 11, shows as 139.
    // Other nonzero codes are ordinary exits.
    for (int sig : {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV})
      if (code == 128 + sig) crashed.push_back(e.value("program", "?"));
  }
  return crashed;
}

// Writes the keys to a file, starts kalorix-pc in a child process, waits under the time limit and
// gathers status, error text and transcript. All files lie in `dir`, which is deleted on return,
// so whatever the caller needs must be read into `run` before that. Timeouts and unexpected
// crashes fail the current test, but the run is still returned.
MachineRun RunMachine(const std::vector<std::string>& args, const std::string& keys,
                      bool crashes_allowed) {
  TempDir dir;
  dir.Write("keys", keys);
  std::vector<std::string> argv_strings{BinPath("kalorix-pc"), "--keys", dir.File("keys"),
                                        "--transcript", dir.File("transcript")};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_strings, which must not change from here on. execv needs the
  // closing null.
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  MachineRun run;
  std::string err_path = dir.File("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    (void)err;
    std::FILE* in = std::freopen("/dev/null", "r", stdin);
    (void)in;
    // What host programs on the machine print (LOOKUP.EXE's line) stays out of the test log.
    std::FILE* out = std::freopen(dir.File("stdout").c_str(), "w", stdout);
    (void)out;
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it copied from the test program; the parent sees status 127.
    _exit(127);
  }
  Waited waited = WaitWithLimit(pid);
  run.status = waited.status;
  run.stderr_text = ReadFile(err_path);
  if (waited.timed_out)
    ADD_FAILURE() << "the machine did not end within " << MachineTimeLimit().count()
                  << " ms and was killed:\n"
                  << run.stderr_text;
  // Read only after the child has ended, so the transcript is no longer growing. It holds one JSON
  // event per line.
  std::ifstream transcript(dir.File("transcript"));
  std::string line;
  while (std::getline(transcript, line)) {
    if (!line.empty()) run.transcript.push_back(nlohmann::json::parse(line));
  }
  // Recorded before the crash check, so FailedRunPages has the screens when the test ends.
  g_test_runs.push_back(run.transcript);
  if (!crashes_allowed) {
    for (const std::string& program : CrashedPrograms(run))
      ADD_FAILURE() << program << " crashed on the machine:\n" << run.stderr_text;
  }
  return run;
}

}  // namespace testing_support
