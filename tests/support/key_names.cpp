// The key file's names of keys.
#include "tests/support/key_names.h"

namespace testing_support {

// Builds the list of key names in three steps: 25 fixed names, then the function keys, then the
// Ctrl letters. The result has 25 + 40 + 23 = 88 names, without duplicates.
std::vector<std::string> EveryKeyName() {
  std::vector<std::string> keys = {"Enter",
                                   "Esc",
                                   "Backspace",
                                   "Tab",
                                   "Space",
                                   "Up",
                                   "Down",
                                   "Left",
                                   "Right",
                                   "Home",
                                   "End",
                                   "PgUp",
                                   "PgDn",
                                   "Ins",
                                   "Del",
                                   "Ctrl-Left",
                                   "Ctrl-Right",
                                   "Ctrl-Home",
                                   "Ctrl-End",
                                   "Ctrl-PgUp",
                                   "Ctrl-PgDn",
                                   "Ctrl-Backslash",
                                   "Ctrl-RightBracket",
                                   "Ctrl-Caret",
                                   "Ctrl-Underscore"};
  for (int n = 1; n <= 10; ++n) {
    // The empty modifier gives the plain name, so n = 1 adds F1, Shift-F1, Ctrl-F1 and Alt-F1. The
    // parentheses make a std::string first; adding modifier and "F" directly would be a sum of two
    // pointers, which does not compile.
    for (const char* modifier : {"", "Shift-", "Ctrl-", "Alt-"})
      keys.push_back(modifier + ("F" + std::to_string(n)));
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // 26 letters less these three leave 23 names.
    if (letter != 'H' && letter != 'I' && letter != 'M')
      keys.push_back(std::string("Ctrl-") + letter);
  }
  return keys;
}

}  // namespace testing_support
