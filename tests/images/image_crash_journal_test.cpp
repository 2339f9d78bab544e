// A power cut anywhere in a re-installation onto the sample's hd.img, whose programs (INSTALL.EXE,
// RESPACK.EXE, LOOKUP.EXE) each write the image: the run journals every write and barrier that
// reached the image (KALORIX_IMAGE_JOURNAL), and the disks a cut could leave (the image at a
// barrier with a prefix, or a sample of the subsets in order, of the writes that followed it)
// are checked with fsck.fat and mtools. KALORIX_CRASH_STATES (default 0: all) bounds them.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/disk_tools.h"
#include "tests/support/files.h"
#include "tests/support/run_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Shell;

constexpr std::uint64_t kPartition = 32256;
const char* const kFoods[] = {"grandma's apple pie", "lentil soup, my recipe",
                              "protein shake, homemade"};

struct Write {
  std::uint64_t offset;
  std::string bytes;
};
using Epoch = std::vector<Write>;  // the writes between two barriers

// The epochs of the image with `inode` in a journal: a barrier ends each.
std::vector<Epoch> ReadJournal(const std::string& journal, std::uint64_t inode) {
  std::string j = ReadFile(journal);
  std::vector<Epoch> epochs(1);
  for (std::size_t at = 0; at + 25 <= j.size();) {
    std::uint64_t of = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::memcpy(&of, j.data() + at + 1, 8);
    std::memcpy(&offset, j.data() + at + 9, 8);
    std::memcpy(&length, j.data() + at + 17, 8);
    char kind = j[at];
    at += 25;
    if (of == inode && kind == 'W') epochs.back().push_back({offset, j.substr(at, length)});
    if (of == inode && kind == 'B') epochs.emplace_back();
    if (kind == 'W') at += length;
  }
  return epochs;
}

// Runs a machine with its image writes journaled into `journal`: the epochs of `image`.
void JournaledRun(const std::vector<std::string>& args, const std::string& keys,
                  const std::string& image, const std::string& journal,
                  std::vector<Epoch>* epochs) {
  setenv("KALORIX_IMAGE_JOURNAL", journal.c_str(), 1);
  testing_support::MachineRun run = testing_support::RunMachine(args, keys);
  unsetenv("KALORIX_IMAGE_JOURNAL");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  struct stat st {};
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  *epochs = ReadJournal(journal, st.st_ino);
}

// One disk a cut can leave: the image after `epoch` whole epochs, with the writes of the next
// that `pick` takes.
struct State {
  std::size_t epoch;
  std::vector<bool> pick;
};

std::vector<State> States(const std::vector<Epoch>& epochs, std::size_t wanted) {
  std::vector<State> all;
  std::minstd_rand random(27);
  for (std::size_t e = 0; e < epochs.size(); ++e) {
    std::size_t n = epochs[e].size();
    for (std::size_t k = 0; k <= n; ++k) {
      std::vector<bool> pick(n, false);
      for (std::size_t i = 0; i < k; ++i) pick[i] = true;
      all.push_back({e, pick});
    }
    for (int s = 0; n >= 2 && s < 2; ++s) {
      std::vector<bool> pick(n);
      for (std::size_t i = 0; i < n; ++i) pick[i] = ((random() >> 7) & 1) != 0;
      all.push_back({e, pick});
    }
  }
  if (wanted == 0 || wanted >= all.size()) return all;
  std::vector<State> some;
  for (std::size_t i = 0; i < wanted; ++i) some.push_back(all[i * all.size() / wanted]);
  return some;
}

// The files of \DIET on an image, by name.
std::map<std::string, std::string> DietFiles(const std::string& image, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  Shell("mcopy -n -s -i '" + image + "@@" + std::to_string(kPartition) + "' '::/DIET/*' '" + dir +
        "/'");
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = ReadFile(e.path());
  return files;
}

std::map<std::string, std::string> HostFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path());
  return files;
}

