// The outcome message of the channel: what a program tells comes back whole from its line, and
// a line that is no outcome is refused rather than misread.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/channel.h"

namespace {

// The line NotifyOutcome sends, without its kind.
std::string LineOf(const pc::ToldOutcome& told) {
  std::string line;
  pc::SetChannelObserver([&](std::string_view sent) { line = sent; });
  pc::NotifyOutcome(told);
  pc::SetChannelObserver(nullptr);
  std::string kind = std::string(pc::kMsgOutcome) + " ";
  EXPECT_EQ(line.compare(0, kind.size(), kind), 0) << line;
  return line.substr(kind.size());
}

TEST(ChannelOutcome, ComesBackAsItWasTold) {
  const std::vector<pc::ToldOutcome> cases = {
      {"complete", "", 0, -1, -1},
      {"incomplete", "", 0, -1, -1},
      {"incomplete", "write-protected", 'B', -1, -1},
      {"incomplete", "room", 'C', 800000, 0},
      {"incomplete", "room", 0, 800000, 12},  // the drive unknown, the bytes known
      {"incomplete", "missing", 0, -1, -1},
      {"left", "F10", 0, -1, -1},
  };
  for (const pc::ToldOutcome& told : cases) {
    std::string line = LineOf(told);
    pc::ToldOutcome back;
    ASSERT_TRUE(pc::ParseOutcome(line, &back)) << line;
    EXPECT_EQ(back.result, told.result) << line;
    EXPECT_EQ(back.why, told.why) << line;
    EXPECT_EQ(back.drive, told.drive) << line;
    EXPECT_EQ(back.needed, told.needed) << line;
    EXPECT_EQ(back.free, told.free) << line;
  }
}

TEST(ChannelOutcome, ALineThatIsNoOutcomeIsRefused) {
  for (std::string_view line :
       {"", "done", "incomplete room c 1 2", "incomplete room C 1", "incomplete room C -1 2",
        "incomplete room C 1 2x", "incomplete room C 1 2 3"}) {
    pc::ToldOutcome told;
    told.result = "untouched";
    EXPECT_FALSE(pc::ParseOutcome(line, &told)) << line;
    EXPECT_EQ(told.result, "untouched") << line;
  }
}

}  // namespace
