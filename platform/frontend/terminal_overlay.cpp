// The terminal front-end's own lines: the notice on a terminal too small for the page, a notice
// shown briefly (a disk change), and the hint of a wait, below the page or over its last row.
#include "platform/frontend/terminal_state.h"

namespace pc {
namespace terminal_internal {
namespace {

constexpr int kNoticeMs = 3000;

// A notice goes below the page when the terminal has a row to spare, over its last row when
// it has not.
bool NoticeOverPage(const Device& d) { return d.rows <= kScreenRows; }

void AppendNoticeText(const Device& d, std::string& out, const std::string& text) {
  int row = NoticeOverPage(d) ? kScreenRows - 1 : kScreenRows;
  AppendMoveTo(out, row, 0);
  out += "\x1b[0;7m";
  std::string line = " " + text + " ";
  std::size_t room = static_cast<std::size_t>(kScreenColumns);
  if (line.size() > room) line.resize(room);
  out += line;
  out += "\x1b[0m\x1b[K";
}

// The row below the page, when there is one: the notice, else the hint, else nothing.
void AppendBelowPage(const Terminal& t, std::string& out) {
  const Overlays& o = t.overlays;
  if (NoticeActive(o)) {
    AppendNoticeText(t.device, out, o.notice);
    return;
  }
  AppendMoveTo(out, kScreenRows, 0);
  out += "\x1b[0m";
  if (!o.hint.empty()) {
    std::string line = " " + o.hint;
    if (line.size() > static_cast<std::size_t>(kScreenColumns)) line.resize(kScreenColumns);
    out += line;
  }
  out += "\x1b[K";
}

// The lines of the too-small notice, a line wider than the screen wrapped at its blanks but
// never inside a size ("80 x 25", whose blanks are `kept_blank` until they are sent).
void AppendWrappedLines(const Device& d, std::string& out, const std::string* lines, int count,
                        char kept_blank) {
  int row = 0;
  auto width = static_cast<std::size_t>(d.cols);
  for (int k = 0; k < count; ++k) {
    const std::string& text = lines[k];
    std::size_t at = 0;
    while (at < text.size() && row < d.rows) {
      std::size_t take = text.size() - at;
      if (take > width) {
        take = width;
        std::size_t space = text.rfind(' ', at + width);
        if (space != std::string::npos && space > at) take = space - at;
      }
      AppendMoveTo(out, row, 0);
      for (std::size_t i = at; i < at + take; ++i) out += text[i] == kept_blank ? ' ' : text[i];
      at += take;
      while (at < text.size() && text[at] == ' ') ++at;
      ++row;
    }
  }
}

}  // namespace

// The notice on a screen that is too small for the page, from its top-left corner: one phrase
// a line.
void DrawSmallNotice(Terminal* t) {
  constexpr char kKeptBlank = '\x1f';
  auto size = [&](int cols, int rows) {
    return std::to_string(cols) + kKeptBlank + 'x' + kKeptBlank + std::to_string(rows);
  };
  const std::string lines[] = {
      "kalorix-pc needs a terminal of at least " + size(80, 25) + ";",
      "this one is " + size(t->device.cols, t->device.rows) + ". Please make it larger.",
      "To end the run instead, press Ctrl-C three times within two seconds."};
  std::string& out = t->out;
  out.clear();
  out += "\x1b[0m\x1b[2J";
  AppendCursorOff(t->device, out);
  t->shown.cursor_shown = false;
  AppendWrappedLines(t->device, out, lines, 3, kKeptBlank);
  Send(t->device, out);
  t->shown.small_notice_shown = true;
  t->shown.have_sent = false;
}

bool NoticeActive(const Overlays& o) { return !o.notice.empty(); }

// A notice, else the hint while the programs wait (and only then, so that what they drew there
// comes back).
const std::string* OverLastRow(const Terminal& t) {
  if (!NoticeOverPage(t.device)) return nullptr;
  if (NoticeActive(t.overlays)) return &t.overlays.notice;
  if (t.overlays.waiting && !t.overlays.hint.empty()) return &t.overlays.hint;
  return nullptr;
}

void AppendOverlayRows(Terminal* t, bool whole_frame, bool notice_over) {
  Overlays& o = t->overlays;
  if (NoticeOverPage(t->device)) {
    const std::string* over = OverLastRow(*t);
    if (over != nullptr && (whole_frame || o.notice_changed || o.hint_changed))
      AppendNoticeText(t->device, t->out, *over);
  } else if ((whole_frame && (NoticeActive(o) || !o.hint.empty())) || o.notice_changed ||
             o.hint_changed) {
    AppendBelowPage(*t, t->out);
  }
  if (notice_over) t->shown.row_stale[kScreenRows - 1] = true;  // repainted when the notice goes
  o.notice_changed = false;
  o.hint_changed = false;
}

void EndWait(Overlays& o) {
  if (!o.waiting) return;
  o.waiting = false;
  o.hint_changed = true;
}

void ExpireNotice(Overlays& o, std::int64_t now_ms) {
  if (NoticeActive(o) && now_ms >= o.notice_until_ms) {
    o.notice.clear();
    o.notice_changed = true;
  }
}

int NoticeTimeoutMs(const Overlays& o, std::int64_t now_ms) {
  if (!NoticeActive(o)) return -1;
  std::int64_t left = o.notice_until_ms - now_ms;
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace terminal_internal

void TerminalNotice(Terminal* t, const std::string& text, std::int64_t now_ms) {
  terminal_internal::Overlays& o = t->overlays;
  o.notice = text;
  for (char& c : o.notice) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  o.notice_until_ms = now_ms + terminal_internal::kNoticeMs;
  o.notice_changed = true;
}

void TerminalWaitHint(Terminal* t, const std::string& text, bool waiting) {
  terminal_internal::Overlays& o = t->overlays;
  if (text == o.hint && waiting == o.waiting) return;
  o.hint = text;
  o.waiting = waiting;
  o.hint_changed = true;
}

bool TerminalWaiting(const Terminal* t) { return t->overlays.waiting; }

}  // namespace pc