TEST(ImageCrashJournal, EveryDiskACutOfAReinstallationLeavesKeepsFinishedFilesAndTheFoods) {
  testing_support::TempDir tmp;
  fs::path sample = fs::path(tmp.Path()) / "sm";
  ASSERT_EQ(std::system(
                (testing_support::BinPath("kalorix-sample") + " " + sample.string() + " >/dev/null")
                    .c_str()),
            0);
  std::string hd = (sample / "hd.img").string();
  const std::string start = ReadFile(hd);
  std::vector<Epoch> epochs;
  ASSERT_NO_FATAL_FAILURE(JournaledRun({"--drive", "A=" + (sample / "dist").string() + ":1.44M",
                                        "--drive", "C=" + hd, "--cd", "A:\\", "A:\\INSTALL.EXE"},
                                       "Enter y Enter  Y Y Y Y Y Y Y Y Y Y Y  x x", hd,
                                       tmp.File("journal"), &epochs));
  ASSERT_GT(epochs.size(), 10u) << "a re-installation passes many barriers";

  // What a file may hold: its version before, the distribution's, the one the run left.
  std::map<std::string, std::set<std::string>> versions;
  for (const auto& [name, bytes] : HostFiles(sample / "hd" / "DIET")) versions[name].insert(bytes);
  for (const auto& [name, bytes] : HostFiles(sample / "dist")) versions[name].insert(bytes);
  for (const auto& [name, bytes] : DietFiles(hd, tmp.File("final"))) versions[name].insert(bytes);
  for (auto& [name, set] : versions) set.insert("");  // emptied for its copy, or just made

  const char* wanted = std::getenv("KALORIX_CRASH_STATES");
  std::vector<State> states = States(epochs, wanted == nullptr ? 0 : std::atoi(wanted));
  static const std::regex kAllowed(
      R"(Leaving filesystem unchanged.*|Reclaimed .*|FATs differ but appear to be intact\.|  Using first FAT\.|/DIET/MEAL\.DAT|  File size is \d+ bytes, cluster chain length is > \d+ bytes\.|  Truncating file to \d+ bytes\.)");
  std::string image = tmp.File("state.img");
  std::string durable = start;
  std::size_t applied = 0;  // whole epochs in `durable`
  for (const State& s : states) {
    for (; applied < s.epoch; ++applied)
      for (const Write& w : epochs[applied]) durable.replace(w.offset, w.bytes.size(), w.bytes);
    std::string bytes = durable;
    for (std::size_t i = 0; i < s.pick.size(); ++i)
      if (s.pick[i])
        bytes.replace(epochs[s.epoch][i].offset, epochs[s.epoch][i].bytes.size(),
                      epochs[s.epoch][i].bytes);
    std::ofstream(image, std::ios::binary) << bytes;
    SCOPED_TRACE("after barrier " + std::to_string(s.epoch) + ", writes taken " +
                 std::to_string(std::count(s.pick.begin(), s.pick.end(), true)) + " of " +
                 std::to_string(s.pick.size()));
    testing_support::ShellOutput fsck = testing_support::FsckVolume(image, kPartition, "-n");
    EXPECT_LE(fsck.status, 1) << fsck.text;
    for (const std::string& line : testing_support::FsckFindings(image, fsck.text))
      if (!std::regex_match(line, kAllowed)) ADD_FAILURE() << line << "\n" << fsck.text;
    std::map<std::string, std::string> files = DietFiles(image, tmp.File("seen"));
    std::string kept;
    for (const auto& [name, content] : files) {
      if (name == "MEAL.DAT" || name == "MEAL.KPT") kept += content;
      // The kept foods, and the table builders' work files (renamed over the tables when whole).
      if (name == "MEAL.KPT" || name.find('$') != std::string::npos) continue;
      auto v = versions.find(name);
      EXPECT_TRUE(v != versions.end() && v->second.count(content) != 0)
          << name << ": " << content.size() << " bytes that no version of it had";
    }
    for (const char* food : kFoods)
      EXPECT_NE(kept.find(food), std::string::npos) << "the user's food \"" << food << "\" lost";
  }
}

// A program's closes are held back in batches: when the program has ended, the last of them is
// on the medium too, with a barrier after its last write (for every program of the run: the
// probe's child is the one that writes).
TEST(ImageCrashJournal, WhatAProgramWroteIsOnTheMediumWhenItHasEnded) {
  testing_support::TempDir tmp;
  std::string image = tmp.File("a.img");
  std::vector<Epoch> epochs;
  ASSERT_NO_FATAL_FAILURE(
      JournaledRun({"--drive", "A=" + image + ":1.44M", "--cd", "A:\\",
                    testing_support::BinPath("disk-probe"), "write", "A:\\KEPT.DAT"},
                   "x", image, tmp.File("journal"), &epochs));
  ASSERT_GE(epochs.size(), 2u) << "the file's data, then its entry, each before a barrier";
  EXPECT_TRUE(epochs.back().empty()) << epochs.back().size() << " writes after the last barrier";
  EXPECT_EQ(Shell("mtype -i '" + image + "' ::KEPT.DAT").text, std::string(1000, 'k'));
}

}  // namespace
