// Key file syntax: every form of item, and errors with their line and column.
#include <gtest/gtest.h>

#include "platform/frontend/keyfile.h"

namespace {

// A failed parse is recorded but does not stop the test, so callers must check the item count
// before indexing.
std::vector<pc::KeyItem> Parse(std::string_view text) {
  std::vector<pc::KeyItem> items;
  pc::KeyFileError error;
  EXPECT_TRUE(pc::ParseKeyFile(text, &items, &error))
      << error.line << ":" << error.column << " " << error.message;
  return items;
}

TEST(KeyFile, NamedKeysCharactersTextGroupsAndDisks) {
  auto items = Parse("enter ESC f10 Y \\ [ Up \"ab\" ] {disk B 2} # a comment\n\"q\"\"\\\"");
  // Five single keys, one group, one disk change and three quoted characters make ten; a wrong
  // count ends the test before the indexing below.
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0].keys[0].character, 13);
  EXPECT_EQ(items[1].keys[0].character, 27);
  // A key with no character gives 0 and is told apart by its scan code.
  EXPECT_EQ(items[2].keys[0].character, 0);
  EXPECT_EQ(items[2].keys[0].scan, 68);
  EXPECT_EQ(items[3].keys[0].character, 'Y');
  EXPECT_EQ(items[4].keys[0].character, '\\');
  ASSERT_EQ(items[5].keys.size(), 3u);  // the group: one item, delivered at one wait
  EXPECT_EQ(items[5].keys[0].scan, 72);
  EXPECT_EQ(items[5].keys[2].character, 'b');
  EXPECT_EQ(items[6].kind, pc::KeyItem::Kind::kDisk);
  EXPECT_EQ(items[6].drive, 'B');
  EXPECT_EQ(items[6].disk, 2);
  // "q""\" is three keys, each its own item: q, the quote, the backslash.
  EXPECT_EQ(items[7].keys[0].character, 'q');
  // Inside quotes a doubled quote stands for one, and a backslash escapes nothing, so the quote
  // after it closes the text.
  EXPECT_EQ(items[8].keys[0].character, '"');
  EXPECT_EQ(items[9].keys[0].character, '\\');
  EXPECT_EQ(items[9].line, 2);
}

TEST(KeyFile, ErrorsNameLineAndColumn) {
  struct Case {
    const char* text;
    int line, column;
  };
  // Positions count from 1. An unclosed item is reported where it opens, "[ a" at 1:1, but a stray
  // bracket where it stands, "a ]" at 1:3.
  for (Case c : {Case{"Enter\n  Bogus", 2, 3}, Case{"[ a", 1, 1}, Case{"a ]", 1, 3},
                 Case{"\"open", 1, 1}, Case{"{disk B}", 1, 1}, Case{"{disk 1 2}", 1, 1},
                 Case{"[ [ ] ]", 1, 3}, Case{"{disk A 1", 1, 1}, Case{"[ {disk A 1} ]", 1, 3}}) {
    std::vector<pc::KeyItem> items;
    pc::KeyFileError error;
    EXPECT_FALSE(pc::ParseKeyFile(c.text, &items, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.column, c.column) << c.text;
    EXPECT_FALSE(error.message.empty());
  }
}

}  // namespace
