// What the runner refuses before it makes or writes anything: drive sizes and images that no
// drive takes, files it cannot read, outputs that would write over a drive or the key file, and
// FIFOs, sockets and directories where it would otherwise wait for ever or write nonsense.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/runner/direct_run.h"
#include "tests/support/files.h"
#include "tests/support/run_machine.h"

namespace {

using testing_support::BinPath;
using testing_support::DirectRun;
using testing_support::ReadFile;
using testing_support::RunDirectly;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class Refusals : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("keys", "Esc\n");
    // Open to every user: some cases run the runner as nobody.
    ASSERT_EQ(chmod(tmp_.Path().c_str(), 0755), 0);
    DirectRun made =
        RunDirectly({"--keys", "/dev/null", "--drive", "C=" + Hd() + ":10M", "/bin/true"});
    ASSERT_EQ(made.status, 0) << made.stderr_text;
  }
  std::string File(const std::string& name) const { return tmp_.File(name); }
  std::string Hd() const { return tmp_.File("hd.img"); }

  testing_support::TempDir tmp_;
};

// Every size form that is neither a floppy format nor 10M to 2000M is refused naming both, and
// a hard disk on A: or B: is sent to C: to Z:; nothing is made.
TEST_F(Refusals, DiskSizesAndImagesNoDriveTakesNameWhatEachDriveTakes) {
  const std::string x = File("x.img");
  struct Case {
    std::string option;
    std::string message;
  };
  std::vector<Case> cases;
  for (const char* size : {"5M", "0M", "2001M", "20MB", "1G", "-5M"}) {
    cases.push_back({"C=" + x + ":" + size,
                     "bad disk size '" + std::string(size) + "' in 'C=" + x + ":" + size +
                         "': a hard disk takes 10M to 2000M (such as :20M), a floppy drive 360K, "
                         "720K, 1.2M or 1.44M"});
  }
  cases.push_back({"A=" + x + ":20M", "'A=" + x +
                                          ":20M': hard disks go on drives C: to Z: (a floppy "
                                          "drive takes 360K, 720K, 1.2M or 1.44M)"});
  cases.push_back({"B=" + x + ":2.88M",
                   "unknown disk format '2.88M' in 'B=" + x + ":2.88M' (360K, 720K, 1.2M, 1.44M)"});
  cases.push_back({"A=" + Hd(), Hd() +
                                    ": a hard-disk image, not a floppy disk: hard disks go on "
                                    "drives C: to Z: (--drive C=" +
                                    Hd() + ")"});
  for (const Case& c : cases) {
    DirectRun run = RunDirectly({"--keys", "/dev/null", "--drive", c.option, "/bin/true"});
    EXPECT_EQ(run.status, 2) << c.option;
    EXPECT_EQ(run.stderr_text, "kalorix-pc: " + c.message + "\n") << c.option;
    EXPECT_FALSE(Exists(x)) << c.option;
  }
}

// A file the user cannot read says so and why, whatever it was given as (as root, the runner
// runs as nobody here).
TEST_F(Refusals, AnUnreadableImageOrDirectorySaysItCannotBeRead) {
  std::string image = File("ro.img");
  ASSERT_EQ(rename(Hd().c_str(), image.c_str()), 0);
  ASSERT_EQ(chmod(image.c_str(), 0), 0);
  std::string dir = File("closed");
  ASSERT_EQ(mkdir(dir.c_str(), 0), 0);
  const std::string denied = std::string(": ") + std::strerror(EACCES) + "\n";
  const struct {
    std::string option;
    std::string message;
  } cases[] = {
      {"C=" + image, "cannot read the disk image '" + image + "'" + denied},
      {"A=" + image, "cannot read the disk image '" + image + "'" + denied},
      {"B=" + image + ",-:1.44M", "cannot read the disk image '" + image + "'" + denied},
      {"D=" + dir, "cannot read the directory '" + dir + "'" + denied},
  };
  for (const auto& c : cases) {
    DirectRun run =
        RunDirectly({"--keys", "/dev/null", "--drive", c.option, "/bin/true"}, {.as_nobody = true});
    EXPECT_EQ(run.status, 2) << c.option;
    EXPECT_EQ(run.stderr_text, "kalorix-pc: " + c.message) << c.option;
  }
}

