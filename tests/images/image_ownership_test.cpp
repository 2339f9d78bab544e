// Disk images belong to the machine that mounted them: a second machine is refused, blank
// images are made whole or not at all, a host program never runs outside the drives, and the
// refusals of things that are no disks say what they are.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/disk_tools.h"
#include "tests/support/files.h"
#include "tests/support/process_limit.h"
#include "tests/support/run_machine.h"

namespace {

using testing_support::BinPath;
using testing_support::MachineRun;
using testing_support::ReadFile;
using testing_support::Shell;

// kalorix-pc with ARGS started headless in the background, its output thrown away.
pid_t StartRunner(const std::vector<std::string>& args) {
  std::vector<std::string> all = {BinPath("kalorix-pc"), "--keys", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  testing_support::Waited waited = testing_support::WaitWithLimit(pid);
  EXPECT_FALSE(waited.timed_out) << "a machine did not end and was killed";
  return waited.status;
}

// Whether some machine holds a lock on the file now.
bool Locked(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool locked = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return locked;
}

bool WaitUntilLocked(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (Locked(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A runner killed with SIGKILL leaves its program to the kernel's parent-death signal, which
// ends it a moment later: the machine is gone only when the last of its programs has let go of
// the image.
bool WaitUntilUnlocked(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (!Locked(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ImageOwnership : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return tmp_.File(name); }
  // A machine that only runs `program` (a host program) with the drive options given.
  MachineRun Run(const std::vector<std::string>& drives, const std::string& program = "/bin/true",
                 const std::string& cd = "") {
    std::vector<std::string> args;
    for (const std::string& d : drives) args.insert(args.end(), {"--drive", d});
    if (!cd.empty()) args.insert(args.end(), {"--cd", cd});
    args.push_back(program);
    return testing_support::RunMachine(args, "");
  }

  testing_support::TempDir tmp_;
};

TEST_F(ImageOwnership, ASecondMachineIsRefusedTheImageAnotherHolds) {
  std::string image = File("c.img");
  pid_t first = StartRunner({"--drive", "A=" + image + ":1.44M", "/bin/sleep", "3"});
  ASSERT_TRUE(WaitUntilLocked(image));
  MachineRun second = Run({"A=" + image});
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.stderr_text, "kalorix-pc: " + image + ": in use by another machine\n");
  // Not even to read it, in another drive of a machine with more disks.
  MachineRun third = Run({"C=" + tmp_.Path(), "B=" + image});
  EXPECT_EQ(third.status, 2);
  kill(first, SIGTERM);
  WaitFor(first);
  EXPECT_FALSE(Locked(image));
  EXPECT_EQ(Run({"A=" + image}).status, 0);
}

TEST_F(ImageOwnership, MachinesShareAWriteProtectedImage) {
  std::string image = File("dist.img");
  ASSERT_EQ(Run({"A=" + image + ":720K"}).status, 0);
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  pid_t first = StartRunner({"--drive", "A=" + image, "/bin/sleep", "3"});
  ASSERT_TRUE(WaitUntilLocked(image));
  MachineRun second = Run({"A=" + image});
  EXPECT_EQ(second.status, 0) << second.stderr_text;
  kill(first, SIGTERM);
  WaitFor(first);
}

// flock(1) and the tools that use it see the machine's lock, and the machine sees theirs.
TEST_F(ImageOwnership, FlockAndTheMachineRefuseEachOther) {
  std::string image = File("c.img");
  ASSERT_EQ(Run({"A=" + image + ":1.44M"}).status, 0);
  pid_t first = StartRunner({"--drive", "A=" + image, "/bin/sleep", "3"});
  ASSERT_TRUE(WaitUntilLocked(image));
  EXPECT_NE(testing_support::Shell("flock -n '" + image + "' true").status, 0);
  EXPECT_NE(testing_support::Shell("flock -n -s '" + image + "' true").status, 0);
  kill(first, SIGTERM);
  WaitFor(first);
  int held = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  MachineRun refused = Run({"A=" + image});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.stderr_text, "kalorix-pc: " + image + ": in use by another machine\n");
  close(held);
  EXPECT_EQ(Run({"A=" + image}).status, 0);
}

// qemu-io kept open on an image, its commands read from a pipe that stays open until it goes;
// `options` ("-r" to open it read-only) before the image.
class HeldByQemu {
 public:
  HeldByQemu(const std::string& qemu_io, const std::string& options, const std::string& image) {
    int commands[2];
    if (pipe2(commands, O_CLOEXEC) != 0) return;
    std::string line = "exec '" + qemu_io + "' -f raw " + options + " '" + image + "' >/dev/null";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(commands[0], STDIN_FILENO);
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(commands[0]);
    commands_ = commands[1];
  }
  HeldByQemu(const HeldByQemu&) = delete;
  HeldByQemu& operator=(const HeldByQemu&) = delete;
  ~HeldByQemu() {
    close(commands_);  // qemu-io ends at the end of its commands
    if (pid_ > 0) WaitFor(pid_);
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
};

// The lock against QEMU's own: qemu-io cannot write an image a machine holds, a machine is
// refused an image qemu-io holds (also as a write-protected one while qemu-io writes it), and
// a read-only qemu-io and the machines that share a write-protected image open it side by side.
TEST_F(ImageOwnership, QemuAndTheMachineRefuseEachOther) {
  std::string qemu_io = testing_support::OnPath("qemu-io");
  if (qemu_io.empty()) GTEST_SKIP() << "qemu-io is not installed (tools/install-deps.sh test)";
  std::string image = File("c.img");
  ASSERT_EQ(Run({"A=" + image + ":1.44M"}).status, 0);
  const std::string before = ReadFile(image);
  const std::string in_use = "kalorix-pc: " + image + ": in use by another machine\n";
  {
    pid_t machine = StartRunner({"--drive", "A=" + image, "/bin/sleep", "3"});
    ASSERT_TRUE(WaitUntilLocked(image));
    testing_support::ShellOutput write =
        Shell("'" + qemu_io + "' -f raw -c 'write -P 0x55 0 512' '" + image + "'");
    EXPECT_NE(write.status, 0);
    EXPECT_NE(write.text.find("Failed to lock byte"), std::string::npos) << write.text;
    kill(machine, SIGTERM);
    WaitFor(machine);
    EXPECT_EQ(ReadFile(image), before);
  }
  {
    HeldByQemu qemu(qemu_io, "", image);
    ASSERT_TRUE(WaitUntilLocked(image));
    MachineRun refused = Run({"A=" + image});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.stderr_text, in_use);
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);  // qemu-io still writes it: no reader shares it
    refused = Run({"A=" + image});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.stderr_text, in_use);
  }
  {
    HeldByQemu reader(qemu_io, "-r", image);
    ASSERT_TRUE(WaitUntilLocked(image));
    MachineRun shared = Run({"A=" + image});
    EXPECT_EQ(shared.status, 0) << shared.stderr_text;
  }
  pid_t machine = StartRunner({"--drive", "A=" + image, "/bin/sleep", "3"});
  ASSERT_TRUE(WaitUntilLocked(image));
  testing_support::ShellOutput read =
      Shell("'" + qemu_io + "' -f raw -r -c 'read 0 512' '" + image + "'");
  EXPECT_EQ(read.status, 0) << read.text;
  testing_support::ShellOutput write =
      Shell("'" + qemu_io + "' -f raw -c 'write -P 0x55 0 512' '" + image + "'");
  EXPECT_NE(write.status, 0) << "a writer beside the machines that share it";
  kill(machine, SIGTERM);
  WaitFor(machine);
  EXPECT_EQ(ReadFile(image), before);
}

// A machine killed while it makes its blank images leaves nothing beside them: every image
// name is a whole image or absent, and the next run takes them.
TEST_F(ImageOwnership, AKillWhileBlanksAreMadeLeavesNothingThatBlocksTheNextRun) {
  std::string list;
  for (int i = 1; i <= 8; ++i) list += (i > 1 ? "," : "") + File("w" + std::to_string(i) + ".img");
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("kill after " + std::to_string(round) + " ms");
    for (int i = 1; i <= 8; ++i) unlink(File("w" + std::to_string(i) + ".img").c_str());
    pid_t runner = StartRunner({"--drive", "B=" + list + ":1.44M", "/bin/true"});
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    kill(runner, SIGKILL);
    WaitFor(runner);
    for (int i = 1; i <= 8; ++i) {
      struct stat st {};
      std::string image = File("w" + std::to_string(i) + ".img");
      if (stat(image.c_str(), &st) == 0) {
        EXPECT_EQ(st.st_size, 1474560) << image;
        EXPECT_TRUE(WaitUntilUnlocked(image)) << image << " stays locked";
      }
    }
    // The blanks are made unnamed: nothing hidden is left beside them.
    for (const auto& e : std::filesystem::directory_iterator(tmp_.Path()))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    MachineRun next = Run({"B=" + list + ":1.44M"});
    EXPECT_EQ(next.status, 0) << next.stderr_text;
  }
  testing_support::ShellOutput fsck = Shell("fsck.fat -n '" + File("w8.img") + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
}

// Ten rounds of `round` on each road a blank is made by: an unnamed file, and the temporary
// name of hosts without unnamed files.
void OnBothBlankRoads(const std::function<void()>& round) {
  for (bool temporary_name : {false, true}) {
    if (temporary_name) setenv("KALORIX_BLANK_TEMPORARY_NAME", "1", 1);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(std::string(temporary_name ? "temporary name" : "unnamed") + ", round " +
                   std::to_string(i));
      round();
    }
  }
  unsetenv("KALORIX_BLANK_TEMPORARY_NAME");
}

// Two machines started together on one missing blank: exactly one makes it and runs, the other
// is refused as for an image another machine holds; nothing else is left beside it.
TEST_F(ImageOwnership, TwoMachinesMakingOneBlankAtOnceRunOneOfThem) {
  std::string image = File("hd.img");
  OnBothBlankRoads([&] {
    unlink(image.c_str());
    pid_t a = StartRunner({"--drive", "C=" + image + ":20M", "/bin/sleep", "0.2"});
    pid_t b = StartRunner({"--drive", "C=" + image + ":20M", "/bin/sleep", "0.2"});
    int first = WaitFor(a);
    int second = WaitFor(b);
    EXPECT_EQ(std::min(first, second), 0);
    EXPECT_EQ(std::max(first, second), 2);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.Path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"hd.img"});
    EXPECT_EQ(Shell("mdir -i '" + image + "@@32256' :: >/dev/null").status, 0) << "not whole";
  });
}

