// The one-line field editor: type-ahead, horizontal scrolling, insert and overwrite, and the
// editing keys; plus LastChar and ToggleFlag.
#include "console/field_editor.h"

#include <algorithm>
#include <optional>

#include "platform/dos/console_services.h"
#include "screen/screen.h"

namespace console {

FieldEditorState FieldEditor;

namespace {

bool IsExtended(std::uint16_t code) { return code > 0xFF || code == 0; }

// What one EditField call works on.
struct Field {
  pc::ShortString<255> text;
  int pos = 0;     // characters before the cursor
  int offset = 0;  // leading characters scrolled out of view
  int row = 1;     // the cursor's row inside the window
  int width = 0;   // FieldWidth
  int screen_row = 1;

  int CursorColumn() const { return pos - offset + 1; }
  int Length() const { return static_cast<int>(text.size()); }
};

// The field's draws never leave its screen row, even when the remembered window corners and the
// console window disagree.
void WriteOnRow(int row, std::string_view chars) {
  int left = screen::Toolkit.WindowLeft;
  if (left < 1 || left > screen::kColumns || row < 1 || row > screen::kRows) return;
  std::size_t room = static_cast<std::size_t>(screen::kColumns - left + 1);
  if (chars.size() > room) chars = chars.substr(0, room);
  screen::WriteStr(left, row, chars);
}

void DrawVisible(const Field& f) {
  int shown = std::min(f.width, f.Length() - f.offset);
  if (shown <= 0) return;
  WriteOnRow(f.screen_row, f.text.view().substr(static_cast<std::size_t>(f.offset),
                                                static_cast<std::size_t>(shown)));
}

void PlaceCursor(const Field& f) { pc::GotoXY(f.CursorColumn(), f.row); }

}  // namespace

bool IsFieldChar(std::uint16_t code) {
  return (code >= 32 && code <= 34) || (code >= 37 && code <= 41) || (code >= 43 && code <= 59) ||
         (code >= 65 && code <= 92) || (code >= 97 && code <= 122);
}

std::uint16_t ReadKeyCode() {
  std::uint8_t ch = pc::ReadKey();
  if (ch != 0) return ch;
  return static_cast<std::uint16_t>(pc::ReadKey() << 8);
}

void DrainTypeahead(pc::ShortString<255>& text) {
  while (pc::KeyAvailable()) text.Append(static_cast<char>(pc::ReadKey()));
}

namespace {

// Sets the field up on the cursor's row of the console window and draws it.
Field OpenField(std::string_view initial, bool cursor_at_start) {
  Field f;
  f.text = initial;
  DrainTypeahead(f.text);
  f.row = pc::WhereY();
  f.screen_row = screen::Toolkit.WindowTop + f.row - 1;

  pc::WindowRect window = pc::ConsoleWindow();
  // A window of one or two columns shows no text; the field then only collects keys.
  f.width = std::max(0, window.x2 - window.x1 - 1);
  FieldEditor.FieldWidth = static_cast<std::uint8_t>(f.width);
  FieldEditor.BlankText.Clear();
  for (int i = 0; i <= f.width; ++i) FieldEditor.BlankText.Append(' ');

  if (cursor_at_start) {
    f.pos = 0;
  } else {
    // A text longer than the field starts scrolled so that its end and the cursor show.
    f.pos = f.Length();
    f.offset = std::max(0, f.pos - f.width);
  }
  DrawVisible(f);
  PlaceCursor(f);
  return f;
}

// The cursor one character on, the view scrolled with it past the field's right edge.
void StepRight(Field& f) {
  int column_before = f.CursorColumn();
  ++f.pos;
  if (column_before > f.width) f.offset = std::max(0, f.pos - f.width);
}

// The cursor one character back, the view scrolled with it past the field's left edge.
void StepLeft(Field& f) {
  int column_before = f.CursorColumn();
  f.pos = std::max(0, f.pos - 1);
  if (column_before == 1) f.offset = std::max(0, f.offset - 1);
}

void TypeChar(Field& f, char ch) {
  StepRight(f);
  auto at = static_cast<std::size_t>(f.pos - 1);
  if (FieldEditor.InsertMode) {
    f.text.Insert(at, ch);
  } else if (f.pos > f.Length()) {
    f.text.Append(ch);
  } else {
    f.text[at] = ch;
  }
}

// Right past the text's end lengthens it with a space.
void MoveRight(Field& f) {
  StepRight(f);
  if (f.pos > f.Length()) f.text.Append(' ');
}

// The character at the cursor goes; the row is blanked for the redraw.
void EraseAtCursor(Field& f) {
  f.text.Erase(static_cast<std::size_t>(f.pos));
  WriteOnRow(f.screen_row, FieldEditor.BlankText);
}

void Backspace(Field& f) {
  bool had_char_before = f.pos > 0;
  StepLeft(f);
  if (had_char_before) EraseAtCursor(f);
}

// The key that ends the edit, as EditField returns it (an extended key by its scan code);
// none for a key that edits.
std::optional<std::uint16_t> EndingKey(std::uint16_t code) {
  if (code == pc::kKeyEnter || code == pc::kKeyEsc) return code;
  if (IsExtended(code) && code != pc::kKeyLeft && code != pc::kKeyRight && code != pc::kKeyIns &&
      code != pc::kKeyDel)
    return static_cast<std::uint16_t>(code >> 8);
  return std::nullopt;
}

void EditWithKey(Field& f, std::uint16_t code) {
  if (!IsExtended(code) && IsFieldChar(code)) {
    TypeChar(f, static_cast<char>(code));
  } else if (code == pc::kKeyRight) {
    MoveRight(f);
  } else if (code == pc::kKeyLeft) {
    StepLeft(f);
  } else if (code == pc::kKeyBackspace) {
    Backspace(f);
  } else if (code == pc::kKeyDel) {
    EraseAtCursor(f);
  } else if (code == pc::kKeyIns) {
    FieldEditor.InsertMode = ToggleFlag(FieldEditor.InsertMode ? 1 : 0) == 1;
  }
}

}  // namespace

pc::ShortString<255> EditField(std::string_view initial, bool cursor_at_start, std::uint16_t& key) {
  Field f = OpenField(initial, cursor_at_start);
  std::optional<std::uint16_t> end;
  while (!end) {
    std::uint16_t code = ReadKeyCode();
    end = EndingKey(code);
    if (!end) EditWithKey(f, code);
    // A full text takes no more characters: the cursor stays on its end.
    if (f.pos > f.Length()) {
      f.pos = f.Length();
      f.offset = std::min(f.offset, f.pos);
    }
    PlaceCursor(f);
    DrawVisible(f);
  }
  key = *end;
  if (key == pc::kKeyEsc) return {};
  return f.text;
}

char LastChar(std::string_view text) { return text.empty() ? '\0' : text.back(); }

std::uint8_t ToggleFlag(std::uint8_t flag) { return flag == 1 ? 0 : 1; }

}  // namespace console
