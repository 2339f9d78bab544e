// Re-installations onto three 360K working-disk images and onto the sample's partitioned FAT16
// hd.img, run once for each of a sample of create, write, open and make-directory points,
// failing there or killing every program there (as a power cut would), and with the disk filling
// up: fsck.fat never finds cross-linked files (a run that ended leaves the images clean, a cut at
// worst lost clusters, and on the hard disk FAT copies apart or the growing database's chain
// longer than its size), every file whose copy finished is whole, the user's own foods are kept,
// and the next installation ends complete with each of them once.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fooddb/food_record.h"
#include "tests/support/disk_tools.h"
#include "tests/support/fault_sample.h"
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

// The working disks of one installation road.
struct Medium {
  const char* name;
  const char* drive;
  std::vector<std::string> images;
  const char* format;  // ":360K", or "" for an image that is there
  std::uint64_t offset;
  const char* dir;           // where the package goes, "" or "DIET/"
  const char* prepare_keys;  // the earlier installation, or null when the sample has it
  const char* keys;
  // A hard disk's FAT copies are written one after the other, and its growing database's chain
  // may be longer than its size after a cut: fsck.fat -a takes both.
  bool hard_disk_cut_findings;
  // Whether the next installation after each fault is checked. The floppy road's keys swap
  // disks after a set number of "Overwrite it?" answers, which falls out of step when a faulted
  // run left another set of files on the disks (RESPACK.EXE's disk is then out at its run).
  bool next_installation_checked;
};

const Medium kMedia[] = {
    {"floppy_360k",
     "B",
     {"w1.img", "w2.img", "w3.img"},
     ":360K",
     0,
     "",
     "Enter n Enter {disk B 2} Enter {disk B 3} Enter Enter",
     "Enter n Enter  Y Y Y Y Y Y  {disk B 2} Enter  Y Y Y Y Y  {disk B 3} Enter  Y  {disk B 2} "
     "Enter",
     false,
     false},
    {"hard_disk", "C", {"hd.img"}, "", 32256, "DIET/", nullptr, "Enter y Enter", true, true},
};

void PrintTo(const Medium& m, std::ostream* os) { *os << m.name; }

// The outcome line (row 10) of the installer's last wait for a key.
std::string Outcome(const MachineRun& run) { return run.LastKeyWaitRow(10); }

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Y for questions, Esc for file and disk prompts, either for notices.
std::string AnswerTail() {
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += " Y Esc";
  return tail + "\n";
}

