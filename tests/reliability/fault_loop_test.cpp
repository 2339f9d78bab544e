// Whole installations over an earlier one that holds the user's own foods, run once for every
// fault point the installation passes (or an even sample of them): whatever fails, the
// installer ends normally, says "incomplete" when something is missing, keeps every user record
// in the new database or leaves the old one untouched, and changes nothing outside the target.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fooddb/food_record.h"
#include "install/kept_records.h"
#include "install/package_files.h"
#include "tests/support/fault_sample.h"
#include "tests/support/process_limit.h"
#include "tests/support/run_machine.h"

namespace {

using testing_support::ReadFile;

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::TempDir;

using install::kPackageFiles;
const char* const kKinds[] = {"open",  "create", "read",  "write", "seek",  "mkdir",
                              "chdir", "free",   "alloc", "run",   "close", "sync"};
// Kinds also tried as a lasting failure (the point and every later one), at a few points.
const char* const kLastingKinds[] = {"open", "create", "read", "write"};
constexpr int kLastingSamples = 4;
constexpr int kFillSamples = 16;
constexpr int kRunSeconds = 60;

// Answers any prompt the installer or RESPACK.EXE can show: Y for a yes-or-no question (Esc is
// passed over there), Esc to skip a file or leave a disk prompt or the dialogue, and either for
// a notice that waits for any key. A typed Y at the target field is followed by Esc, which
// leaves the dialogue.
std::string AnswerTail() {
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += " Y Esc";
  return tail + "\n";
}

// One installation road, over an earlier installation made by `prepare_keys` (none: the
// sample's own C:\DIET) with user records added to the database on `old_disk`.
struct Scenario {
  const char* name;
  bool floppy;
  const char* format;  // drive B's disk format
  int disks;           // floppies in drive B's list
  int old_disk;        // floppy: the disk that holds the earlier MEAL.DAT
  const char* prepare_keys;
  const char* keys;  // before the answer tail
};

const Scenario kScenarios[] = {
    {"hard_disk", false, "360K", 3, 0, "", "Enter y Enter"},
    {"floppy_1440k", true, "1.44M", 1, 1, "Enter n Enter Enter", "Enter n Enter"},
    {"floppy_360k", true, "360K", 3, 2, "Enter n Enter {disk B 2} Enter {disk B 3} Enter Enter",
     "Enter n Enter  Y Y Y Y Y Y  {disk B 2} Enter  Y Y Y Y Y  {disk B 3} Enter  Y  {disk B 2} "
     "Enter"},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

struct FileState {
  bool is_dir = false;
  std::string bytes;
  fs::file_time_type time;
  fs::perms perms = fs::perms::none;
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

Snapshot Take(const fs::path& root) {
  Snapshot snap;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    FileState st;
    st.is_dir = e.is_directory();
    if (!st.is_dir) st.bytes = ReadFile(e.path());
    st.time = st.is_dir ? fs::file_time_type{} : e.last_write_time();
    st.perms = e.status().permissions();
    snap[fs::relative(e.path(), root).string()] = st;
  }
  return snap;
}

std::vector<fooddb::FoodRecord> Records(const std::string& bytes) {
  std::vector<fooddb::FoodRecord> out;
  for (std::size_t at = 0; at + fooddb::kFoodRecordBytes <= bytes.size();
       at += fooddb::kFoodRecordBytes) {
    fooddb::FoodRecord r;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), fooddb::kFoodRecordBytes,
                r.bytes.begin());
    out.push_back(r);
  }
  return out;
}

std::string Bytes(const std::vector<fooddb::FoodRecord>& records) {
  std::string out;
  for (const auto& r : records)
    out.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  return out;
}

fooddb::FoodRecord Record(const std::string& name, std::uint8_t user_created, int seed) {
  fooddb::FoodRecord r;
  for (std::size_t i = 0; i < r.bytes.size(); ++i)
    r.bytes[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(seed) * 5);
  r.bytes[fooddb::kNameLengthOffset] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), r.bytes.begin() + fooddb::kNameOffset);
  r.bytes[fooddb::kUserCreatedOffset] = user_created;
  fooddb::SetRecordNumber(r, static_cast<std::uint16_t>(9000 + seed));
  return r;
}

// The records a re-installation must keep.
std::vector<fooddb::FoodRecord> UserRecords(const std::string& database) {
  std::vector<fooddb::FoodRecord> kept;
  for (const auto& r : Records(database))
    if (install::IsKeptRecord(r)) kept.push_back(r);
  return kept;
}