// Whether `name` appeared in the directory that `watch` watches, from the events read now
// (blocking until some come).
bool NameAppeared(int watch, const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  ssize_t n = read(watch, buffer, sizeof buffer);
  bool seen = false;
  for (char* p = buffer; n > 0 && p < buffer + n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(p);
    seen = seen || (event->len > 0 && event->name == name);
    p += sizeof(inotify_event) + event->len;
  }
  return seen;
}

// A blank is locked by its maker from before its name appears: a machine starting at that
// moment finds it held, rather than locking it first and leaving the maker refused, which then
// removed the blank it made from under the other. Watched with inotify, the name is probed as
// it appears.
TEST_F(ImageOwnership, ABlankIsLockedBeforeItsNameAppears) {
  std::string image = File("hd.img");
  OnBothBlankRoads([&] {
    unlink(image.c_str());
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tmp_.Path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    // Held until the probe has looked, however late it comes; then ended.
    pid_t runner = StartRunner({"--drive", "C=" + image + ":20M", "/bin/sleep", "60"});
    while (!NameAppeared(watch, "hd.img")) {
    }
    EXPECT_TRUE(Locked(image)) << "named before it was locked";
    close(watch);
    kill(runner, SIGTERM);
    WaitFor(runner);
  });
}

// Each blank gets a volume serial of its own, as mkfs.fat gives; a temporary name that a
// cut-off run on a host without unnamed files left goes, one that a maker holds stays.
TEST_F(ImageOwnership, EachBlankHasItsOwnSerialAndLeftoversGo) {
  std::string stale = File(".w1.img.AbCdEf");
  std::string held_name = File(".w1.img.GhIjKl");
  std::ofstream(stale) << "cut";
  std::ofstream(held_name) << "making";
  int held = open(held_name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::vector<std::string> images = {File("w1.img"), File("w2.img"), File("w3.img")};
  ASSERT_EQ(Run({"B=" + images[0] + "," + images[1] + "," + images[2] + ":360K"}).status, 0);
  std::vector<std::string> serials;
  for (const std::string& image : images) serials.push_back(ReadFile(image).substr(39, 4));
  EXPECT_NE(serials[0], serials[1]);
  EXPECT_NE(serials[1], serials[2]);
  EXPECT_NE(serials[0], serials[2]);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(held_name));
  close(held);
}