class ImageFaultLoop : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    const Medium& m = GetParam();
    sample_ = fs::path(tmp_.Path()) / "sm";
    pristine_ = fs::path(tmp_.Path()) / "pristine";
    work_ = fs::path(tmp_.Path()) / "work";
    std::string make =
        testing_support::BinPath("kalorix-sample") + " " + sample_.string() + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    fs::create_directories(pristine_);
    if (m.prepare_keys == nullptr) {
      // The sample's hard disk holds the earlier installation with the user's foods.
      for (const std::string& image : m.images) fs::copy(sample_ / image, pristine_ / image);
      user_ = {"grandma's apple pie", "lentil soup, my recipe", "protein shake, homemade"};
      return;
    }
    MachineRun first = Install(pristine_, {}, std::string(m.prepare_keys) + AnswerTail());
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
    const Medium& m = GetParam();
    std::string list;
    for (const std::string& d : m.images) list += (list.empty() ? "" : ",") + (dir / d).string();
    std::vector<std::string> args = {"--drive",        "A=" + (sample_ / "dist.img").string(),
                                     "--drive",        m.drive + ("=" + list) + m.format,
                                     "--fault-report", tmp_.File("report")};
    for (const std::string& f : faults) args.insert(args.end(), {"--fail", f});
    args.insert(args.end(), {"--snapshot-typed-ahead", "--cd", "A:\\",
                             (sample_ / "dist" / "INSTALL.EXE").string()});
    return testing_support::RunMachine(args, keys);
  }

  // mtools' name for the volume on a working disk.
  std::string At(const std::string& disk) const {
    std::string image = (work_ / disk).string();
    return GetParam().offset == 0 ? image : image + "@@" + std::to_string(GetParam().offset);
  }

  std::string MtoolsRead(const std::string& image, const std::string& name) const {
    std::string out = tmp_.File("mcopy.out");
    fs::remove(out);
    Shell("mcopy -n -i '" + image + "' '::/" + name + "' '" + out + "'");
    return ReadFile(out);
  }

  // Whether fsck.fat may report `line` after a cut.
  bool AllowedAfterACut(const std::string& line) const {
    const Medium& m = GetParam();
    if (line.starts_with("Leaving filesystem unchanged") || line.starts_with("Reclaimed "))
      return true;
    if (!m.hard_disk_cut_findings) return false;
    static const std::regex kLonger(
        R"(  File size is \d+ bytes, cluster chain length is > \d+ bytes\.|  Truncating file to \d+ bytes\.)");
    return line == "FATs differ but appear to be intact." || line == "  Using first FAT." ||
           line == "/" + std::string(m.dir) + "MEAL.DAT" || std::regex_match(line, kLonger);
  }

  // What is wrong with the working disks after a run ("" for nothing).
  std::string Check(bool ended, bool foods_may_go) {
    const Medium& m = GetParam();
    std::string problems;
    std::vector<bool> user_kept(user_.size(), false);
    for (const std::string& disk : m.images) {
      std::string image = (work_ / disk).string();
      // fsck.fat has nothing to say after a run that ended, and after a cut nothing but what
      // a cut may leave (no shared clusters).
      Output fsck = testing_support::FsckVolume(image, m.offset, "-n");
      bool other = false;
      for (const std::string& what : FsckFindings(image, fsck.text))
        if (ended || !AllowedAfterACut(what)) other = true;
      if (other || fsck.status > 1 || (ended && fsck.status != 0))
        problems += "  fsck.fat on " + disk + ":\n" + fsck.text;
      Output names = Shell("mdir -b -i '" + At(disk) + "' ::/" + m.dir);
      std::istringstream lines(names.text);
      std::string line;
      const std::string prefix = "::/" + std::string(m.dir);
      while (std::getline(lines, line)) {
        if (!line.starts_with(prefix)) continue;
        std::string name = line.substr(prefix.size());
        std::string bytes = MtoolsRead(At(disk), m.dir + name);
        if (name == "MEAL.DAT" || name == "MEAL.KPT") {
          for (std::size_t i = 0; i < user_.size(); ++i)
            if (bytes.find(user_[i]) != std::string::npos) user_kept[i] = true;
          continue;
        }
        if (name == "MEAL.RES" || name == "INSTALL.DAT") continue;
        // A file as long as the distribution's has finished its copy: it must be whole.
        std::string expected = ReadFile(sample_ / "dist" / name);
        if (bytes.size() == expected.size() && bytes != expected)
          problems += "  " + disk + ": " + name + " has its size but not its bytes\n";
      }
    }
    for (std::size_t i = 0; i < user_.size(); ++i)
      if (!user_kept[i] && !foods_may_go)
        problems += "  the user's food \"" + user_[i] + "\" is lost\n";
    // fsck.fat -a repairs what a cut left.
    if (!ended) {
      for (const std::string& disk : m.images) {
        std::string image = (work_ / disk).string();
        testing_support::RepairVolume(image, m.offset);
        Output again = testing_support::FsckVolume(image, m.offset, "-n");
        if (again.status != 0) problems += "  after fsck.fat -a, " + disk + ":\n" + again.text;
      }
    }
    return problems;
  }

  // The next installation, without faults, ends complete with each of the user's foods once in
  // the database and nothing kept aside.
  std::string CheckNextInstallation(bool foods_may_go) {
    const Medium& m = GetParam();
    MachineRun run = Install(work_, {}, std::string(m.keys) + AnswerTail());
    std::string problems;
    if (run.status != 0)
      problems += "  next installation: exit status " + std::to_string(run.status) + ": " +
                  run.stderr_text + "\n";
    if (Outcome(run).find("Installation is complete.") == std::string::npos)
      problems += "  next installation: \"" + Outcome(run) + "\"\n";
    std::string meal;
    for (const std::string& disk : m.images) {
      meal += MtoolsRead(At(disk), m.dir + std::string("MEAL.DAT"));
      if (!MtoolsRead(At(disk), m.dir + std::string("MEAL.KPT")).empty())
        problems += "  next installation left MEAL.KPT on " + disk + "\n";
    }
    for (const std::string& food : user_)
      if (Count(meal, food) != 1 && !(foods_may_go && Count(meal, food) == 0))
        problems += "  next installation: \"" + food + "\" " + std::to_string(Count(meal, food)) +
                    " times in MEAL.DAT\n";
    return problems;
  }

  std::string TryOnce(const std::string& fault) {
    fs::remove_all(work_);
    fs::copy(pristine_, work_, fs::copy_options::recursive);
    MachineRun run = Install(work_, {fault}, std::string(GetParam().keys) + AnswerTail());
    bool killed = fault.back() == '!';
    std::string problems;
    if (!killed && run.status != 0 && run.status != 124)
      problems += "  exit status " + std::to_string(run.status) + ": " + run.stderr_text + "\n";
    if (!killed && run.status == 0 &&
        Outcome(run).find("Installation is complete.") == std::string::npos &&
        Outcome(run).find("Installation is incomplete.") == std::string::npos)
      problems += "  outcome \"" + Outcome(run) + "\"\n";
    // A disk that refuses every write from before the kept copy on holds the user's foods in
    // memory alone: when it refuses the new database too they go with it, and the outcome says
    // so, as the README says.
    bool foods_may_go =
        fault.starts_with("full") &&
        Outcome(run).find("Installation is incomplete.") != std::string::npos &&
        MtoolsRead(At(GetParam().images.front()), GetParam().dir + std::string("MEAL.KPT")).empty();
    problems += Check(!killed, foods_may_go);
    if (GetParam().next_installation_checked) problems += CheckNextInstallation(foods_may_go);
    return problems;
  }

  testing_support::TempDir tmp_;
  fs::path sample_;
  fs::path pristine_;
  fs::path work_;
  std::vector<std::string> user_;
};

