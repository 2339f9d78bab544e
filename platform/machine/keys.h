// The PC keyboard's codes in one table: named keys with their (character, scan code) and the
// scan code of each printable character on a US keyboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/machine/machine.h"

namespace pc {

// Scan codes of the extended keys that programs look at.
enum ScanCode : std::uint8_t {
  kScanEsc = 0x01,
  kScanBackspace = 0x0E,
  kScanTab = 0x0F,
  kScanEnter = 0x1C,
  kScanSpace = 0x39,
  kScanF1 = 59,
  kScanF2 = 60,
  kScanF10 = 68,
  kScanHome = 71,
  kScanUp = 72,
  kScanPgUp = 73,
  kScanLeft = 75,
  kScanRight = 77,
  kScanEnd = 79,
  kScanDown = 80,
  kScanPgDn = 81,
  kScanIns = 82,
  kScanDel = 83,
  // The modified keys: Shift, Ctrl and Alt with F1 (F2 ... F10 follow), and Ctrl with the
  // cursor keys that have a Ctrl form.
  kScanShiftF1 = 84,
  kScanCtrlF1 = 94,
  kScanAltF1 = 104,
  kScanCtrlLeft = 115,
  kScanCtrlRight = 116,
  kScanCtrlEnd = 117,
  kScanCtrlPgDn = 118,
  kScanCtrlHome = 119,
  kScanCtrlPgUp = 132,
};

// Key codes as the programs' key reader gives them: the character of an ordinary key, the scan
// code * 256 of an extended one (whose character is 0).
constexpr std::uint16_t ExtendedKeyCode(ScanCode scan) {
  return static_cast<std::uint16_t>(scan << 8);
}
inline constexpr std::uint16_t kKeyBackspace = 8;
inline constexpr std::uint16_t kKeyEnter = 13;
inline constexpr std::uint16_t kKeyEsc = 27;
inline constexpr std::uint16_t kKeyF2 = ExtendedKeyCode(kScanF2);
inline constexpr std::uint16_t kKeyF10 = ExtendedKeyCode(kScanF10);
inline constexpr std::uint16_t kKeyLeft = ExtendedKeyCode(kScanLeft);
inline constexpr std::uint16_t kKeyRight = ExtendedKeyCode(kScanRight);
inline constexpr std::uint16_t kKeyIns = ExtendedKeyCode(kScanIns);
inline constexpr std::uint16_t kKeyDel = ExtendedKeyCode(kScanDel);

// A named key of the key file (Enter, Esc, F1 ... F10, Up, ...), case-insensitive; also the
// modified keys the PC keyboard has codes for (Shift-F1, Ctrl-F1, Alt-F1 ... Alt-F10,
// Ctrl-Left, Ctrl-Right, Ctrl-Home, Ctrl-End, Ctrl-PgUp, Ctrl-PgDn, Ctrl-A ... Ctrl-Z).
std::optional<KeyStroke> NamedKey(std::string_view name);
// The name a person would write for a key, or empty when it is a plain character.
std::string_view KeyName(KeyStroke key);
// The keystroke that types character `ch` (its scan code where the US keyboard has one).
KeyStroke CharacterKey(std::uint8_t ch);

}  // namespace pc
