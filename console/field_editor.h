// The one-line field editor of the installer's prompts, and two small text helpers.
//
// EditField edits inside the one-row console window that the caller has just set with
// screen::SetWindow, drawing with screen::WriteStr in screen::Toolkit.DrawAttr.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/machine/keys.h"
#include "platform/machine/short_string.h"

namespace console {

// The field editor's state. It is program-wide on purpose: the insert mode carries over from
// one field to the next, whichever prompt opens it, as a user expects of the keyboard.
struct FieldEditorState {
  // Typing inserts (true) or overwrites (false); only Ins changes it. Starts as overwrite.
  bool InsertMode = false;
  // Set at each EditField start: the number of text characters shown (window width - 2).
  std::uint8_t FieldWidth = 0;
  // Set at each EditField start: FieldWidth + 1 blanks, written by Backspace and Del.
  pc::ShortString<80> BlankText;
};
extern FieldEditorState FieldEditor;

// Characters that can be typed into a field.
bool IsFieldChar(std::uint16_t code);
// One key: its code as pc::kKeyEnter and the others of keys.h name them (two reads for an
// extended key).
std::uint16_t ReadKeyCode();
// Appends the codes of every key already waiting (an extended key as NUL and its scan code);
// what does not fit is read and dropped.
void DrainTypeahead(pc::ShortString<255>& text);

// Edits `initial` (with any type-ahead appended) and returns the text, or an empty text after
// Esc. `key` receives the key that ended the editing: 13 (Enter), 27 (Esc) or the scan code of
// the extended key (F2 gives 60).
pc::ShortString<255> EditField(std::string_view initial, bool cursor_at_start, std::uint16_t& key);

// The last character of `text`, or NUL when it is empty.
char LastChar(std::string_view text);
// 0 for 1, 1 for anything else.
std::uint8_t ToggleFlag(std::uint8_t flag);

}  // namespace console
