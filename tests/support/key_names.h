// Every key the key file names, for tests that go through them all.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The plain names (Enter, Up, Ctrl-Left, ...), F1-F10 with each modifier, and the Ctrl letters
// that are no plain key (Ctrl-H, Ctrl-I and Ctrl-M are Backspace, Tab and Enter).
std::vector<std::string> EveryKeyName();

}  // namespace testing_support
