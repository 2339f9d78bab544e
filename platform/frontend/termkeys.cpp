// The terminal key decoder: tables of escape sequences and the PC keystrokes they stand for.
#include "platform/frontend/termkeys.h"

#include <array>

#include "platform/machine/cp437.h"
#include "platform/machine/keys.h"

namespace pc {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::size_t kLongestSequence = 32;  // longer is noise, not a key

// The keys the terminal sequences name, before modifiers are applied.
// clang-format off
enum class BaseKey : std::uint8_t {
  kNone,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10,
  kF11, kF12,  // no such keys on the PC keyboard the programs expect: swallowed
  kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel,
  kKeypadEnter,
};

struct FinalEntry {
  char final_byte;
  BaseKey key;
};

// CSI and SS3 sequences ending in a letter: ESC [ A, ESC O A, ESC [ 1 ; 5 A, ESC O P, ...
constexpr std::array<FinalEntry, 11> kLetterKeys = {{
    {'A', BaseKey::kUp},   {'B', BaseKey::kDown}, {'C', BaseKey::kRight},
    {'D', BaseKey::kLeft}, {'H', BaseKey::kHome}, {'F', BaseKey::kEnd},
    {'P', BaseKey::kF1},   {'Q', BaseKey::kF2},   {'R', BaseKey::kF3},
    {'S', BaseKey::kF4},   {'M', BaseKey::kKeypadEnter},
}};

struct TildeEntry {
  int number;
  BaseKey key;
};

// VT220 and xterm ESC [ N ~ (and ESC [ N ; M ~), rxvt's Home 7 and End 8 included.
constexpr std::array<TildeEntry, 20> kTildeKeys = {{
    {1, BaseKey::kHome},  {2, BaseKey::kIns},   {3, BaseKey::kDel},   {4, BaseKey::kEnd},
    {5, BaseKey::kPgUp},  {6, BaseKey::kPgDn},  {7, BaseKey::kHome},  {8, BaseKey::kEnd},
    {11, BaseKey::kF1},   {12, BaseKey::kF2},   {13, BaseKey::kF3},   {14, BaseKey::kF4},
    {15, BaseKey::kF5},   {17, BaseKey::kF6},   {18, BaseKey::kF7},   {19, BaseKey::kF8},
    {20, BaseKey::kF9},   {21, BaseKey::kF10},  {23, BaseKey::kF11},  {24, BaseKey::kF12},
}};

// The Linux console's ESC [ [ A ... ESC [ [ E.
constexpr std::array<FinalEntry, 5> kLinuxFunctionKeys = {{
    {'A', BaseKey::kF1}, {'B', BaseKey::kF2}, {'C', BaseKey::kF3},
    {'D', BaseKey::kF4}, {'E', BaseKey::kF5},
}};

// Keypad keys in application mode (ESC O p ... ESC O y and the operators) type their
// characters.
struct KeypadEntry {
  char final_byte;
  char typed;
};
constexpr std::array<KeypadEntry, 16> kKeypadKeys = {{
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'},
    {'w', '7'}, {'x', '8'}, {'y', '9'}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'}, {'o', '/'},
}};
// clang-format on

// xterm's modifier parameter is 1 + (Shift 1, Alt 2, Ctrl 4); 9 and up add Meta, which the PC
// keyboard lacks.
constexpr int kModShift = 1;
constexpr int kModAlt = 2;
constexpr int kModCtrl = 4;

std::uint8_t NavigationScan(BaseKey key) {
  switch (key) {
    case BaseKey::kUp:
      return kScanUp;
    case BaseKey::kDown:
      return kScanDown;
    case BaseKey::kLeft:
      return kScanLeft;
    case BaseKey::kRight:
      return kScanRight;
    case BaseKey::kHome:
      return kScanHome;
    case BaseKey::kEnd:
      return kScanEnd;
    case BaseKey::kPgUp:
      return kScanPgUp;
    case BaseKey::kPgDn:
      return kScanPgDn;
    case BaseKey::kIns:
      return kScanIns;
    case BaseKey::kDel:
      return kScanDel;
    default:
      return 0;
  }
}

std::uint8_t CtrlNavigationScan(BaseKey key) {
  switch (key) {
    case BaseKey::kLeft:
      return kScanCtrlLeft;
    case BaseKey::kRight:
      return kScanCtrlRight;
    case BaseKey::kEnd:
      return kScanCtrlEnd;
    case BaseKey::kPgDn:
      return kScanCtrlPgDn;
    case BaseKey::kHome:
      return kScanCtrlHome;
    case BaseKey::kPgUp:
      return kScanCtrlPgUp;
    default:
      return 0;  // Ctrl with Up, Down, Ins, Del gives nothing on the PC keyboard
  }
}

// Maps a key and its xterm modifier parameter (1: none) as the PC keyboard would; a
// combination the PC keyboard has no code for is swallowed.
void EmitKey(BaseKey key, int modifier, std::vector<DecodedInput>* out) {
  if (key == BaseKey::kNone || key == BaseKey::kF11 || key == BaseKey::kF12) return;
  if (modifier < 1 || modifier > 8) return;
  int mods = modifier - 1;
  if (key == BaseKey::kKeypadEnter) {
    out->push_back({InputKind::kKey, CharacterKey(13)});
    return;
  }
  if (key >= BaseKey::kF1 && key <= BaseKey::kF10) {
    auto n = static_cast<std::uint8_t>(static_cast<int>(key) - static_cast<int>(BaseKey::kF1));
    // The BIOS looks at Alt first, then Ctrl, then Shift.
    std::uint8_t scan = static_cast<std::uint8_t>(kScanF1 + n);
    if ((mods & kModAlt) != 0) {
      scan = static_cast<std::uint8_t>(kScanAltF1 + n);
    } else if ((mods & kModCtrl) != 0) {
      if (key == BaseKey::kF4) {
        out->push_back({InputKind::kNextDisk, {}});
        return;
      }
      scan = static_cast<std::uint8_t>(kScanCtrlF1 + n);
    } else if ((mods & kModShift) != 0) {
      scan = static_cast<std::uint8_t>(kScanShiftF1 + n);
    }
    out->push_back({InputKind::kKey, {0, scan}});
    return;
  }
  std::uint8_t scan = 0;
  if ((mods & kModAlt) != 0) {
    scan = 0;  // Alt with a cursor key gives nothing
  } else if ((mods & kModCtrl) != 0) {
    scan = CtrlNavigationScan(key);
  } else {
    scan = NavigationScan(key);  // Shift with a cursor key is the key itself
  }
  if (scan != 0) out->push_back({InputKind::kKey, {0, scan}});
}

BaseKey LookUpFinal(const auto& table, char final_byte) {
  for (const auto& entry : table) {
    if (entry.final_byte == final_byte) return entry.key;
  }
  return BaseKey::kNone;
}

// Numeric parameters of a CSI or SS3 sequence, "1;5" -> {1, 5}; an empty one counts as 1.
// Returns false for parameters that no key sends (private markers, sub-parameters).
bool ParseParameters(std::string_view text, std::vector<int>* params) {
  int value = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 9999) return false;
    } else if (c == ';') {
      params->push_back(value < 0 ? 1 : value);
      value = -1;
    } else {
      return false;
    }
  }
  if (value >= 0 || !params->empty()) params->push_back(value < 0 ? 1 : value);
  return true;
}

