// The field editor through scripted keys: scrolling, the editing keys, insert and overwrite,
// the keys that end a field, type-ahead; LastChar and ToggleFlag.
#include "console/field_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/screen.h"
#include "tests/console/key_script.h"
#include "tests/support/display_cells.h"

namespace console_test {
namespace {

using testing_support::CellText;

// Feeds scripted keys to EditField and checks the returned text, the key that ended the field and
// the cells on screen. KeyScript hands over one key per wait and runs the checks placed between
// keys, so a check sees the screen as the previous key left it. The script must exist before Edit
// is called, because its constructor installs the wait handler. InsertMode lives in the global
// FieldEditor and outlasts a field, so SetUp clears it along with the screen.
class FieldEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseLocalMachine(pc::kColourMode);
    pc::ResetConsoleState();
    screen::ResetToolkit();
    screen::Toolkit.ScreenPtr = pc::ColourDisplayMemory();
    screen::Toolkit.DrawAttr = 7;
    std::uint8_t* page = pc::ColourDisplayMemory();
    // Each cell is a character byte followed by an attribute byte. The 'x' filler makes cells the
    // editor never drew stand out from the blanks it writes.
    for (std::size_t i = 0; i < screen::kPageBytes; i += 2) {
      page[i] = 'x';
      page[i + 1] = 0x1E;
    }
    console::FieldEditor.InsertMode = false;
  }

  // Opens the field window (x1,row)-(x2,row) and edits.
  std::string Edit(int x1, int row, int x2, std::string_view initial, bool at_start,
                   std::uint16_t* key) {
    screen::SetWindow(x1, row, x2, row);
    // None of the tests expects this value as a key, so an ending key that was never stored would
    // show up.
    std::uint16_t k = 0xFFFF;
    pc::ShortString<255> text = console::EditField(initial, at_start, k);
    *key = k;
    return text.str();
  }
};

// Cycles through a to z, so text scrolled by one place never looks the same as before; 52 gives
// the alphabet twice.
std::string Letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST_F(FieldEditorTest, TypingThe52ndCharacterScrollsA53ColumnField) {
  // Columns 11 to 63 make a window of 53, of which 51 show text. The first 51 letters fill columns
  // 11 to 61 and leave the cursor at 52, just after them; the next letter has to scroll.
  const std::string s = Letters(52);
  KeyScript keys;
  keys.Type(s.substr(0, 51)).Then([&] {
    EXPECT_EQ(pc::WhereX(), 52);
    EXPECT_EQ(CellText(14, 11, 61), s.substr(0, 51));
  });
  keys.Type(s.substr(51)).Then([&] {
    EXPECT_EQ(pc::WhereX(), 52);  // the text moved, not the cursor
    EXPECT_EQ(CellText(14, 11, 61), s.substr(1, 51));
    EXPECT_EQ(CellText(14, 62, 63), "xx");  // the last two columns are not drawn
  });
  // Left back to column 1, then once more: the text scrolls back one place.
  keys.Repeat(Ext(pc::kScanLeft), 51).Then([&] {
    EXPECT_EQ(pc::WhereX(), 1);
    // 51 Lefts take the cursor from 52 to 1 without moving the text, which still starts at its
    // second letter.
    EXPECT_EQ(CellText(14, 11, 61), s.substr(1, 51));
  });
  keys.Key(Ext(pc::kScanLeft)).Then([&] {
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(CellText(14, 11, 61), s.substr(0, 51));
  });
  keys.Key(Ch('\r'));
  std::uint16_t key = 0;
  // Everything above was only queued; the keys and checks run inside this call.
  EXPECT_EQ(Edit(11, 14, 63, "", true, &key), s);
  EXPECT_EQ(key, 13);
  // The width is the 53 columns less 2, and the blanking text is one longer than the width.
  EXPECT_EQ(console::FieldEditor.FieldWidth, 51);
  EXPECT_EQ(console::FieldEditor.BlankText, std::string(52, ' '));
  // Checks left in the queue would never have run, so an early end of the field must not pass
  // unnoticed.
  EXPECT_TRUE(keys.Done());
}

