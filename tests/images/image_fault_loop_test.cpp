// A floppy re-installation onto three 360K working-disk images, run once for each of a sample
// of create, write and make-directory points, failing there or killing every program there (as a
// power cut would), and with the disk filling up: fsck.fat never finds cross-linked files or
// unequal FATs (a run that ended leaves the images clean, a cut at worst lost clusters), every
// file whose copy finished is whole, and the user's own foods are kept.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fooddb/food_record.h"
#include "tests/support/disk_tools.h"
#include "tests/support/files.h"
#include "tests/support/run_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MachineRun;
using testing_support::ReadFile;

using Output = testing_support::ShellOutput;
using testing_support::FsckFindings;
using testing_support::Shell;

constexpr std::int64_t kFillSamples = 16;
const char* const kDisks[] = {"w1.img", "w2.img", "w3.img"};
const char* const kPrepareKeys = "Enter n Enter {disk B 2} Enter {disk B 3} Enter Enter";
const char* const kKeys =
    "Enter n Enter  Y Y Y Y Y Y  {disk B 2} Enter  Y Y Y Y Y  {disk B 3} Enter  Y  {disk B 2} "
    "Enter";

// Y for questions, Esc for file and disk prompts, either for notices.
std::string AnswerTail() {
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += " Y Esc";
  return tail + "\n";
}

// The points to try out of `count`: all, or `cap` spread evenly with the first and the last.
std::vector<std::int64_t> Sample(std::int64_t count, std::int64_t cap) {
  std::vector<std::int64_t> points;
  if (cap <= 0 || count <= cap) {
    for (std::int64_t i = 1; i <= count; ++i) points.push_back(i);
    return points;
  }
  for (std::int64_t i = 0; i < cap; ++i) points.push_back(1 + i * (count - 1) / (cap - 1));
  return points;
}

std::int64_t SampleCap() {
  const char* text = std::getenv("KALORIX_FAULT_SAMPLE");
  return text != nullptr ? std::atoll(text) : 12;
}

class ImageFaultLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = fs::path(tmp_.Path()) / "sm";
    pristine_ = fs::path(tmp_.Path()) / "pristine";
    work_ = fs::path(tmp_.Path()) / "work";
    std::string make =
        testing_support::BinPath("kalorix-sample") + " " + sample_.string() + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    fs::create_directories(pristine_);
    MachineRun first = Install(pristine_, {}, std::string(kPrepareKeys) + AnswerTail());
    ASSERT_EQ(first.status, 0) << first.stderr_text;
    // The earlier installation's database on disk 2 gets the user's own foods.
    std::string image = (pristine_ / "w2.img").string();
    std::string meal = MtoolsRead(image, "MEAL.DAT");
    ASSERT_GE(meal.size(), 116u);
    for (const char* food : {"my granola", "aunt's stew"}) {
      std::string r = meal.substr(0, 116);
      r[fooddb::kNameLengthOffset] = static_cast<char>(std::string(food).size());
      r.replace(fooddb::kNameOffset, std::string(food).size(), food);
      r[fooddb::kUserCreatedOffset] = 1;
      meal += r;
      user_.push_back(food);
    }
    std::string host = tmp_.File("MEAL.DAT");
    std::ofstream(host, std::ios::binary) << meal;
    ASSERT_EQ(Shell("mcopy -o -i '" + image + "' '" + host + "' ::/MEAL.DAT").status, 0);
  }

  MachineRun Install(const fs::path& dir, const std::vector<std::string>& faults,
                     const std::string& keys) {
    std::string list;
    for (const char* d : kDisks) list += (list.empty() ? "" : ",") + (dir / d).string();
    std::vector<std::string> args = {"--drive",        "A=" + (sample_ / "dist.img").string(),
                                     "--drive",        "B=" + list + ":360K",
                                     "--fault-report", tmp_.File("report")};
    for (const std::string& f : faults) args.insert(args.end(), {"--fail", f});
    args.insert(args.end(), {"--snapshot-typed-ahead", "--cd", "A:\\",
                             (sample_ / "dist" / "INSTALL.EXE").string()});
    return testing_support::RunMachine(args, keys);
  }

  std::string MtoolsRead(const std::string& image, const std::string& name) const {
    std::string out = tmp_.File("mcopy.out");
    fs::remove(out);
    Shell("mcopy -n -i '" + image + "' '::/" + name + "' '" + out + "'");
    return ReadFile(out);
  }

  // What is wrong with the working disks after a run ("" for nothing).
  std::string Check(bool ended) {
    std::string problems;
    bool user_kept[2] = {false, false};
    for (const char* disk : kDisks) {
      std::string image = (work_ / disk).string();
      // fsck.fat has nothing to say after a run that ended, and after a cut nothing but that
      // it would reclaim unused clusters (no shared clusters, no unequal FATs).
      Output fsck = Shell("fsck.fat -n '" + image + "'");
      bool other = false;
      for (const std::string& what : FsckFindings(image, fsck.text))
        if (ended ||
            (!what.starts_with("Leaving filesystem unchanged") && !what.starts_with("Reclaimed ")))
          other = true;
      if (other || fsck.status > 1 || (ended && fsck.status != 0))
        problems += std::string("  fsck.fat on ") + disk + ":\n" + fsck.text;
      Output names = Shell("mdir -b -i '" + image + "' ::");
      std::istringstream lines(names.text);
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.starts_with("::/")) continue;
        std::string name = line.substr(3);
        std::string bytes = MtoolsRead(image, name);
        if (name == "MEAL.DAT" || name == "MEAL.KPT") {
          for (int i = 0; i < 2; ++i)
            if (bytes.find(user_[i]) != std::string::npos) user_kept[i] = true;
          continue;
        }
        if (name == "MEAL.RES" || name == "INSTALL.DAT") continue;
        // A file as long as the distribution's has finished its copy: it must be whole.
        std::string expected = ReadFile(sample_ / "dist" / name);
        if (bytes.size() == expected.size() && bytes != expected)
          problems += "  " + std::string(disk) + ": " + name + " has its size but not its bytes\n";
      }
    }
    for (int i = 0; i < 2; ++i)
      if (!user_kept[i]) problems += "  the user's food \"" + user_[i] + "\" is lost\n";
    // fsck.fat -a reclaims what a cut left lost.
    if (!ended) {
      for (const char* disk : kDisks) {
        std::string image = (work_ / disk).string();
        Shell("fsck.fat -a '" + image + "'");
        Output again = Shell("fsck.fat -n '" + image + "'");
        if (again.status != 0)
          problems += std::string("  after fsck.fat -a, ") + disk + ":\n" + again.text;
      }
    }
    return problems;
  }

  std::string TryOnce(const std::string& fault) {
    fs::remove_all(work_);
    fs::copy(pristine_, work_, fs::copy_options::recursive);
    MachineRun run = Install(work_, {fault}, std::string(kKeys) + AnswerTail());
    bool killed = fault.back() == '!';
    std::string problems;
    if (!killed && run.status != 0 && run.status != 124)
      problems += "  exit status " + std::to_string(run.status) + ": " + run.stderr_text + "\n";
    problems += Check(!killed);
    return problems;
  }

  testing_support::TempDir tmp_;
  fs::path sample_;
  fs::path pristine_;
  fs::path work_;
  std::vector<std::string> user_;
};

TEST_F(ImageFaultLoop, NoCutOrFailureCrossLinksFilesOrDamagesAFinishedOne) {
  fs::remove_all(work_);
  fs::copy(pristine_, work_, fs::copy_options::recursive);
  MachineRun clean = Install(work_, {}, std::string(kKeys) + AnswerTail());
  ASSERT_EQ(clean.status, 0) << clean.stderr_text;
  ASSERT_EQ(Check(true), "");
  std::map<std::string, std::int64_t> counts;
  std::istringstream report(ReadFile(tmp_.File("report")));
  std::string word;
  while (report >> word) {
    if (word == "written") {
      std::string drive;
      report >> drive >> counts["written " + drive];
    } else {
      report >> counts[word];
    }
  }
  ASSERT_GT(counts["write"], 0);
  std::vector<std::string> trials;
  for (const char* kind : {"create", "write", "open", "mkdir"})
    for (std::int64_t n : Sample(counts[kind], SampleCap())) {
      trials.push_back(std::string(kind) + ":" + std::to_string(n));
      trials.push_back(std::string(kind) + ":" + std::to_string(n) + "!");
    }
  for (std::int64_t b : Sample(counts["written B"] + 1, kFillSamples))
    trials.push_back("full:B:" + std::to_string(b - 1));
  std::string failures;
  int failed = 0;
  for (const std::string& fault : trials) {
    std::string found = TryOnce(fault);
    if (found.empty()) continue;
    ++failed;
    failures += "--fail " + fault + ":\n" + found;
  }
  std::cout << "[image fault loop] " << trials.size() << " runs (create " << counts["create"]
            << ", write " << counts["write"] << ", open " << counts["open"] << " points, "
            << counts["written B"] << " bytes to B:); " << failed << " failed" << std::endl;
  EXPECT_EQ(failed, 0) << failures;
}

}  // namespace
