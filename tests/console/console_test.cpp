// Console utilities: upper-casing, the file-exists test, key flushing, the beep, the cursor and
// the heap-error handler.
#include "console/utilities.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/heap.h"
#include "platform/machine/channel.h"
#include "tests/console/key_script.h"
#include "tests/support/files.h"

namespace console_test {
namespace {

// Every test starts in colour mode with the console state reset, so a cursor shape or half-read
// key left by an earlier test cannot decide its result.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    pc::ResetConsoleState();
    pc::Machine()->headless = 1;  // delays take no real time
    pc::Machine()->real_time = 0;
  }
};

TEST_F(ConsoleTest, UpperCasedChangesOnlyLowerCaseLetters) {
  EXPECT_EQ(console::UpperCased("c:\\diet\\Menu 3"), "C:\\DIET\\MENU 3");
  EXPECT_EQ(console::UpperCased(""), "");
  // The backquote (0x60) and the brace (0x7B) sit just outside a to z, so a range check off by one
  // would change them. The bytes from 0x80 up are accented letters in code page 437 and must pass
  // through as they are.
  EXPECT_EQ(console::UpperCased("az{`@\x81\xE1\xA4"), "AZ{`@\x81\xE1\xA4");
  // 300 characters exceed the 255 a short string holds, so the result is cut to 255 rather than
  // refused.
  std::string long_text(300, 'b');
  pc::ShortString<255> up = console::UpperCased(long_text);
  EXPECT_EQ(up, std::string(255, 'B'));
  pc::ShortString<10> cut = console::UpperCased("abcdefghijklm");  // the caller's capacity
  EXPECT_EQ(cut, "ABCDEFGHIJ");
}

class FileExistsTest : public ConsoleTest {
 protected:
  // The base set-up comes first because the drive is configured on the machine it selects. C: then
  // maps to a fresh host directory holding one subdirectory and one file, and is also the current
  // directory, which lets a bare "meal.dat" resolve.
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_FALSE(temp_.Path().empty());
    dir_ = temp_.Path();
    ASSERT_EQ(mkdir((dir_ + "/SUB").c_str(), 0755), 0);
    std::ofstream(dir_ + "/MEAL.DAT") << "x";
    std::string error;
    ASSERT_TRUE(pc::ConfigureDrives({"C=" + dir_}, "C:\\", &error)) << error;
  }
  testing_support::TempDir temp_;
  std::string dir_;
  std::vector<std::string> created_;
};

TEST_F(FileExistsTest, FilesDirectoriesAndWildcardsCount) {
  EXPECT_TRUE(console::FileExists("C:\\MEAL.DAT"));
  EXPECT_TRUE(console::FileExists("meal.dat"));  // names match whatever their case
  EXPECT_TRUE(console::FileExists("C:\\SUB"));
  EXPECT_TRUE(console::FileExists("C:\\M*.DAT"));
  EXPECT_TRUE(console::FileExists("C:\\MEAL.D?T"));
  EXPECT_FALSE(console::FileExists("C:\\MEAL.RES"));
  EXPECT_FALSE(console::FileExists("C:\\NOWHERE\\MEAL.DAT"));
  EXPECT_FALSE(console::FileExists("Q:\\MEAL.DAT"));
  EXPECT_FALSE(console::FileExists(""));
}

TEST_F(FileExistsTest, OnlyTheFirst79CharactersAreLookedAt) {
  // "C:\" takes 3 characters, so 76 letters fill the name to exactly 79. The host file drops the
  // drive prefix and has a 76-letter name.
  std::string name = "C:\\";
  name.append(79 - name.size(), 'N');
  ASSERT_EQ(name.size(), 79u);
  std::string host = dir_ + "/" + name.substr(3);
  std::ofstream(host) << "x";
  created_.push_back(host);
  // No file has the 87-character name, so this holds only if the tail is cut off. The next check
  // changes just the 79th character, proving that it still counts.
  EXPECT_TRUE(console::FileExists(name + "TRAILING"));
  EXPECT_FALSE(console::FileExists(name.substr(0, 78) + "X"));
}

TEST_F(ConsoleTest, FlushKeysDiscardsPendingKeysWithoutWaiting) {
  // The first flush meets an empty buffer, where a plain blocking read would wait and trip this
  // handler.
  pc::SetLocalWaitHandler([](pc::WaitKind) { ADD_FAILURE() << "FlushKeys waited"; });
  console::FlushKeys();
  pc::PushKey(*pc::Machine(), Ext(pc::kScanUp));
  pc::PushKey(*pc::Machine(), Ch('a'));
  console::FlushKeys();
  EXPECT_FALSE(pc::KeyAvailable());
  // An extended key half read: its scan code goes too.
  pc::PushKey(*pc::Machine(), Ext(pc::kScanF10));
  // An extended key is read in two steps, 0 and then the scan code, so one read leaves the second
  // half pending.
  EXPECT_EQ(pc::ReadKey(), 0);
  console::FlushKeys();
  EXPECT_FALSE(pc::KeyAvailable());
  pc::SetLocalWaitHandler(nullptr);
}

TEST_F(ConsoleTest, BeepIsAHighThenALowTone) {
  std::vector<std::string> sent;
  // The observer holds a reference to the local vector, so it must be removed before the test
  // returns.
  pc::SetChannelObserver([&](std::string_view line) { sent.emplace_back(line); });
  console::Beep();
  pc::SetChannelObserver(nullptr);
  std::string delay = "delay 150 0 " + pc::ProgramName();
  EXPECT_EQ(sent,
            (std::vector<std::string>{"tone 350", delay, "silence", "tone 180", delay, "silence"}));
}

TEST_F(ConsoleTest, CursorOffHidesAndCursorOnShowsAnUnderline) {
  console::CursorOff();
  EXPECT_FALSE(pc::CursorVisible(*pc::Machine()));
  EXPECT_EQ(pc::BiosDataByte(pc::kBiosCursorStartLine), 0x20);
  EXPECT_EQ(pc::BiosDataByte(pc::kBiosCursorEndLine), 0);
  console::CursorOn();
  EXPECT_TRUE(pc::CursorVisible(*pc::Machine()));
  EXPECT_EQ(pc::BiosDataByte(pc::kBiosCursorStartLine), 6);
  EXPECT_EQ(pc::BiosDataByte(pc::kBiosCursorEndLine), 7);
}

TEST_F(ConsoleTest, WithHeapErrorNilAnExhaustedHeapYieldsNull) {
  pc::SetHeapErrorHandler(console::HeapErrorNil);
  // The first 600 bytes leave at most 400 of the 1000, so the second request must fail while the
  // first block is still held.
  pc::SetHeapLimitBytes(1000);
  void* fits = pc::AllocateBlock(600);
  EXPECT_NE(fits, nullptr);
  EXPECT_EQ(pc::AllocateBlock(600), nullptr);
  pc::ReleaseBlock(fits);
  pc::SetHeapLimitBytes(0);
  pc::SetHeapErrorHandler(nullptr);
}

}  // namespace
}  // namespace console_test