bool SameButNumber(fooddb::FoodRecord a, fooddb::FoodRecord b) {
  fooddb::SetRecordNumber(a, 0);
  fooddb::SetRecordNumber(b, 0);
  return a.bytes == b.bytes;
}

struct MachineRun {
  int status = -1;
  std::vector<nlohmann::json> transcript;
  std::string report;
};

// kalorix-pc headless, killed after kRunSeconds (a hang shows as status 128 + SIGKILL).
MachineRun RunMachine(const std::vector<std::string>& args, const std::string& keys,
                      const TempDir& dir) {
  dir.Write("keys", keys);
  std::remove(dir.File("transcript").c_str());
  std::remove(dir.File("report").c_str());
  std::vector<std::string> argv_strings{
      BinPath("kalorix-pc"),  "--keys",         dir.File("keys"),   "--transcript",
      dir.File("transcript"), "--fault-report", dir.File("report"), "--snapshot-typed-ahead"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    std::FILE* err = std::freopen(dir.File("stderr").c_str(), "w", stderr);
    std::FILE* out = std::freopen("/dev/null", "w", stdout);
    std::FILE* in = std::freopen("/dev/null", "r", stdin);
    (void)err, (void)out, (void)in;
    execv(argv[0], argv.data());
    _exit(127);
  }
  MachineRun run;
  run.status = testing_support::WaitWithLimit(pid, std::chrono::seconds(kRunSeconds)).status;
  std::ifstream transcript(dir.File("transcript"));
  std::string line;
  while (std::getline(transcript, line))
    if (!line.empty()) run.transcript.push_back(nlohmann::json::parse(line, nullptr, false));
  run.report = ReadFile(dir.File("report"));
  return run;
}

std::string ScreenText(const nlohmann::json& screen) {
  std::string text;
  if (!screen.contains("text")) return text;
  for (const auto& row : screen["text"]) text += row.get<std::string>() + "\n";
  return text;
}