void EmitCsi(std::string_view params_text, std::string_view intermediates, char final_byte,
             std::vector<DecodedInput>* out) {
  std::vector<int> params;
  if (!intermediates.empty() || !ParseParameters(params_text, &params)) return;
  int modifier = params.size() >= 2 ? params[1] : 1;
  if (final_byte == '~') {
    if (params.empty()) return;
    for (const auto& entry : kTildeKeys) {
      if (entry.number == params[0]) {
        EmitKey(entry.key, modifier, out);
        return;
      }
    }
    return;
  }
  EmitKey(LookUpFinal(kLetterKeys, final_byte), modifier, out);
}

void EmitSs3(std::string_view params_text, char final_byte, std::vector<DecodedInput>* out) {
  for (const auto& entry : kKeypadKeys) {
    if (entry.final_byte == final_byte) {
      if (params_text.empty())
        out->push_back({InputKind::kKey, CharacterKey(static_cast<std::uint8_t>(entry.typed))});
      return;
    }
  }
  std::vector<int> params;
  if (!ParseParameters(params_text, &params)) return;
  // Old xterms send the modifier alone: ESC O 5 P.
  int modifier = params.empty() ? 1 : params.back();
  EmitKey(LookUpFinal(kLetterKeys, final_byte), modifier, out);
}

