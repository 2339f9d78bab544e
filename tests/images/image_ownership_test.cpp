// Disk images belong to the machine that mounted them: a second machine is refused, blank
// images are made whole or not at all, a host program never runs outside the drives, and the
// refusals of things that are no disks say what they are.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

// A machine killed while it makes its blank images leaves at most a temporary file beside
// them: every image name is a whole image or absent, and the next run takes them.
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
      }
    }
    MachineRun next = Run({"B=" + list + ":1.44M"});
    EXPECT_EQ(next.status, 0) << next.stderr_text;
  }
  testing_support::ShellOutput fsck = Shell("fsck.fat -n '" + File("w8.img") + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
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
