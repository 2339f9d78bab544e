// Sessions typed on a pseudo-terminal with --record, replayed headless from the recording: the
// replay leaves the same files and ends every program on the same screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/frontend/keyfile.h"
#include "tests/frontend/pty_terminal.h"
#include "tests/support/run_machine.h"

namespace {

using testing_support::ReadFile;

namespace fs = std::filesystem;
using testterm::PtyTerminal;

std::vector<nlohmann::json> ReadTranscript(const fs::path& path) {
  std::vector<nlohmann::json> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

// The screen the machine ended on: the last snapshot, taken when every program had ended.
nlohmann::json FinalScreen(const std::vector<nlohmann::json>& transcript) {
  for (auto e = transcript.rbegin(); e != transcript.rend(); ++e) {
    if ((*e)["event"] != "screen") continue;
    nlohmann::json s = *e;
    s.erase("seq");
    return s;
  }
  return {};
}

// Which programs ended, in order, with their codes.
std::vector<std::string> ProgramEnds(const std::vector<nlohmann::json>& transcript) {
  std::vector<std::string> ends;
  for (const auto& e : transcript) {
    if (e["event"] == "exit")
      ends.push_back(e["program"].get<std::string>() + " " + e["code"].dump());
  }
  return ends;
}

// Every file under `root` with its bytes, by path relative to `root`.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
  }
  return files;
}

// The names whose contents differ between two trees, or that only one holds.
std::string TreeDifferences(const fs::path& a, const fs::path& b) {
  std::map<std::string, std::string> ta = Tree(a);
  std::map<std::string, std::string> tb = Tree(b);
  std::string out;
  for (const auto& [name, bytes] : ta) {
    auto other = tb.find(name);
    if (other == tb.end())
      out += name + " only in " + a.string() + "\n";
    else if (other->second != bytes)
      out += name + " differs (" + std::to_string(bytes.size()) + " and " +
             std::to_string(other->second.size()) + " bytes)\n";
  }
  for (const auto& [name, bytes] : tb)
    if (ta.find(name) == ta.end()) out += name + " only in " + b.string() + "\n";
  return out;
}

