// Runs kalorix-pc headless from a test: a key file in, the exit status, standard error and the
// parsed transcript out. When a test fails, the HTML page of each run it made is left in the
// test output directory and its path printed.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/files.h"

namespace testing_support {

struct MachineRun {
  int status = -1;
  std::string stderr_text;
  std::vector<nlohmann::json> transcript;

  // The screen snapshots only.
  std::vector<nlohmann::json> Screens() const;
  // Events of one kind ("tone", "exit", ...).
  std::vector<nlohmann::json> Events(const std::string& kind) const;
  // Row `row` (1-based) of the last snapshot taken at a wait for a key, typed ahead or not (the
  // installer's outcome stands in row 10); "" when there is none.
  std::string LastKeyWaitRow(int row) const;
};

// Runs `kalorix-pc --keys K --transcript T ARGS...` with `keys` as the key file. A program of
// the machine that crashed (as a sanitizer report aborts it) fails the test, whatever its parent
// made of it, unless `crashes_allowed`.
MachineRun RunMachine(const std::vector<std::string>& args, const std::string& keys,
                      bool crashes_allowed = false);
// The programs of a run that died of a crash signal.
std::vector<std::string> CrashedPrograms(const MachineRun& run);

// The path of a program built into the build's bin directory.
std::string BinPath(const std::string& name);

// A text expected on the screen at a 1-based column and row.
struct ScreenText {
  int column;
  int row;
  std::string text;
};

// Succeeds when every text stands at its place in the snapshot `screen`; otherwise the message
// shows the expected and the actual rows side by side, differing rows marked.
::testing::AssertionResult ScreenShows(const nlohmann::json& screen,
                                       const std::vector<ScreenText>& expected);

// Columns `from` to `to` (1-based, inclusive) of row `row` of a snapshot, as UTF-8.
std::string SnapshotText(const nlohmann::json& screen, int row, int from, int to);
// The attribute byte of one cell of a snapshot, 1-based.
int SnapshotAttr(const nlohmann::json& screen, int column, int row);

// Where a failed test's pages go: $TEST_UNDECLARED_OUTPUTS_DIR, else build/test-output.
std::string TestOutputDir();

}  // namespace testing_support