class FaultLoop : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const Scenario& s = GetParam();
    pristine_ = fs::path(temp_.Path()) / "pristine";
    std::string command = BinPath("kalorix-sample") + " " + pristine_.string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove(pristine_ / ".kalorix-sample");
    if (s.floppy) {
      MachineRun prepared =
          RunMachine(Args(pristine_), std::string(s.prepare_keys) + AnswerTail(), runs_);
      ASSERT_EQ(prepared.status, 0) << ReadFile(runs_.File("stderr"));
      // The earlier installation's database gets the user's own foods, and two that are not
      // kept: the package's own flagged record and one with another flag value.
      fs::path db = pristine_ / ("floppy" + std::to_string(s.old_disk)) / "MEAL.DAT";
      auto records = Records(ReadFile(db));
      ASSERT_FALSE(records.empty());
      records.insert(records.begin() + 5, Record("my granola", 1, 1));
      records.push_back(Record("whale blubber", 1, 2));
      records.push_back(Record("aunt's stew", 1, 3));
      records.push_back(Record("odd flag", 2, 4));
      records.push_back(Record("pea soup, home", 1, 5));
      std::ofstream(db, std::ios::binary | std::ios::trunc) << Bytes(records);
    }
    ASSERT_FALSE(UserRecords(ReadFile(OldDatabase(pristine_))).empty());
  }

  std::vector<std::string> Args(const fs::path& root) const {
    const Scenario& s = GetParam();
    std::string disks;
    for (int i = 1; i <= s.disks; ++i)
      disks += (i > 1 ? "," : "") + (root / ("floppy" + std::to_string(i))).string();
    return {"--drive",        "A=" + (root / "dist").string() + ":1.44M",
            "--drive",        "B=" + disks + ":" + s.format,
            "--drive",        "C=" + (root / "hd").string(),
            "--cd",           "A:\\",
            "A:\\INSTALL.EXE"};
  }

  fs::path OldDatabase(const fs::path& root) const {
    const Scenario& s = GetParam();
    return s.floppy ? root / ("floppy" + std::to_string(s.old_disk)) / "MEAL.DAT"
                    : root / "hd" / "DIET" / "MEAL.DAT";
  }

  // Host directories (relative to the machine's root) that the installation may change. When
  // a fault brought the dialogue back, the answers that followed may have taken the other road.
  std::vector<std::string> TargetDirs(bool both_roads = false) const {
    const Scenario& s = GetParam();
    std::vector<std::string> dirs;
    if (!s.floppy || both_roads) dirs.push_back("hd/DIET");
    if (s.floppy || both_roads)
      for (int i = 1; i <= s.disks; ++i) dirs.push_back("floppy" + std::to_string(i));
    return dirs;
  }

  bool InTarget(const std::string& relative, bool both_roads) const {
    for (const std::string& dir : TargetDirs(both_roads))
      if (relative == dir || relative.starts_with(dir + "/")) return true;
    return false;
  }

  // Runs one installation with `faults` on a fresh copy; returns what went wrong ("" for
  // nothing) and, in `report`, the run's fault report.
  std::string TryOnce(const std::vector<std::string>& faults, std::string* report) {
    fs::path root = fs::path(temp_.Path()) / "work";
    fs::remove_all(root);
    fs::copy(pristine_, root, fs::copy_options::recursive);
    Snapshot before = Take(root);
    std::string old_db = ReadFile(OldDatabase(root));
    std::vector<std::string> args;
    for (const std::string& f : faults) args.insert(args.end(), {"--fail", f});
    std::vector<std::string> machine = Args(root);
    args.insert(args.end(), machine.begin(), machine.end());
    MachineRun run = RunMachine(args, std::string(GetParam().keys) + AnswerTail(), runs_);
    if (report != nullptr) *report = run.report;
    std::vector<std::string> problems;

    // Ended normally; the key file runs out only where a prompt waits.
    std::string last_screen;
    std::string outcome;
    int road_questions = 0;
    for (const auto& e : run.transcript) {
      if (e.value("event", "") != "screen") continue;
      last_screen = ScreenText(e);
      if (e.value("why", "") == "key" &&
          last_screen.find("Are you installing on a hard drive?") != std::string::npos)
        ++road_questions;
      if (last_screen.find("Installation is complete.") != std::string::npos) outcome = "complete";
      if (last_screen.find("Installation is incomplete.") != std::string::npos)
        outcome = "incomplete";
    }
    if (run.status == 124) {
      bool at_prompt = false;
      for (const char* prompt : {"Installation is", "Overwrite it?", "Insert", "Error in disk file",
                                 "Continue?", "Press"})
        if (last_screen.find(prompt) != std::string::npos) at_prompt = true;
      if (!at_prompt) problems.push_back("the keys ran out away from any prompt:\n" + last_screen);
    } else if (run.status != 0) {
      problems.push_back("exit status " + std::to_string(run.status) + ": " +
                         ReadFile(runs_.File("stderr")) + "\n" + last_screen);
    }
    // No program of the machine crashed, children included.
    for (const auto& e : run.transcript) {
      int code = e.value("event", "") == "exit" ? e.value("code", 0) : 0;
      if (code == 128 + SIGSEGV || code == 128 + SIGABRT || code == 128 + SIGBUS ||
          code == 128 + SIGILL || code == 128 + SIGFPE)
        problems.push_back(e.value("program", "?") + " crashed: " + ReadFile(runs_.File("stderr")));
    }

    // Every user record in the new database, or in the copy the installer keeps of them beside
    // it until they are back (MEAL.KPT, which the next installation adds back), or the old
    // database as it was.
    std::vector<fooddb::FoodRecord> kept = UserRecords(old_db);
    std::vector<std::string> databases;
    std::string old_now;
    if (fs::exists(OldDatabase(root))) old_now = ReadFile(OldDatabase(root));
    for (const std::string& dir : TargetDirs()) {
      for (const char* name : {"MEAL.DAT", "MEAL.KPT"})
        if (fs::exists(root / dir / name)) databases.push_back(ReadFile(root / dir / name));
    }
    // A disk that refuses every write from before the kept copy on (a lasting failure, a full
    // disk) holds the records in memory alone, as an installation without the copy does: when
    // it refuses the new database too they go with it, and the outcome says so. Only then.
    bool lasting =
        faults.size() == 1 && (faults[0].ends_with("+") || faults[0].starts_with("full"));
    bool kept_in_memory_alone = false;
    if (lasting && outcome == "incomplete") {
      kept_in_memory_alone = true;
      std::size_t fresh = fs::file_size(root / "dist" / "MEAL.DAT");
      for (const std::string& dir : TargetDirs()) {
        for (const char* name : {"MEAL.KPT", "MEAL.KP$"})
          if (fs::exists(root / dir / name)) kept_in_memory_alone = false;
        if (fs::exists(root / dir / "MEAL.DAT") && fs::file_size(root / dir / "MEAL.DAT") >= fresh)
          kept_in_memory_alone = false;
      }
    }
    if (old_now != old_db && !kept_in_memory_alone) {
      for (const auto& k : kept) {
        bool found = false;
        for (const std::string& db : databases)
          for (const auto& r : Records(db))
            if (SameButNumber(r, k)) found = true;
        if (!found)
          problems.push_back("the user record \"" + std::string(fooddb::FoodName(k)) +
                             "\" is lost: the old MEAL.DAT was replaced (" +
                             std::to_string(old_now.size()) +
                             " bytes now) and the record is in no target MEAL.DAT or MEAL.KPT");
      }
    }

    // The outcome says incomplete whenever a package file is missing or differs.
    bool both_roads = road_questions > 1;
    if (outcome == "complete") {
      std::string dist_db = ReadFile(root / "dist" / "MEAL.DAT");
      for (std::string_view file : kPackageFiles) {
        std::string name(file);
        bool installed = false;
        std::string expected = ReadFile(root / "dist" / name);
        for (const std::string& dir : TargetDirs(both_roads)) {
          fs::path p = root / dir / name;
          if (!fs::exists(p)) continue;
          std::string got = ReadFile(p);
          if (std::string(name) == "MEAL.DAT")
            installed = installed || got.starts_with(dist_db);
          else if (std::string(name) == "MEAL.RES")
            installed = installed || !got.empty();
          else
            installed = installed || got == expected;
        }
        if (!installed)
          problems.push_back(std::string("\"Installation is complete.\" without ") + name);
      }
    }

    // Nothing outside the target changed; the distribution least of all.
    Snapshot after = Take(root);
    for (const auto& [path, state] : before) {
      if (InTarget(path, both_roads)) continue;
      auto it = after.find(path);
      if (it == after.end())
        problems.push_back("removed outside the target: " + path);
      else if (!(it->second == state))
        problems.push_back("changed outside the target: " + path);
    }
    for (const auto& [path, state] : after)
      if (!InTarget(path, both_roads) && !before.contains(path))
        problems.push_back("made outside the target: " + path);

    std::string text;
    for (const std::string& p : problems) text += "  " + p + "\n";
    if (!text.empty())
      text += "  (outcome shown: " + (outcome.empty() ? std::string("none") : outcome) + ")\n";
    return text;
  }

  TempDir temp_;
  TempDir runs_;
  fs::path pristine_;
};

