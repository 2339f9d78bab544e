// A file's DOS path in a directory that ends with '\' (or a drive's current directory, B:).
#pragma once

#include <string_view>

#include "platform/machine/short_string.h"

namespace install {

// The directory followed by the name, cut to a DOS path's 79 characters.
inline pc::ShortString<79> PathIn(std::string_view directory, std::string_view name) {
  pc::ShortString<79> path = directory;
  path.Append(name);
  return path;
}

}  // namespace install
