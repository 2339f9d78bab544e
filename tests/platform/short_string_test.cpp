// ShortString: capacity cuts, exact comparison, the in-place edits the field editor uses.
#include "platform/machine/short_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShortStringTest, AssignmentKeepsTheFirstCharacters) {
  const std::string long_path = std::string(50, 'p') + "tail";
  pc::ShortString<45> path = long_path;
  EXPECT_EQ(path.size(), 45u);
  EXPECT_EQ(path, std::string(45, 'p'));
  pc::ShortString<3> cut = path;  // from a larger capacity
  EXPECT_EQ(cut, "ppp");
  pc::ShortString<255> full(std::string(300, 'f'));
  EXPECT_EQ(full.size(), 255u);
  EXPECT_FALSE(full.Append('x'));
  pc::ShortString<5> part = "ab";
  EXPECT_FALSE(part.Append("cdefg"));
  EXPECT_EQ(part, "abcde");
  pc::ShortString<4> nul(std::string_view("a\0b", 3));  // NUL is an ordinary character
  EXPECT_EQ(nul.size(), 3u);
}

TEST(ShortStringTest, ComparisonIsExact) {
  pc::ShortString<79> a = "C:\\DIET";
  pc::ShortString<10> b = "C:\\DIET";
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == pc::ShortString<10>("c:\\diet"));
  EXPECT_FALSE(a == "C:\\DIET\\");
  EXPECT_FALSE(a == "C:\\DIE");
  EXPECT_TRUE(pc::ShortString<5>() == "");
}

TEST(ShortStringTest, InsertAndErase) {
  pc::ShortString<5> s = "abcd";
  s.Insert(0, 'X');
  EXPECT_EQ(s, "Xabcd");
  s.Insert(2, 'Y');  // full: the last character is lost
  EXPECT_EQ(s, "XaYbc");
  s.Insert(5, 'Z');  // full, at the end: nothing fits
  EXPECT_EQ(s, "XaYbc");
  s.Erase(0);
  s.Erase(9);  // no character there
  EXPECT_EQ(s, "aYbc");
  s.Erase(3);
  EXPECT_EQ(s, "aYb");
}

}  // namespace