// Whatever is wrong, found early or late, the blank images the command line asks for are not
// left behind, and an output never writes over a drive's image or the key file.
TEST_F(Refusals, ARefusedCommandLineLeavesNothingBehind) {
  const std::string blank = File("w.img");
  const std::string hd_link = File("link.img");
  ASSERT_EQ(symlink(Hd().c_str(), hd_link.c_str()), 0);
  const std::string hd_bytes = ReadFile(Hd());
  const std::vector<std::string> with_blank = {"--drive", "B=" + blank + ":360K"};
  const std::vector<std::string> keys = {"--keys", File("keys")};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
    bool found_late = false;  // only once the drives are mounted: the blank goes again
  };
  auto args = [&](std::vector<std::string> more) {
    std::vector<std::string> all = keys;
    all.insert(all.end(), with_blank.begin(), with_blank.end());
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"a later drive", args({"--drive", "C=" + File("nowhere"), "/bin/true"}),
       File("nowhere") + ": no such disk image or directory"},
      {"a later size", args({"--drive", "C=" + File("y.img") + ":1G", "/bin/true"}),
       "bad disk size '1G'"},
      {"a drive given twice", args({"--drive", "b=" + File("v.img") + ":720K", "/bin/true"}),
       "drive B: is given twice"},
      {"no such program", args({"--drive", "C=" + Hd(), "C:\\NOPE.EXE"}),
       "no program 'C:\\NOPE.EXE' on the machine's drives", true},
      {"no such directory", args({"--cd", "B:\\NOPE", "/bin/true"}),
       "cannot make 'B:\\NOPE' the current directory (no such directory)", true},
      {"a drive to fill that is not there", args({"--fail", "full:Q:10", "/bin/true"}),
       "--fail full:Q:10: the machine has no drive Q:"},
      {"the transcript over the blank to be made", args({"--transcript", blank, "/bin/true"}),
       "--transcript '" + blank + "' names the disk image in drive B:"},
      {"the summary over a hard disk",
       args({"--drive", "C=" + Hd(), "--summary", Hd(), "/bin/true"}),
       "--summary '" + Hd() + "' names the disk image in drive C:"},
      {"the recording over a hard disk by another name",
       {"--drive", "C=" + Hd(), "--record", hd_link, "/bin/true"},
       "--record '" + hd_link + "' names the disk image in drive C:"},
      {"the fault report over the key file", args({"--fault-report", File("keys"), "/bin/true"}),
       "--fault-report '" + File("keys") + "' names the key file"},
      {"two outputs in one file",
       args({"--transcript", File("out"), "--summary", File("./out"), "/bin/true"}),
       "--summary '" + File("./out") + "' names the same file as --transcript"},
  };
  // What the runner makes or writes in the directory, seen by the kernel.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, tmp_.Path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
  for (const Case& c : cases) {
    DirectRun run = RunDirectly(c.args);
    alignas(inotify_event) char events[4096];
    bool touched = read(watch, events, sizeof events) > 0;
    EXPECT_EQ(touched, c.found_late) << c.what << ": made or wrote something before refusing";
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.stderr_text.rfind("kalorix-pc: " + c.says, 0), 0u)
        << c.what << ": " << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1) << c.what;
    EXPECT_FALSE(Exists(blank)) << c.what;
    EXPECT_FALSE(Exists(File("y.img")) || Exists(File("v.img")) || Exists(File("out"))) << c.what;
  }
  close(watch);
  EXPECT_EQ(ReadFile(Hd()), hd_bytes);
  EXPECT_EQ(ReadFile(File("keys")), "Esc\n");
}

// A Unix socket bound at `path`; the descriptor (kept open while the test uses it).
int BindSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

// A FIFO with a program at its other end is a stream; one without, a socket or a directory is
// refused naming what it is. Never a wait for ever (the alarm would end the runner).
TEST_F(Refusals, FifosSocketsAndDirectoriesAreStreamsOrRefusedNeverWaitedOn) {
  const std::string fifo = File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sock = File("sock");
  int sock_fd = BindSocket(sock);
  ASSERT_GE(sock_fd, 0);
  const std::string keys = File("keys");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--keys", fifo, "/bin/true"},
       "cannot read '" + fifo + "': it is a FIFO that no program writes to"},
      {{"--keys", sock, "/bin/true"}, "cannot read '" + sock + "': it is a socket, not a key file"},
      {{"--keys", keys, "--transcript", fifo, "/bin/true"},
       "cannot write the transcript '" + fifo + "': it is a FIFO that no program reads"},
      {{"--record", fifo, "/bin/true"},
       "cannot write the recording '" + fifo + "': it is a FIFO that no program reads"},
      {{"--keys", keys, "--summary", sock, "/bin/true"},
       "cannot write the summary '" + sock + "': it is a socket"},
      {{"--keys", keys, "--fault-report", File(""), "/bin/true"},
       "cannot write the fault report '" + File("") + "': it is a directory"},
  };
  for (const auto& c : refused) {
    DirectRun run = RunDirectly(c.args, {.alarm_seconds = 20});
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.stderr_text, "kalorix-pc: " + c.message + "\n");
  }
  close(sock_fd);

  // With this test at the other end (read and write, so that it never waits itself).
  int end = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(end, 0);
  ASSERT_EQ(write(end, "Esc\n", 4), 4);
  DirectRun keyed = RunDirectly({"--keys", fifo, BinPath("echo-keys")}, {.alarm_seconds = 20});
  EXPECT_EQ(keyed.status, 0) << keyed.stderr_text;
  DirectRun summed =
      RunDirectly({"--keys", keys, "--summary", fifo, "/bin/true"}, {.alarm_seconds = 20});
  EXPECT_EQ(summed.status, 0) << summed.stderr_text;
  char buffer[65536];
  ssize_t got = read(end, buffer, sizeof buffer);
  close(end);
  ASSERT_GT(got, 0);
  EXPECT_NE(std::string(buffer, static_cast<std::size_t>(got)).find("\"exit_code\":0"),
            std::string::npos);
}

}  // namespace
