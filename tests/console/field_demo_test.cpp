// End to end on the headless machine: the field editor and the toolkit's painters seen through
// the runner's transcript (display memory writes show with no further call).
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

namespace {

struct Snapshot {
  std::vector<std::string> rows;  // UTF-8
  int cursor_column = 0;
  int cursor_row = 0;
};

// Reads the JSON string literal at `at` (on its opening quote); handles the escapes the
// transcript writes for the rows this test looks at.
std::string JsonString(const std::string& line, std::size_t* at) {
  std::string out;
  std::size_t i = *at + 1;
  for (; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    out.push_back(line[i]);
  }
  *at = i + 1;
  return out;
}

std::vector<Snapshot> ReadSnapshots(const std::string& path) {
  std::vector<Snapshot> shots;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"event\":\"screen\"") == std::string::npos) continue;
    Snapshot s;
    std::size_t at = line.find("\"text\":[") + 8;
    while (line[at] == '"') {
      s.rows.push_back(JsonString(line, &at));
      if (line[at] == ',') ++at;
    }
    std::size_t cursor = line.find("\"cursor\":[");
    std::istringstream(line.substr(cursor + 10)) >> s.cursor_column;
    std::istringstream(line.substr(line.find(',', cursor) + 1)) >> s.cursor_row;
    shots.push_back(s);
  }
  return shots;
}

class FieldDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    dir_ = temp_.Path();
  }
  testing_support::TempDir temp_;

  std::vector<Snapshot> Run(const std::string& keys) {
    std::ofstream(dir_ + "/keys") << keys;
    std::string keys_path = dir_ + "/keys", transcript = dir_ + "/transcript";
    std::vector<std::string> args = {KALORIX_PC,     "--keys",   keys_path,
                                     "--transcript", transcript, FIELD_DEMO};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, KALORIX_PC, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadSnapshots(transcript);
  }

  std::string dir_;
};

// Columns from..to (1-based) of a row, one UTF-8 sequence per column.
std::string Columns(const Snapshot& s, int row, int from, int to) {
  const std::string& text = s.rows[static_cast<std::size_t>(row - 1)];
  std::string out;
  int column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character) ++column;
    if (column >= from && column <= to) out.push_back(text[i]);
  }
  return out;
}

TEST_F(FieldDemoTest, TypingScrollsTheFieldAndAReopenedFieldStartsAtItsStart) {
  std::string typed;
  for (int i = 0; i < 52; ++i) typed.push_back(static_cast<char>('a' + i % 26));
  std::vector<Snapshot> shots = Run("\"" + typed + "\" Home \"X\" Enter\n");
  // One snapshot as each key is taken (showing the screen the keys before it left), one at the
  // end.
  ASSERT_EQ(shots.size(), 56u);

  const Snapshot& after52 = shots[52];
  EXPECT_EQ(Columns(after52, 14, 11, 61), typed.substr(1, 51));
  EXPECT_EQ(after52.cursor_column, 62);
  EXPECT_EQ(after52.cursor_row, 14);

  // Home ended the field; reopened, it shows the text from its start, cursor at column 1.
  const Snapshot& reopened = shots[53];
  EXPECT_EQ(Columns(reopened, 14, 11, 61), typed.substr(0, 51));
  EXPECT_EQ(reopened.cursor_column, 11);

  const Snapshot& last = shots.back();
  EXPECT_EQ(Columns(last, 11, 10, 66), "[X" + typed.substr(1) + "] 13");
  // The framed work page shown at start is still there around the field.
  EXPECT_EQ(Columns(last, 9, 1, 8), "       \xE2\x95\x94");  // a double top-left corner
  EXPECT_EQ(Columns(last, 10, 10, 21), "Type a name:");
}

}  // namespace