// A host program started in a directory of an image runs in an empty private directory, which
// goes when it ends: what it writes there lands neither in the runner's directory nor on a drive.
TEST_F(ImageOwnership, AHostProgramOnAnImageDirectoryRunsInAPrivateDirectory) {
  std::string image = File("a.img");
  ASSERT_EQ(Run({"A=" + image + ":1.44M"}).status, 0);
  std::string script = File("pwd.sh");
  std::string seen = File("seen.txt");
  std::ofstream(script) << "#!/bin/sh\nls -A > LISTED\npwd > PWD.RAN\n"
                        << "{ pwd; cat LISTED; } > '" << seen << "'\n";
  ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + script + "' ::/PWD.EXE").status, 0);
  std::string runner_dir = File("runner");
  ASSERT_EQ(mkdir(runner_dir.c_str(), 0777), 0);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(runner_dir.c_str()), 0);
  MachineRun run = Run({"A=" + image}, "A:\\PWD.EXE", "A:\\");
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(run.status, 0) << run.stderr_text;
  std::string text = testing_support::ReadFile(seen);
  std::string dir = text.substr(0, text.find('\n'));
  EXPECT_EQ(text, dir + "\nLISTED\n") << "the private directory was not empty";
  EXPECT_NE(dir, runner_dir);
  struct stat st {};
  EXPECT_NE(stat(dir.c_str(), &st), 0) << dir << " was left behind";
  EXPECT_NE(stat((runner_dir + "/PWD.RAN").c_str(), &st), 0);
  EXPECT_EQ(Shell("mdir -b -i '" + image + "' ::/").text, "::/PWD.EXE\n");
}