TEST_F(FieldEditorTest, EditingKeys) {
  struct Case {
    const char* name;
    std::string initial;
    bool at_start;
    std::vector<pc::KeyStroke> keys;
    std::string result;
    std::string row_after;  // columns 11..63 of row 14 when the field ends
  };
  const pc::KeyStroke right = Ext(pc::kScanRight), left = Ext(pc::kScanLeft),
                      del = Ext(pc::kScanDel), bs = Ch('\b');
  // A deletion blanks 52 columns, 11 to 62, and column 63 keeps its 'x'. For "ab" that makes 2
  // letters, 50 blanks and one 'x'. Rows expected to end in a run of 'x' belong to keys that blank
  // nothing.
  const std::string blanks52(52, ' ');
  const std::vector<Case> cases = {
      {"Right past the end appends blanks",
       "",
       true,
       {Ch('a'), Ch('b'), right, right},
       "ab  ",
       "ab  " + std::string(49, 'x')},
      {"Backspace at the start changes nothing",
       "abc",
       true,
       {bs},
       "abc",
       "abc" + std::string(50, 'x')},
      {"Backspace removes the character before the cursor",
       "abc",
       false,
       {bs},
       "ab",
       "ab" + blanks52.substr(2) + "x"},
      {"Left then Backspace in the middle",
       "abc",
       false,
       {left, bs},
       "ac",
       "ac" + blanks52.substr(2) + "x"},
      {"Del removes the character under the cursor",
       "abc",
       true,
       {right, del},
       "ac",
       "ac" + blanks52.substr(2) + "x"},
      {"Del at the end removes nothing but blanks the field",
       "abc",
       false,
       {del},
       "abc",
       "abc" + blanks52.substr(3) + "x"},
      {"Overwrite replaces the character under the cursor",
       "abc",
       true,
       {Ch('X'), Ch('Y')},
       "XYc",
       "XYc" + std::string(50, 'x')},
      {"Characters outside the field set and Tab are ignored",
       "ab",
       false,
       {Ch('#'), Ch('$'), Ch('*'), Ch('<'), Ch('@'), Ch(']'), Ch('^'), Ch('_'), Ch('`'), Ch('{'),
        Ch('~'), Ch('\t'), pc::KeyStroke{127, 0}, pc::KeyStroke{200, 0}},
       "ab",
       "ab" + std::string(51, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest calls SetUp once per test, not per case; without this call the blanks of one case
    // would still be on screen in the next.
    SetUp();
    KeyScript keys;
    for (pc::KeyStroke k : c.keys) keys.Key(k);
    keys.Key(Ch('\r'));
    std::uint16_t key = 0;
    EXPECT_EQ(Edit(11, 14, 63, c.initial, c.at_start, &key), c.result);
    EXPECT_EQ(key, 13);
    EXPECT_EQ(CellText(14, 11, 63), c.row_after);
    EXPECT_EQ(CellText(13, 1, 80), std::string(80, 'x'));
    EXPECT_EQ(CellText(15, 1, 80), std::string(80, 'x'));
  }
}

TEST_F(FieldEditorTest, InsertModeCarriesOverToTheNextField) {
  std::uint16_t key = 0;
  {
    // The braces end this script before the next one starts. Its destructor clears the wait
    // handler, which would cut off a second script already installed.
    KeyScript keys;
    keys.Key(Ch('X')).Key(Ext(pc::kScanIns)).Key(Ch('Y')).Key(Ch('\r'));
    // X overwrites the a, giving "Xbc"; after Ins, Y goes in before the b.
    EXPECT_EQ(Edit(11, 14, 63, "abc", true, &key), "XYbc");
  }
  EXPECT_TRUE(console::FieldEditor.InsertMode);
  {
    KeyScript keys;
    keys.Key(Ch('Z')).Key(Ext(pc::kScanIns)).Key(Ch('W')).Key(Ch('\r'));
    // Z goes in before "12"; back in overwrite mode W replaces the 1.
    EXPECT_EQ(Edit(10, 14, 70, "12", true, &key), "ZW2");
  }
  EXPECT_FALSE(console::FieldEditor.InsertMode);
  EXPECT_EQ(console::FieldEditor.FieldWidth, 59);
}

TEST_F(FieldEditorTest, InsertIntoAFullTextLosesItsLastCharacter) {
  console::FieldEditor.InsertMode = true;
  const std::string full = Letters(255);
  KeyScript keys;
  keys.Key(Ch('Q')).Key(Ch('\r'));
  std::uint16_t key = 0;
  // The text is already at its limit of 255, so Q at the front pushes out the last letter and the
  // first 254 stay.
  EXPECT_EQ(Edit(11, 14, 63, full, true, &key), "Q" + full.substr(0, 254));
}

TEST_F(FieldEditorTest, EscReturnsAnEmptyText) {
  KeyScript keys;
  keys.Type("abc").Key(Ch('\x1b'));
  std::uint16_t key = 0;
  // Both the initial text and the typed letters are dropped.
  EXPECT_EQ(Edit(11, 14, 63, "start", false, &key), "");
  EXPECT_EQ(key, 27);
}

TEST_F(FieldEditorTest, OtherExtendedKeysEndTheFieldWithTheirScanCodes) {
  for (int scan : {71, 79, 72, 80, 73, 81, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68}) {
    SCOPED_TRACE(scan);
    KeyScript keys;
    keys.Type("d").Key(Ext(static_cast<std::uint8_t>(scan)));
    std::uint16_t key = 0;
    EXPECT_EQ(Edit(11, 14, 63, "ab", false, &key), "abd");
    // The field reports the bare scan code, not the code times 256 that ReadKeyCode gives.
    EXPECT_EQ(key, scan);
  }
}

TEST_F(FieldEditorTest, TypeAheadBecomesTheStartOfTheText) {
  pc::PushKey(*pc::Machine(), Ch('q'));
  pc::PushKey(*pc::Machine(), Ext(pc::kScanUp));  // an extended key adds NUL and its scan code
  KeyScript keys;
  keys.Then([&] {
    // The keys waiting when the field opens become text, yet the cursor still starts at column 1
    // because at_start is set.
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(CellText(14, 11, 11), "q");
  });
  keys.Key(Ch('\r'));
  std::uint16_t key = 0;
  // The explicit length keeps the bytes after the NUL; 'H' is 72, the scan code of Up.
  EXPECT_EQ(Edit(11, 14, 63, "", true, &key), std::string("q\0H", 3));
}

TEST_F(FieldEditorTest, CursorAtEndOfALongTextShowsItsEnd) {
  const std::string s = Letters(60);
  KeyScript keys;
  keys.Then([&] {
    EXPECT_EQ(pc::WhereX(), 52);
    // With 60 letters and 51 columns the first 9 are scrolled off, and the cursor stands just
    // after the last.
    EXPECT_EQ(CellText(14, 11, 61), s.substr(9, 51));
  });
  keys.Key(Ch('\r'));
  std::uint16_t key = 0;
  EXPECT_EQ(Edit(11, 14, 63, s, false, &key), s);
}

TEST_F(FieldEditorTest, ReadKeyCodeGivesScanCodeTimes256ForExtendedKeys) {
  pc::PushKey(*pc::Machine(), Ext(pc::kScanF1 + 1));
  pc::PushKey(*pc::Machine(), Ch('a'));
  // One call takes both halves of the extended key, so the next call gets the 'a'.
  EXPECT_EQ(console::ReadKeyCode(), pc::kKeyF2);
  EXPECT_EQ(console::ReadKeyCode(), 'a');
}

TEST(FieldHelpersTest, IsFieldCharLastCharToggleFlag) {
  std::string typeable;
  for (int c = 0; c < 256; ++c) {
    if (console::IsFieldChar(static_cast<std::uint16_t>(c)))
      typeable.push_back(static_cast<char>(c));
  }
  // The loop collects characters in code order, so this one comparison catches both missing and
  // extra ones.
  EXPECT_EQ(typeable,
            " !\"%&'()+,-./0123456789:;ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\abcdefghijklmnopqrstuvwxyz");
  EXPECT_FALSE(console::IsFieldChar(pc::kKeyRight));
  EXPECT_EQ(console::LastChar(""), '\0');
  EXPECT_EQ(console::LastChar("a:\\"), '\\');
  EXPECT_EQ(console::ToggleFlag(1), 0);
  EXPECT_EQ(console::ToggleFlag(0), 1);
  // Any value but 1 need not turn to 0: 2 gives 1, where a logical not would give 0.
  EXPECT_EQ(console::ToggleFlag(2), 1);
}

}  // namespace
}  // namespace console_test