bool ScreenHas(const PtyTerminal& t, const std::string& text) {
  for (int row = 0; row < t.Rows(); ++row) {
    if (t.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// A person at the terminal: waits until the screen shows `prompt`, then types `keys`.
class Typist {
 public:
  Typist(PtyTerminal& t, fs::path transcript) : t_(t), transcript_(std::move(transcript)) {}

  void At(const std::string& prompt, const std::string& keys) {
    if (::testing::Test::HasFailure()) return;
    ASSERT_TRUE(t_.WaitFor([&] { return ScreenHas(t_, prompt); }))
        << "no \"" << prompt << "\" on the screen\n"
        << t_.Dump();
    t_.Write(keys);
    ASSERT_TRUE(t_.WaitInputRead());
  }

  // The same once a program waits for a key at `prompt` (a wait in the run's transcript after
  // the last one answered), so that a key never arrives between the prompt and the wait.
  void AtWait(const std::string& prompt, const std::string& keys) {
    if (::testing::Test::HasFailure()) return;
    ASSERT_TRUE(t_.WaitFor([&] { return NewWaitAt(prompt); }))
        << "no wait at \"" << prompt << "\"\n"
        << t_.Dump();
    At(prompt, keys);
  }

 private:
  bool NewWaitAt(const std::string& prompt) {
    std::ifstream in(transcript_);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.back() != '}') continue;  // a line still being written
      nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
      if (e.is_discarded() || e.value("event", "") != "screen" || e.value("why", "") == "exit")
        continue;
      int seq = e.value("seq", 0);
      if (seq <= answered_) continue;
      for (const auto& row : e["text"]) {
        if (row.get<std::string>().find(prompt) != std::string::npos) {
          answered_ = seq;
          return true;
        }
      }
    }
    return false;
  }

  PtyTerminal& t_;
  fs::path transcript_;
  int answered_ = 0;
};

const std::string kCtrlF4 = "\x1b[1;5S";

// A fresh sample machine in `dir`; the recorded run and its replay each get one of their own.
void MakeSample(const fs::path& dir) {
  std::string command =
      testing_support::BinPath("kalorix-sample") + " " + dir.string() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

std::vector<std::string> MachineArgs(const fs::path& sm, const std::string& floppy) {
  std::vector<std::string> args = {"--drive", "A=" + (sm / "dist").string() + ":1.44M"};
  if (floppy == "720K")
    args.insert(args.end(), {"--drive", "B=" + (sm / "floppy1").string() + "," +
                                            (sm / "floppy2").string() + ":720K"});
  args.insert(args.end(), {"--drive", "C=" + (sm / "hd").string(), "--cd", "A:\\"});
  return args;
}

class RecordReplay : public ::testing::Test {
 protected:
  fs::path Dir() const { return temp_.Path(); }
  fs::path Recording() const { return Dir() / "session.keys"; }

  // Runs `args` in the terminal with --record and a transcript while `type` types; the exit
  // status.
  int Record(std::vector<std::string> args, const std::function<void(Typist&)>& type) {
    std::vector<std::string> argv = {testterm::BinPath("kalorix-pc"), "--record",
                                     Recording().string(), "--transcript",
                                     (Dir() / "recorded.jsonl").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    PtyTerminal t(25, 80);
    EXPECT_TRUE(t.Start(argv, {}));
    Typist typist(t, Dir() / "recorded.jsonl");
    type(typist);
    int status = t.WaitExit();
    EXPECT_TRUE(WIFEXITED(status)) << t.Dump();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Replays the recording headless on `args`; checks the status, the programs that ended and
  // the final screen, cell for cell (characters, attributes, cursor, mode).
  void Replay(const std::vector<std::string>& args, int recorded_status) {
    testing_support::MachineRun run = testing_support::RunMachine(args, ReadFile(Recording()));
    EXPECT_EQ(run.status, recorded_status) << run.stderr_text << ReadFile(Recording());
    std::vector<nlohmann::json> recorded = ReadTranscript(Dir() / "recorded.jsonl");
    EXPECT_EQ(ProgramEnds(run.transcript), ProgramEnds(recorded));
    nlohmann::json screen = FinalScreen(recorded);
    ASSERT_FALSE(screen.is_null());
    EXPECT_EQ(FinalScreen(run.transcript).dump(1), screen.dump(1)) << ReadFile(Recording());
  }

  testing_support::TempDir temp_;
};

std::vector<pc::KeyItem> Items(const std::string& text) {
  std::vector<pc::KeyItem> items;
  pc::KeyFileError error;
  EXPECT_TRUE(pc::ParseKeyFile(text, &items, &error)) << error.message << "\n" << text;
  return items;
}

TEST_F(RecordReplay, AHardDiskInstallationOverAnEarlierOne) {
  MakeSample(Dir() / "rec");
  MakeSample(Dir() / "play");
  const char* files[] = {"NUTRIX3.EXE",  "NUTRIX.HLP",  "MEAL.IDX",   "MEAL.AUX",
                         "ORDERING.FRM", "NOTICE.DOC",  "MEAL.RES",   "LOOKUP.EXE",
                         "REFRAME.EXE",  "RESPACK.EXE", "GUIDES3.DOC"};
  std::vector<std::string> args = MachineArgs(Dir() / "rec", "");
  args.push_back("A:\\INSTALL.EXE");
  int status = Record(args, [&](Typist& type) {
    type.AtWait("NOW are:", "\r");
    // The replay command names the runner as it was started, here by its path in the build.
    EXPECT_NE(ReadFile(Recording()).find("#   " + testterm::BinPath("kalorix-pc") + " --drive"),
              std::string::npos)
        << ReadFile(Recording());
    type.AtWait("Are you installing on a hard drive?", "y");
    type.AtWait("Example: c:\\diet", "\r");
    for (const char* file : files) {
      std::string name = file;
      // Keep the old help file; after MEAL.IDX a stray key that the next question's flush
      // throws away.
      std::string answer = name == "NUTRIX.HLP" ? "N" : name == "MEAL.IDX" ? "Yz" : "Y";
      type.AtWait("C:\\DIET\\" + name + " exists. Overwrite it?  Y/N", answer);
    }
    // RESPACK.EXE only looks for a key, which the installer then discards: its outcome waits
    // for a key of its own.
    type.AtWait("Done. Press a key", "x");
    type.AtWait("Installation is complete. Press any key", "x");
  });
  ASSERT_EQ(status, 0);
  std::string recording = ReadFile(Recording());
  EXPECT_TRUE(recording.starts_with("# Keys of a terminal session")) << recording;
  EXPECT_NE(recording.find("--drive C=" + (Dir() / "rec" / "hd").string() + " --cd 'A:\\'"),
            std::string::npos)
      << recording;
  EXPECT_NE(recording.find("Enter\ny Enter\n"), std::string::npos) << recording;
  // Y and z typed together reach the buffer together: the installer takes Y and its next
  // question's flush throws z away, both between two waits, so they are one group.
  EXPECT_NE(recording.find("[\"Yz\"]"), std::string::npos) << recording;

  std::vector<std::string> replay = MachineArgs(Dir() / "play", "");
  replay.push_back("A:\\INSTALL.EXE");
  Replay(replay, status);
  EXPECT_EQ(TreeDifferences(Dir() / "play", Dir() / "rec"), "") << ReadFile(Recording());
  EXPECT_EQ(ReadFile(Dir() / "rec" / "hd" / "DIET" / "NUTRIX.HLP"),
            ReadFile(Dir() / "play" / "hd" / "DIET" / "NUTRIX.HLP"));
}

TEST_F(RecordReplay, AFloppyInstallationWithDiskChanges) {
  MakeSample(Dir() / "rec");
  MakeSample(Dir() / "play");
  std::vector<std::string> args = MachineArgs(Dir() / "rec", "720K");
  args.push_back("A:\\INSTALL.EXE");
  int status = Record(args, [&](Typist& type) {
    type.AtWait("NOW are:", "\r");
    type.AtWait("Are you installing on a hard drive?", "n");
    type.AtWait("of Drive B:. Or, press <ESC> to exit.", "\r");
    // Round the list once and back to disk 2: every change is recorded in its place.
    type.AtWait("Insert a prepared disk in B:\\ and press <ENTER>", kCtrlF4);
    type.At("B: disk 2 of 2", kCtrlF4);
    type.At("B: disk 1 of 2", kCtrlF4);
    type.At("B: disk 2 of 2", "\r");
    type.AtWait("Installation is complete. Press any key", "\r");
  });
  ASSERT_EQ(status, 0);
  std::string recording = ReadFile(Recording());
  EXPECT_NE(recording.find("{disk B 2}\n{disk B 1}\n{disk B 2}\nEnter\nEnter\n"), std::string::npos)
      << recording;
  EXPECT_FALSE(Tree(Dir() / "rec" / "floppy2").empty());

  std::vector<std::string> replay = MachineArgs(Dir() / "play", "720K");
  replay.push_back("A:\\INSTALL.EXE");
  Replay(replay, status);
  EXPECT_EQ(TreeDifferences(Dir() / "play", Dir() / "rec"), "") << ReadFile(Recording());
}

// Type-ahead read by polls, a key a child leaves for its parent, a flush, extended keys and a
// lone Esc: the recording groups what the programs took between waits.
TEST_F(RecordReplay, KeysTakenBetweenWaitsComeAsOneGroup) {
  std::vector<std::string> args = {testterm::BinPath("key-steps")};
  int status = Record(args, [&](Typist& type) {
    type.At("name?", "h");
    type.At("name: h", "i");
    type.At("name: hi", "\r");
    type.At("child: type 2", "p");
    type.At("child read 112", "q");
    type.At("busy 2", "xy");
    type.At("keys", "\x1b[21~");
    type.At("ext 68", "\x01");
    type.At("key read 1", "\x1b[1;2P");
    type.At("ext 84", "\x1b");
  });
  ASSERT_EQ(status, 0);
  std::string recording = ReadFile(Recording());
  std::string keys = recording.substr(recording.find("\n#   " + testterm::BinPath("kalorix-pc")));
  keys = keys.substr(keys.find('\n', 1) + 1);
  EXPECT_EQ(keys, "\"hi\" Enter\n[\"pqxy\"] F10 Ctrl-A Shift-F1 Esc\n");
  EXPECT_EQ(Items(recording).size(), 8u);
  Replay(args, status);
}

}  // namespace