TEST_F(ImageOwnership, WhatIsNoDiskIsNamedForWhatItIs) {
  std::string fifo = File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::string link = File("gone.img");
  ASSERT_EQ(symlink(File("nowhere.img").c_str(), link.c_str()), 0);
  struct Case {
    std::string option;
    std::string message;
  } cases[] = {
      {"A=/dev/zero", "'/dev/zero' is not a directory (it is a character device)"},
      {"A=" + fifo, "'" + fifo + "' is not a directory (it is a FIFO)"},
      {"A=/dev/zero:360K",
       "/dev/zero: not a 360K, 720K, 1.2M or 1.44M FAT12 disk image (it is "
       "a character device, not an image file)"},
      {"A=" + fifo + ":1.44M", fifo + ": not a 360K, 720K, 1.2M or 1.44M FAT12 disk image (it "
                                      "is a FIFO, not an image file)"},
      {"A=" + link + ":360K", "no disk image '" + link + "': it is a symbolic link to '" +
                                  File("nowhere.img") + "', which does not exist"},
  };
  for (const Case& c : cases) {
    MachineRun run = Run({c.option});
    EXPECT_EQ(run.status, 2) << c.option;
    EXPECT_EQ(run.stderr_text, "kalorix-pc: " + c.message + "\n") << c.option;
  }
}

// A program on an image whose directory entry gives more bytes than its clusters hold is a disk
// error naming it, not a missing program.
TEST_F(ImageOwnership, ADamagedProgramOnAnImageIsADiskErrorThatNamesIt) {
  std::string image = File("p.img");
  ASSERT_EQ(Run({"A=" + image + ":1.44M"}).status, 0);
  std::string program = File("prog.sh");
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + program + "' ::/PROG.EXE").status, 0);
  ASSERT_EQ(Run({"A=" + image}, "A:\\PROG.EXE").status, 0);
  std::string bytes = testing_support::ReadFile(image);
  std::size_t entry = bytes.find("PROG    EXE", 0x2600);
  ASSERT_NE(entry, std::string::npos);
  bytes[entry + 29] = 0x40;  // 16 KB more than its one cluster
  std::ofstream(image, std::ios::binary) << bytes;
  MachineRun run = Run({"A=" + image}, "A:\\PROG.EXE");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.stderr_text.rfind("kalorix-pc: disk error reading 'A:\\PROG.EXE': ", 0), 0u)
      << run.stderr_text;
}

}  // namespace

namespace image_ownership_test {
namespace {

// A held image that another tool cuts short or replaces while the machine runs: the summary
// names the file and says what happened to it; an image left alone is not named.
TEST(ImageChangedUnderTheMachine, TheSummaryNamesTheImageAndWhatHappened) {
  struct Case {
    const char* what;
    const char* command;  // run on the host while the machine holds IMG
    const char* said;     // "" for nothing
  } cases[] = {
      {"left alone", "true", ""},
      {"cut short", "truncate -s 100000 IMG",
       "' was cut short while the machine held it (100000 of "
       "its 1474560 bytes are left)"},
      {"replaced", "cp IMG IMG.new && mv IMG.new IMG",
       "' was removed or replaced while the machine held it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir tmp;
    std::string image = tmp.File("a.img");
    std::string script = tmp.File("tool.sh");
    std::string command = c.command;
    for (std::size_t at; (at = command.find("IMG")) != std::string::npos;)
      command.replace(at, 3, "'" + image + "'");
    std::ofstream(script) << "#!/bin/sh\n" << command << "\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::string summary = tmp.File("summary.json");
    testing_support::MachineRun run = testing_support::RunMachine(
        {"--summary", summary, "--drive", "A=" + image + ":1.44M", script}, "");
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    nlohmann::json json = nlohmann::json::parse(testing_support::ReadFile(summary));
    if (c.said[0] == '\0') {
      EXPECT_EQ(json["images_changed"], nlohmann::json::array());
      EXPECT_EQ(run.stderr_text.find("the disk image"), std::string::npos) << run.stderr_text;
    } else {
      std::string sentence = "the disk image '" + image + c.said;
      EXPECT_EQ(json["images_changed"], nlohmann::json::array({sentence}));
      EXPECT_NE(run.stderr_text.find("  " + sentence + "\n"), std::string::npos) << run.stderr_text;
    }
  }
}

}  // namespace
}  // namespace image_ownership_test
