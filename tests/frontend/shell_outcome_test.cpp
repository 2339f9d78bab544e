// kalorix-install typed at a shell, on a terminal: its exit status tells a script how the
// installation came out (complete 0, incomplete 1, left by the user 3), however the machine's
// own program ended (always with 0).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/frontend/pty_terminal.h"
#include "tests/support/files.h"

namespace {

using testterm::BinPath;
using testterm::PtyTerminal;

bool ScreenHas(const PtyTerminal& t, const std::string& text) {
  for (int row = 0; row < t.Rows(); ++row)
    if (t.RowText(row).find(text) != std::string::npos) return true;
  return false;
}

// What the user sees, then types.
struct Step {
  const char* shown;
  const char* typed;
};

struct ShellCase {
  const char* what;
  const char* missing;  // a file taken from the distribution, "" for none
  std::vector<Step> steps;
  int status;
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.what; }

class ShellOutcome : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellOutcome, TheExitStatusSaysHowTheInstallationCameOut) {
  const ShellCase& c = GetParam();
  testing_support::TempDir temp;
  std::string sample = temp.Path() + "/m";
  ASSERT_EQ(std::system((BinPath("kalorix-sample") + " " + sample + " >/dev/null").c_str()), 0);
  if (*c.missing != '\0') {
    ASSERT_EQ(unlink((sample + "/dist/" + c.missing).c_str()), 0);
  }
  // Started where the distribution lies, as a user would: the source is the current directory.
  PtyTerminal t(25, 80);
  ASSERT_TRUE(
      t.Start({"/bin/sh", "-c", "cd '" + sample + "/dist' && exec " + BinPath("kalorix-install")},
              {"HOME=" + temp.Path(), "XDG_DATA_HOME=" + temp.Path() + "/data"}));
  for (const Step& step : c.steps) {
    ASSERT_TRUE(t.WaitFor([&] { return ScreenHas(t, step.shown); }))
        << c.what << ": waiting for '" << step.shown << "'\n"
        << t.Dump();
    t.Write(step.typed);
  }
  int status = t.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << c.what << ": wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what << "\n" << t.Dump();
  // The machine's C: is the user's own: the installation went there, unless the user left.
  std::string database = temp.Path() + "/data/kalorix/c/DIET/MEAL.DAT";
  EXPECT_EQ(access(database.c_str(), F_OK) == 0, c.status != 3) << c.what;
}

const Step kToCDiet[] = {{"NOW are:", "\r"}, {"hard drive?", "y"}, {"Example: c:\\diet", "\r"}};

std::vector<Step> ToCDietThen(std::vector<Step> more) {
  std::vector<Step> steps(std::begin(kToCDiet), std::end(kToCDiet));
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

INSTANTIATE_TEST_SUITE_P(
    TypedAtAShell, ShellOutcome,
    ::testing::Values(ShellCase{"complete", "", ToCDietThen({{"Installation is complete", "x"}}),
                                0},
                      // A file of the distribution is missing, and skipped at its disk prompt.
                      ShellCase{"incomplete", "MEAL.AUX",
                                ToCDietThen({{"Insert the disk containing MEAL.AUX", "\x1b"},
                                             {"Installation is incomplete", "x"}}),
                                1},
                      ShellCase{"left", "", {{"NOW are:", "\x1b"}}, 3}),
    [](const ::testing::TestParamInfo<ShellCase>& param) { return std::string(param.param.what); });

}  // namespace