TEST_P(ImageFaultLoop, NoCutOrFailureCrossLinksFilesOrDamagesAFinishedOne) {
  const Medium& m = GetParam();
  fs::remove_all(work_);
  fs::copy(pristine_, work_, fs::copy_options::recursive);
  MachineRun clean = Install(work_, {}, std::string(m.keys) + AnswerTail());
  ASSERT_EQ(clean.status, 0) << clean.stderr_text;
  ASSERT_EQ(Check(true, false), "");
  const std::string written = std::string("written ") + m.drive;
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
  // Half the installer loop's sample: each point here is a whole installation onto images, each
  // then checked with fsck.fat.
  std::int64_t cap = testing_support::FaultSampleCap(12);
  for (const char* kind : {"create", "write", "open", "mkdir", "close"})
    for (std::int64_t n : testing_support::EvenSample(counts[kind], cap)) {
      trials.push_back(std::string(kind) + ":" + std::to_string(n));
      trials.push_back(std::string(kind) + ":" + std::to_string(n) + "!");
    }
  for (std::int64_t b : testing_support::EvenSample(counts[written] + 1, kFillSamples))
    trials.push_back(std::string("full:") + m.drive + ":" + std::to_string(b - 1));
  std::string failures;
  int failed = 0;
  for (const std::string& fault : trials) {
    std::string found = TryOnce(fault);
    if (found.empty()) continue;
    ++failed;
    failures += "--fail " + fault + ":\n" + found;
  }
  std::cout << "[image fault loop, " << m.name << "] " << trials.size() << " runs (create "
            << counts["create"] << ", write " << counts["write"] << ", open " << counts["open"]
            << " points, " << counts[written] << " bytes to " << m.drive << ":); " << failed
            << " failed" << std::endl;
  EXPECT_EQ(failed, 0) << failures;
}

INSTANTIATE_TEST_SUITE_P(Media, ImageFaultLoop, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<Medium>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
