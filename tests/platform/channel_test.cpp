// The channel's messages read back as the programs wrote them, and its bytes cut into lines; the
// outcome message comes back whole, and a line that is no outcome is refused rather than misread.
#include "platform/machine/channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Kind = pc::ChannelMessage::Kind;

// Runs `write` with an observer installed and returns the lines sent meanwhile, in order. Each
// view is copied into a string, so the result does not depend on the sender's buffer. The observer
// is removed before the return because it refers to the local `lines`.
std::vector<std::string> Sent(const std::function<void()>& write) {
  std::vector<std::string> lines;
  pc::SetChannelObserver([&](std::string_view line) { lines.emplace_back(line); });
  write();
  pc::SetChannelObserver(nullptr);
  return lines;
}

TEST(Channel, EachMessageReadsBackWithTheFieldsItWasWrittenWith) {
  // The wait, delay and typed-ahead cases expect this name as their text, so it has to be set
  // before any of them is sent; the exit case expects the name passed in its own call instead.
  pc::SetProgramName("RESPACK.EXE");
  struct Case {
    std::function<void()> write;
    Kind kind;
    int number;
    std::uint32_t tail;
    std::string text;
  };
  // A field that a kind does not carry is expected at zero or empty. A wait puts its count in
  // `tail`, so NotifyWait with 17 reads back as number 0 and tail 17, while a tone or a delay puts
  // its value in `number`.
  const std::vector<Case> cases = {
      {[] { pc::NotifyWait(pc::WaitKind::kKeyRead, 17); }, Kind::kWait, 0, 17, "RESPACK.EXE"},
      {[] { pc::NotifyWait(pc::WaitKind::kKeyAvailable, 3); }, Kind::kWait, 0, 3, "RESPACK.EXE"},
      {[] { pc::NotifyTone(350); }, Kind::kTone, 350, 0, ""},
      {[] { pc::NotifySilence(); }, Kind::kSilence, 0, 0, ""},
      {[] { pc::NotifyDelay(2000); }, Kind::kDelay, 2000, 0, "RESPACK.EXE"},
      {[] { pc::NotifyFlush(); }, Kind::kFlush, 0, 0, ""},
      {[] { pc::NotifyProgramEnd("LOOKUP.EXE", 3); }, Kind::kExit, 3, 0, "LOOKUP.EXE"},
      {[] { pc::NotifyTypedAhead(); }, Kind::kTypedAhead, 0, 0, "RESPACK.EXE"},
      {[] { pc::NotifyEvent(R"({"event":"run","a b":1})"); }, Kind::kEvent, 0, 0,
       R"({"event":"run","a b":1})"},
      {[] {
         pc::NotifyOutcome({"incomplete", "room", 'C', 800000, 0});
       },
       Kind::kOutcome, 0, 0, "incomplete room C 800000 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = Sent(c.write);
    // One notification must be exactly one line; the assertion also guards the reads of `lines[0]`
    // below.
    ASSERT_EQ(lines.size(), 1u);
    pc::ChannelMessage m = pc::ParseChannelMessage(lines[0]);
    EXPECT_EQ(m.kind, c.kind) << lines[0];
    EXPECT_EQ(m.number, c.number) << lines[0];
    EXPECT_EQ(m.tail, c.tail) << lines[0];
    EXPECT_EQ(m.text, c.text) << lines[0];
  }
  // The hand-written lines from here on check what the table does not compare: the wait kind and
  // the serial.
  EXPECT_EQ(pc::ParseChannelMessage(std::string(pc::kMsgWait) + " wait 9 X").wait,
            pc::WaitKind::kKeyAvailable);
  // After the number 130 and the serial 42 the rest of the line is the text, so a name with a
  // space in it stays whole.
  pc::ChannelMessage exit = pc::ParseChannelMessage("exit 130 42 A B.EXE");
  EXPECT_EQ(exit.serial, 42u);
  EXPECT_EQ(exit.text, "A B.EXE");
  EXPECT_EQ(pc::ParseChannelMessage("delay 150 7 X").serial, 7u);
  EXPECT_EQ(pc::ParseChannelMessage("bell 1").kind, Kind::kUnknown);
}

TEST(Channel, BytesCutAnywhereGiveTheSameLines) {
  const std::string bytes = "tone 350\ndelay 150 2 X\nexit 0 3 RESPACK.EXE\n";
  // Both ends are included, so at cut 0 the first append is empty and at 44, the full length, the
  // second one is.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    pc::ChannelLines lines;
    std::vector<std::string> got;
    std::string_view line;
    // Draining between the two appends shows that an unfinished line is held back. With the cut at
    // 4 the first append brings only "tone", which gives no line until the second one completes
    // "tone 350".
    lines.Append(bytes.data(), cut);
    while (lines.Next(&line)) got.emplace_back(line);
    lines.Append(bytes.data() + cut, bytes.size() - cut);
    while (lines.Next(&line)) got.emplace_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"tone 350", "delay 150 2 X", "exit 0 3 RESPACK.EXE"}))
        << "cut at " << cut;
  }
}

// The line NotifyOutcome sends, without its kind.
std::string LineOf(const pc::ToldOutcome& told) {
  std::string line;
  pc::SetChannelObserver([&](std::string_view sent) { line = sent; });
  pc::NotifyOutcome(told);
  pc::SetChannelObserver(nullptr);
  std::string kind = std::string(pc::kMsgOutcome) + " ";
  // A non-fatal check, since the fatal ASSERT macros can only be used in functions that return
  // void.
  EXPECT_EQ(line.compare(0, kind.size(), kind), 0) << line;
  return line.substr(kind.size());
}

TEST(ChannelOutcome, ComesBackAsItWasTold) {
  // Here -1 marks a byte count that was not told and drive 0 an unknown drive. A free count of 0
  // is a real value and must not come back as -1.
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
  // In order: an empty line, an unknown result word, a lower-case drive, a missing count, a
  // negative count, a character after a count and a field too many. The form they depart from is
  // "incomplete room C 1 2".
  for (std::string_view line :
       {"", "done", "incomplete room c 1 2", "incomplete room C 1", "incomplete room C -1 2",
        "incomplete room C 1 2x", "incomplete room C 1 2 3"}) {
    pc::ToldOutcome told;
    // The marker shows that a refused line leaves the result field as it was, not half filled in.
    told.result = "untouched";
    EXPECT_FALSE(pc::ParseOutcome(line, &told)) << line;
    EXPECT_EQ(told.result, "untouched") << line;
  }
}

}  // namespace
