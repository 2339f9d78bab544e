// The terminal front-end driven directly on a pty inside the test, with a local machine:
// what a frame costs, and notices; the glyphs of single-byte character sets; the transcript's
// snapshot of every character byte.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/dos/console_services.h"
#include "platform/frontend/charset.h"
#include "platform/frontend/terminal.h"
#include "platform/frontend/transcript.h"
#include "platform/machine/cp437.h"
#include "platform/machine/machine.h"
#include "tests/frontend/pty_terminal.h"

namespace {

class FrontEnd : public ::testing::Test {
 protected:
  void Open(int rows) {
    term_ = std::make_unique<testterm::PtyTerminal>(rows, 80);
    int fd = term_->OpenInProcess();
    ASSERT_GE(fd, 0);
    fd_ = fd;
    setenv("TERM", "xterm", 1);
    pc::UseLocalMachine(pc::kColourMode);
    pc::ResetConsoleState();
    m_ = pc::Machine();
    std::string error;
    t_ = pc::OpenTerminal(fd, fd, pc::TerminalOptions{}, &error);
    ASSERT_NE(t_, nullptr) << error;
  }
  void TearDown() override {
    if (t_ != nullptr) pc::CloseTerminal(t_);
  }
  // Presents and returns the bytes that went out: everything before a marker (an OSC string
  // the emulator ignores) written after them.
  std::string Present(bool force = false) {
    std::size_t before = term_->Output().size();
    pc::PresentScreen(t_, *m_, force);
    const std::string marker = "\x1b]4242;frame " + std::to_string(++frames_) + "\x07";
    EXPECT_EQ(write(fd_, marker.data(), marker.size()), static_cast<ssize_t>(marker.size()));
    std::size_t at = std::string::npos;
    EXPECT_TRUE(term_->WaitFor([&] {
      at = term_->Output().find(marker, before);
      return at != std::string::npos;
    }));
    return at == std::string::npos ? "" : term_->Output().substr(before, at - before);
  }

  std::unique_ptr<testterm::PtyTerminal> term_;
  pc::MachineState* m_ = nullptr;
  pc::Terminal* t_ = nullptr;
  int fd_ = -1;
  int frames_ = 0;
};

TEST_F(FrontEnd, AnUnchangedScreenSendsNothingAndOneCellLittle) {
  Open(25);
  pc::WriteText("hello");
  EXPECT_FALSE(Present().empty());
  EXPECT_TRUE(term_->RowText(0).starts_with("hello"));
  EXPECT_EQ(Present(), "");
  EXPECT_EQ(Present(), "");
  pc::ColourDisplayMemory()[pc::CellOffset(79, 24)] = 'Z';
  std::string frame = Present();
  EXPECT_LT(frame.size(), 40u) << frame;
  EXPECT_TRUE(term_->RowText(24).ends_with("Z")) << term_->Dump();
}

TEST_F(FrontEnd, NoticeGoesBelowThePageOrOverItsLastRow) {
  for (int rows : {26, 25}) {
    SCOPED_TRACE(rows);
    Open(rows);
    pc::GotoXY(1, 25);
    pc::WriteText("bottom row");
    Present();
    pc::TerminalNotice(t_, "Disk 2 is in drive A:", 1000);
    EXPECT_EQ(pc::PendingInputTimeoutMs(t_, 1000), 3000);
    Present();
    int row = rows > 25 ? 25 : 24;
    EXPECT_TRUE(term_->RowText(row).starts_with(" Disk 2 is in drive A: ")) << term_->Dump();
    pc::ExpirePendingInput(t_, *m_, 4000);
    EXPECT_EQ(pc::PendingInputTimeoutMs(t_, 4000), -1);
    Present();
    EXPECT_TRUE(term_->RowText(24).starts_with("bottom row")) << term_->Dump();
    if (rows > 25) {
      EXPECT_EQ(term_->RowText(25), std::string(80, ' ')) << term_->Dump();
    }
    pc::CloseTerminal(t_);
    t_ = nullptr;
  }
}

TEST_F(FrontEnd, TheTerminalIsGoneOnceItsWindowCloses) {
  Open(25);
  pc::WriteText("hello");
  Present();
  EXPECT_FALSE(pc::TerminalGone(t_));
  term_->CloseWindow();
  EXPECT_TRUE(pc::TerminalGone(t_)) << "before anything is written to it";
  pc::PresentScreen(t_, *m_, true);
  EXPECT_TRUE(pc::TerminalGone(t_));
}

}  // namespace

namespace {

TEST(Snapshot, EveryCharacterByteReadsBackAsItsGlyphInValidJson) {
  // All 256 bytes, among them the quote, the backslash and the control bytes that JSON must
  // escape, then a row of quotes and backslashes side by side.
  pc::UseLocalMachine(pc::kColourMode);
  pc::ResetConsoleState();
  std::string rows[pc::kScreenRows];
  for (int r = 0; r < pc::kScreenRows; ++r) {
    for (int c = 0; c < pc::kScreenColumns; ++c) {
      int n = r * pc::kScreenColumns + c;
      auto ch = static_cast<std::uint8_t>(n < 256 ? n : (r == 4 ? "\"\\"[c % 2] : 'a' + r));
      pc::SetVideoCursor(c, r);
      pc::WriteCellAtCursor(ch, 0x07);
      rows[r].push_back(static_cast<char>(ch));
    }
  }
  nlohmann::json s =
      nlohmann::json::parse(pc::ScreenSnapshotJson(*pc::Machine(), 1, "P", "key"), nullptr, false);
  ASSERT_FALSE(s.is_discarded());
  ASSERT_EQ(s["text"].size(), static_cast<std::size_t>(pc::kScreenRows));
  for (int r = 0; r < pc::kScreenRows; ++r)
    EXPECT_EQ(s["text"][r].get<std::string>(), pc::Cp437ToUtf8(rows[r])) << "row " << r + 1;
}

TEST(GlyphTable, SingleByteSetsGetLineDrawingTheirOwnLettersAndAsciiStandIns) {
  struct Case {
    const char* codeset;
    std::uint8_t ch;
    char byte;
    bool line_drawing;
  };
  const Case cases[] = {
      {"ISO-8859-1", 0x82, '\xE9', false},  // e acute is a Latin-1 letter
      {"ISO-8859-1", 0xC9, 'l', true},      // a double corner drawn single
      {"ISO-8859-1", 0xB1, 'a', true},      // shade
      {"ISO-8859-1", 0x18, '^', false},     // an arrow no set has
      {"ISO-8859-1", 'A', 'A', false},      {"ANSI_X3.4-1968", 0xC4, 'q', true},
      {"ANSI_X3.4-1968", 0xDB, '#', false},  // a full block
  };
  for (const Case& c : cases) {
    pc::TerminalGlyph g = pc::BuildGlyphTable(c.codeset)[c.ch];
    EXPECT_EQ(g.byte, c.byte) << c.codeset << " " << int{c.ch};
    EXPECT_EQ(g.line_drawing, c.line_drawing) << c.codeset << " " << int{c.ch};
  }
  // Nothing in ASCII is outside it.
  for (const pc::TerminalGlyph& g : pc::BuildGlyphTable("ANSI_X3.4-1968"))
    EXPECT_LT(static_cast<unsigned char>(g.byte), 0x80);
  EXPECT_TRUE(pc::IsUtf8Codeset("UTF-8"));
  EXPECT_TRUE(pc::IsUtf8Codeset("utf8"));
  EXPECT_FALSE(pc::IsUtf8Codeset("ISO-8859-1"));
}

}  // namespace
