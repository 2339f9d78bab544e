// The standard code page 437 to Unicode mapping, as the display shows the character set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The code point that shows character `ch`; 0 shows as a blank.
char32_t Cp437ToUnicode(std::uint8_t ch);
// Appends the UTF-8 form of the glyph of `ch`.
void AppendCp437AsUtf8(std::string& out, std::uint8_t ch);
std::string Cp437ToUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace pc
