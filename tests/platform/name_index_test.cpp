// The directory name index under churn: names that come and go in one directory; and the keeper
// that holds the notification descriptor past a program's end.
#include "platform/dos/name_index.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace {

using pc::disk_internal::CaseVariants;
using pc::disk_internal::IndexedNameSlots;
using pc::disk_internal::NameIndexKeeper;

// 100,000 names created and deleted, 100 at a time, looked up between, in a directory large
// enough to be indexed: every deleted name is forgotten, and the index holds no more slots than
// the directory's largest size needs.
TEST(NameIndex, ForgetsDeletedNamesAndStaysBoundedUnderChurn) {
  testing_support::TempDir dir;
  const std::string& d = dir.Path();
  constexpr int kKept = 200;
  for (int i = 0; i < kKept; ++i) dir.Write("KEEP" + std::to_string(i), "");
  std::vector<std::string> variants;
  ASSERT_TRUE(CaseVariants(d, "keep0", &variants));
  ASSERT_GT(IndexedNameSlots(d), 0u) << "no index for " << d;
  constexpr int kRounds = 1000;
  constexpr int kNamesAtOnce = 100;
  for (int round = 0; round < kRounds; ++round) {
    std::string prefix = "f" + std::to_string(round) + "_";
    for (int i = 0; i < kNamesAtOnce; ++i) {
      int fd = open((d + "/" + prefix + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    ASSERT_TRUE(CaseVariants(d, "F" + std::to_string(round) + "_7", &variants));
    ASSERT_EQ(variants, std::vector<std::string>{prefix + "7"}) << "round " << round;
    for (int i = 0; i < kNamesAtOnce; ++i)
      ASSERT_EQ(unlink((d + "/" + prefix + std::to_string(i)).c_str()), 0);
    ASSERT_TRUE(CaseVariants(d, "F" + std::to_string(round) + "_7", &variants));
    ASSERT_TRUE(variants.empty()) << "round " << round << ": " << variants[0] << " is deleted";
  }
  // Slots are reused: 300 names and their buckets, not 100,000.
  EXPECT_LE(IndexedNameSlots(d), 4u * (kKept + kNamesAtOnce));
}

// What a forked program saw of its keeper: its pid (-1 for none), and whether its index saw a
// name another process created after the index was built.
struct KeeperSeen {
  pid_t keeper = -1;
  bool saw_new_name = false;
};

// A program (a forked child, whose indexes are its own) indexes `d`, tells what it saw through
// `report`, and ends when `go` is closed.
[[noreturn]] void IndexingProgram(const std::string& d, bool keeper, int report, int go) {
  pc::disk_internal::StartNameIndexKeepers(keeper);
  std::vector<std::string> variants;
  KeeperSeen seen;
  bool ok = CaseVariants(d, "keep0", &variants) && IndexedNameSlots(d) > 0;
  seen.keeper = NameIndexKeeper();
  int fd = open((d + "/Later.Dat").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ok = ok && fd >= 0 && close(fd) == 0;
  seen.saw_new_name = ok && CaseVariants(d, "LATER.DAT", &variants) &&
                      variants == std::vector<std::string>{"Later.Dat"};
  ok = write(report, &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
  char byte = 0;
  while (read(go, &byte, 1) > 0) {
  }
  _exit(ok ? 0 : 1);
}

// An IndexingProgram started, and what it saw.
struct Program {
  pid_t pid = -1;
  int go = -1;
  KeeperSeen seen;

  void Start(const std::string& d, bool keeper = true) {
    int report[2];
    int ends[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ends[1]);
      IndexingProgram(d, keeper, report[1], ends[0]);
    }
    close(report[1]);
    close(ends[0]);
    go = ends[1];
    ASSERT_EQ(read(report[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    close(report[0]);
  }
  // Whether it ended well once told to.
  bool End() {
    close(go);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// The descriptors a process holds, as /proc names what they lead to.
std::vector<std::string> HeldDescriptors(pid_t pid) {
  std::vector<std::string> held;
  std::error_code error;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    held.push_back(std::filesystem::read_symlink(e.path(), error).string());
  return held;
}

// A program that indexes a directory has a keeper holding its notification descriptor and
// nothing else (no pipe of the program's, no terminal, no directory), which ends once the
// program has; the index answers as ever. Where no keeper can be had, the index answers alike.
TEST(NameIndex, AKeeperHoldsOnlyTheNotificationsAndEndsAfterTheProgram) {
  testing_support::TempDir dir;
  const std::string& d = dir.Path();
  for (int i = 0; i < 200; ++i) dir.Write("KEEP" + std::to_string(i), "");
  for (bool keeper : {true, false}) {
    SCOPED_TRACE(keeper ? "a keeper" : "none");
    unlink((d + "/Later.Dat").c_str());
    Program program;
    ASSERT_NO_FATAL_FAILURE(program.Start(d, keeper));
    const KeeperSeen& seen = program.seen;
    EXPECT_TRUE(seen.saw_new_name);
    int keeper_ended = -1;
    if (!keeper) {
      EXPECT_EQ(seen.keeper, -1);
    } else {
      ASSERT_GT(seen.keeper, 0);
      keeper_ended = static_cast<int>(syscall(SYS_pidfd_open, seen.keeper, 0));
      ASSERT_GE(keeper_ended, 0);
      std::vector<std::string> held = HeldDescriptors(seen.keeper);
      ASSERT_EQ(held.size(), 2u);  // the notifications, the pipe
      EXPECT_TRUE(held[0].rfind("anon_inode:inotify", 0) == 0 ||
                  held[1].rfind("anon_inode:inotify", 0) == 0);
    }
    EXPECT_TRUE(program.End());
    if (keeper_ended >= 0) {
      pollfd ended{keeper_ended, POLLIN, 0};
      EXPECT_EQ(poll(&ended, 1, 30000), 1) << "the keeper outlived its program";
      close(keeper_ended);
    }
  }
}

// The signals a process blocks, as /proc tells.
std::uint64_t BlockedSignals(pid_t pid) {
  std::string status = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("SigBlk:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7), nullptr, 16);
}

// The keeper blocks every signal, so that none of the program's handlers runs in its copy of
// the program, while the program's own signals are as they were; SIGKILL ends it.
TEST(NameIndex, TheKeeperBlocksEverySignalAndTheProgramNone) {
  testing_support::TempDir dir;
  for (int i = 0; i < 200; ++i) dir.Write("KEEP" + std::to_string(i), "");
  Program program;
  ASSERT_NO_FATAL_FAILURE(program.Start(dir.Path()));
  ASSERT_GT(program.seen.keeper, 0);
  for (int sig : {SIGUSR1, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
    EXPECT_NE(BlockedSignals(program.seen.keeper) & (1ull << (sig - 1)), 0u) << sig;
    EXPECT_EQ(BlockedSignals(program.pid) & (1ull << (sig - 1)), 0u) << sig;
  }
  int keeper_ended = static_cast<int>(syscall(SYS_pidfd_open, program.seen.keeper, 0));
  ASSERT_GE(keeper_ended, 0);
  ASSERT_EQ(kill(program.seen.keeper, SIGKILL), 0);
  pollfd ended{keeper_ended, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 30000), 1);
  close(keeper_ended);
  EXPECT_TRUE(program.End());
}

}  // namespace
