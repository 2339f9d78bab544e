// Key names and scan codes.
#include "platform/machine/keys.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace pc {
namespace {

struct NamedKeyEntry {
  std::string_view name;
  KeyStroke key;
};

// clang-format off
constexpr std::array<NamedKeyEntry, 25> kNamedKeys = {{
    {"Enter", {13, kScanEnter}},   {"Esc", {27, kScanEsc}},
    {"Backspace", {8, kScanBackspace}}, {"Tab", {9, kScanTab}},
    {"Space", {32, kScanSpace}},   {"F1", {0, 59}},
    {"F2", {0, 60}},               {"F3", {0, 61}},
    {"F4", {0, 62}},               {"F5", {0, 63}},
    {"F6", {0, 64}},               {"F7", {0, 65}},
    {"F8", {0, 66}},               {"F9", {0, 67}},
    {"F10", {0, 68}},              {"Up", {0, kScanUp}},
    {"Down", {0, kScanDown}},      {"Left", {0, kScanLeft}},
    {"Right", {0, kScanRight}},    {"Home", {0, kScanHome}},
    {"End", {0, kScanEnd}},        {"PgUp", {0, kScanPgUp}},
    {"PgDn", {0, kScanPgDn}},      {"Ins", {0, kScanIns}},
    {"Del", {0, kScanDel}},
}};
// clang-format on

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Scan codes of the US keyboard's printable keys, indexed by character 32..126.
// clang-format off
constexpr std::uint8_t kPrintableScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};
// clang-format on

// The modified keys a terminal can send that the PC keyboard has codes for: Shift, Ctrl and
// Alt with F1-F10, Ctrl with the cursor keys that have a Ctrl form, Ctrl with a letter or
// with \ ] ^ _. Spelt Ctrl-A, Shift-F1, ... so that a recorded session can name them.
struct ModifiedKeyEntry {
  std::string name;
  KeyStroke key;
};

const std::vector<ModifiedKeyEntry>& ModifiedKeys() {
  static const std::vector<ModifiedKeyEntry> kTable = [] {
    std::vector<ModifiedKeyEntry> keys;
    for (int n = 0; n < 10; ++n) {
      std::string f = "F" + std::to_string(n + 1);
      keys.push_back({"Shift-" + f, {0, static_cast<std::uint8_t>(kScanShiftF1 + n)}});
      keys.push_back({"Ctrl-" + f, {0, static_cast<std::uint8_t>(kScanCtrlF1 + n)}});
      keys.push_back({"Alt-" + f, {0, static_cast<std::uint8_t>(kScanAltF1 + n)}});
    }
    keys.push_back({"Ctrl-Left", {0, kScanCtrlLeft}});
    keys.push_back({"Ctrl-Right", {0, kScanCtrlRight}});
    keys.push_back({"Ctrl-End", {0, kScanCtrlEnd}});
    keys.push_back({"Ctrl-PgDn", {0, kScanCtrlPgDn}});
    keys.push_back({"Ctrl-Home", {0, kScanCtrlHome}});
    keys.push_back({"Ctrl-PgUp", {0, kScanCtrlPgUp}});
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      // Ctrl-H, Ctrl-I and Ctrl-M arrive as Backspace, Tab and Enter.
      if (letter == 'H' || letter == 'I' || letter == 'M') continue;
      auto ch = static_cast<std::uint8_t>(letter - 'A' + 1);
      keys.push_back({std::string("Ctrl-") + letter, {ch, kPrintableScan[letter - 32]}});
    }
    keys.push_back({"Ctrl-Backslash", {28, 0x2B}});
    keys.push_back({"Ctrl-RightBracket", {29, 0x1B}});
    keys.push_back({"Ctrl-Caret", {30, 0x07}});
    keys.push_back({"Ctrl-Underscore", {31, 0x0C}});
    return keys;
  }();
  return kTable;
}

bool SameKey(KeyStroke a, KeyStroke b) { return a.character == b.character && a.scan == b.scan; }

}  // namespace

std::optional<KeyStroke> NamedKey(std::string_view name) {
  for (const auto& entry : kNamedKeys) {
    if (EqualsIgnoringCase(entry.name, name)) return entry.key;
  }
  for (const auto& entry : ModifiedKeys()) {
    if (EqualsIgnoringCase(entry.name, name)) return entry.key;
  }
  return std::nullopt;
}

std::string_view KeyName(KeyStroke key) {
  if (key.character >= 32 && key.character != 127) return {};  // a plain character
  for (const auto& entry : kNamedKeys) {
    if (SameKey(entry.key, key)) return entry.name;
  }
  for (const auto& entry : ModifiedKeys()) {
    if (SameKey(entry.key, key)) return entry.name;
  }
  for (const auto& entry : kNamedKeys) {
    if (entry.key.character == key.character && key.character != 0) return entry.name;
  }
  return {};
}

KeyStroke CharacterKey(std::uint8_t ch) {
  if (ch >= 32 && ch <= 126) return {ch, kPrintableScan[ch - 32]};
  switch (ch) {
    case 8:
      return {8, kScanBackspace};
    case 9:
      return {9, kScanTab};
    case 13:
      return {13, kScanEnter};
    case 27:
      return {27, kScanEsc};
    default:
      return {ch, 0};
  }
}

}  // namespace pc
