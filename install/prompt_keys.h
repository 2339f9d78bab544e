// Key reading for the installer's questions: wait for one of a few keys, passing over others.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/machine/keys.h"

namespace install {

// Reads keys until one whose code (pc::kKeyEnter and the others of keys.h) is among `codes`;
// letters are upper-cased first when `upper_case`. Every other key, extended keys included, is
// read and passed over.
std::uint16_t ReadKeyAmong(std::initializer_list<std::uint16_t> codes, bool upper_case = false);

// Y or N, upper-cased; every other key is passed over.
char ReadYesNo();

}  // namespace install