enum class Parse : std::uint8_t { kIncomplete, kDone };

// Decodes the escape sequence at buf[at] (an ESC); sets `used` to its length.
Parse ParseEscape(std::string_view buf, std::size_t at, std::size_t* used,
                  std::vector<DecodedInput>* out) {
  if (at + 1 >= buf.size()) return Parse::kIncomplete;
  char intro = buf[at + 1];
  if (intro != '[' && intro != 'O') {
    // Esc followed by anything else is the Esc key, then that key: nothing typed is lost.
    out->push_back({InputKind::kKey, CharacterKey(27)});
    *used = 1;
    return Parse::kDone;
  }
  std::size_t i = at + 2;
  if (intro == '[' && i < buf.size() && buf[i] == '[') {
    if (i + 1 >= buf.size()) return Parse::kIncomplete;
    char final_byte = buf[i + 1];
    EmitKey(LookUpFinal(kLinuxFunctionKeys, final_byte), 1, out);
    *used = 4;
    return Parse::kDone;
  }
  std::size_t params_start = i;
  while (i < buf.size() && buf[i] >= 0x30 && buf[i] <= 0x3F) ++i;
  std::size_t params_end = i;
  while (i < buf.size() && buf[i] >= 0x20 && buf[i] <= 0x2F) ++i;
  if (i >= buf.size()) {
    if (i - at > kLongestSequence) {
      *used = i - at;  // noise: drop what came so far
      return Parse::kDone;
    }
    return Parse::kIncomplete;
  }
  auto final_byte = static_cast<unsigned char>(buf[i]);
  if (final_byte < 0x40 || final_byte > 0x7E) {
    // Broken off by a byte that cannot end it: drop the fragment, keep that byte.
    *used = i - at;
    return Parse::kDone;
  }
  std::string_view params = buf.substr(params_start, params_end - params_start);
  std::string_view intermediates = buf.substr(params_end, i - params_end);
  if (intro == '[') {
    EmitCsi(params, intermediates, static_cast<char>(final_byte), out);
  } else if (intermediates.empty()) {
    EmitSs3(params, static_cast<char>(final_byte), out);
  }
  *used = i + 1 - at;
  return Parse::kDone;
}

// The code page 437 character that shows code point `cp`, or 0 when there is none.
std::uint8_t UnicodeToCp437(char32_t cp) {
  for (int ch = 128; ch < 256; ++ch) {
    if (Cp437ToUnicode(static_cast<std::uint8_t>(ch)) == cp) return static_cast<std::uint8_t>(ch);
  }
  return 0;
}

// Decodes the UTF-8 character at buf[at].
Parse ParseUtf8(std::string_view buf, std::size_t at, std::size_t* used,
                std::vector<DecodedInput>* out) {
  auto lead = static_cast<unsigned char>(buf[at]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
  } else {
    *used = 1;  // not a lead byte
    return Parse::kDone;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= buf.size()) return Parse::kIncomplete;
    auto next = static_cast<unsigned char>(buf[at + k]);
    if ((next & 0xC0) != 0x80) {
      *used = k;  // cut short: drop the fragment
      return Parse::kDone;
    }
    cp = (cp << 6) | (next & 0x3Fu);
  }
  *used = length;
  std::uint8_t ch = UnicodeToCp437(cp);
  // Characters typed with Alt and the keypad come with scan code 0, as these do.
  if (ch != 0) out->push_back({InputKind::kKey, {ch, 0}});
  return Parse::kDone;
}

