// The installer's screen: the title box, the three-line message area above it and the status
// window inside it, and the message operations every part of the installer reports through.
#pragma once

#include <string_view>

#include "platform/dos/console_services.h"

namespace install {

// Screen regions, 1-based and inclusive.
constexpr int kMessageLeft = 8, kMessageTop = 6, kMessageRight = 72, kMessageBottom = 8;
constexpr int kStatusLeft = 10, kStatusTop = 10, kStatusRight = 70, kStatusBottom = 14;

// Draws the title box and title line, then makes the status window current.
void DrawTitleScreen();
// Writes each non-empty line on its line of the message area as a black-on-grey bar; an empty
// text leaves its line alone. The window current before is current again afterwards (cursor at
// its top-left) and the text attribute is 112.
void ShowMessage(std::string_view line1, std::string_view line2, std::string_view line3);
// Blanks the three lines: lines 1 and 2 in attribute 7, line 3 as an empty grey bar.
void ClearMessage();
// " Error in disk file " on line 3, then a wait for a key that leaves the key unread.
void ShowDiskFileError();
// The insufficient-space notice and a wait for a key (left unread), then the area cleared.
void ShowNoSpaceAndWait();
// The message operations' remembered window: each call keeps the one that was current and makes
// it current again when it is done.
pc::WindowRect RememberWindow();
void RestoreWindow(const pc::WindowRect& remembered);
// Makes the status window current.
void UseStatusWindow();

}  // namespace install