TEST_P(FaultLoop, EveryFaultPointKeepsTheUsersRecordsAndEndsNormally) {
  std::string report;
  std::string problems = TryOnce({}, &report);
  ASSERT_EQ(problems, "") << "without faults";
  std::map<std::string, std::int64_t> counts;
  std::istringstream lines(report);
  std::string word;
  while (lines >> word) {
    if (word == "written") {
      std::string drive;
      std::int64_t n = 0;
      lines >> drive >> n;
      counts["written " + drive] = n;
    } else {
      lines >> counts[word];
    }
  }
  ASSERT_GT(counts["write"], 0) << report;
  ASSERT_GT(counts["run"], 0) << "the table builders ran: " << report;

  std::vector<std::vector<std::string>> trials;
  std::string summary;
  std::int64_t cap = testing_support::FaultSampleCap(24);
  for (const char* kind : kKinds) {
    std::vector<std::int64_t> points = testing_support::EvenSample(counts[kind], cap);
    for (std::int64_t n : points) trials.push_back({std::string(kind) + ":" + std::to_string(n)});
    summary += " " + std::string(kind) + " " + std::to_string(points.size()) + "/" +
               std::to_string(counts[kind]);
  }
  for (const char* kind : kLastingKinds)
    for (std::int64_t n : testing_support::EvenSample(counts[kind], kLastingSamples))
      trials.push_back({std::string(kind) + ":" + std::to_string(n) + "+"});
  std::string drive = GetParam().floppy ? "B" : "C";
  std::int64_t written = counts["written " + drive];
  for (std::int64_t b : testing_support::EvenSample(written + 1, kFillSamples))
    trials.push_back({"full:" + drive + ":" + std::to_string(b - 1)});
  summary += " lasting " + std::to_string(kLastingSamples * 4) + " full " +
             std::to_string(std::min<std::int64_t>(kFillSamples, written + 1));

  std::string failures;
  int failed = 0;
  for (const auto& faults : trials) {
    std::string found = TryOnce(faults, nullptr);
    if (found.empty()) continue;
    ++failed;
    failures += "--fail " + faults[0] + ":\n" + found;
  }
  std::cout << "[fault loop] " << GetParam().name << ": " << trials.size()
            << " fault points exercised (kind tried/passed:" << summary << ")"
            << (cap > 0 ? ", sampled at most " + std::to_string(cap) + " a kind" : std::string())
            << "; " << failed << " failed" << std::endl;
  RecordProperty("fault_points", static_cast<int>(trials.size()));
  EXPECT_EQ(failed, 0) << failures;
}

INSTANTIATE_TEST_SUITE_P(Installations, FaultLoop, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