// A control byte as the PC keyboard gives it with Ctrl held.
void EmitControl(KeyDecoder& d, std::uint8_t byte, std::vector<DecodedInput>* out) {
  bool was_after_cr = d.after_cr;
  d.after_cr = false;
  switch (byte) {
    case 13:
      d.after_cr = true;
      out->push_back({InputKind::kKey, CharacterKey(13)});
      return;
    case 10:
      if (!was_after_cr) out->push_back({InputKind::kKey, CharacterKey(13)});
      return;
    case 8:
    case 127:
      out->push_back({InputKind::kKey, CharacterKey(8)});
      return;
    case 9:
      out->push_back({InputKind::kKey, CharacterKey(9)});
      return;
    case 26:
      out->push_back({InputKind::kSuspend, {}});
      return;
    case 0:
      return;  // Ctrl-Space: the PC keyboard gives nothing a program would expect
    case 28:
      out->push_back({InputKind::kKey, {28, 0x2B}});
      return;
    case 29:
      out->push_back({InputKind::kKey, {29, 0x1B}});
      return;
    case 30:
      out->push_back({InputKind::kKey, {30, 0x07}});
      return;
    case 31:
      out->push_back({InputKind::kKey, {31, 0x0C}});
      return;
    default:
      if (byte >= 1 && byte <= 26) {
        // Ctrl with a letter: the letter's scan code (Ctrl-C is 3 on the C key).
        KeyStroke letter = CharacterKey(static_cast<std::uint8_t>('a' + byte - 1));
        out->push_back({InputKind::kKey, {byte, letter.scan}});
      }
      return;
  }
}

}  // namespace

void DecodeKeyBytes(KeyDecoder& d, std::string_view bytes, std::int64_t now_ms,
                    std::vector<DecodedInput>* out) {
  if (!d.pending.empty() && DecoderTimeoutMs(d, now_ms) == 0) ExpireDecoder(d, now_ms, out);
  bool had_pending = !d.pending.empty();
  std::string buf = d.pending;
  buf.append(bytes);
  d.pending.clear();
  std::size_t i = 0;
  while (i < buf.size()) {
    auto byte = static_cast<unsigned char>(buf[i]);
    std::size_t used = 1;
    Parse result = Parse::kDone;
    if (byte == kEsc) {
      d.after_cr = false;
      result = ParseEscape(buf, i, &used, out);
    } else if (byte >= 0x80) {
      d.after_cr = false;
      result = ParseUtf8(buf, i, &used, out);
    } else if (byte < 0x20 || byte == 0x7F) {
      EmitControl(d, byte, out);
    } else {
      d.after_cr = false;
      out->push_back({InputKind::kKey, CharacterKey(byte)});
    }
    if (result == Parse::kIncomplete) {
      // The rest comes in a later read; an unfinished start keeps the time it began.
      if (!(had_pending && i == 0)) d.pending_since_ms = now_ms;
      d.pending = buf.substr(i);
      return;
    }
    i += used;
  }
}

int DecoderTimeoutMs(const KeyDecoder& d, std::int64_t now_ms) {
  if (d.pending.empty()) return -1;
  std::int64_t left = d.pending_since_ms + d.esc_delay_ms - now_ms;
  return left > 0 ? static_cast<int>(left) : 0;
}

void ExpireDecoder(KeyDecoder& d, std::int64_t now_ms, std::vector<DecodedInput>* out) {
  if (d.pending.empty() || DecoderTimeoutMs(d, now_ms) > 0) return;
  if (d.pending.size() == 1 && static_cast<unsigned char>(d.pending[0]) == kEsc)
    out->push_back({InputKind::kKey, CharacterKey(27)});
  d.pending.clear();
}

}  // namespace pc
