// Transcript decoding and the HTML page of a run.
#include "tools/view/transcript_view.h"

#include <cstdio>
#include <fstream>

#include "platform/machine/cp437.h"

namespace view {
namespace {

// Reads a transcript of one JSON object per line and renders its events as one HTML page.
// ReadTranscript keeps the events before the first bad line, and TranscriptEndNote puts that place
// into words. RenderHtml feeds the events in order to a PageBuilder, which holds sentences back
// until a snapshot, a file list or the page's end. DecodeSnapshot turns a screen event into 2000
// glyphs and 2000 attribute bytes, and LookOf turns an attribute into colours. Cells are indexed
// as row * 80 + column, so the size checks in DecodeSnapshot keep the drawing within bounds.
constexpr int kColumns = 80;
constexpr int kRows = 25;

// The colour adapter's sixteen colours.
constexpr Rgb kPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
constexpr Rgb kMonoNormal{0xAA, 0xAA, 0xAA};
constexpr Rgb kMonoBright{0xFF, 0xFF, 0xFF};
constexpr Rgb kBlack{0, 0, 0};

// Decodes UTF-8; a malformed byte stands for itself.
std::vector<char32_t> DecodeUtf8(const std::string& s) {
  // The lead byte gives the length and the top bits, and each further byte adds six bits. The
  // bytes E2 96 88 start as 2, become 0x96 with the second byte and 0x2588 with the third.
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // A sequence that would run past the end of the string is taken as one byte, so the loop below
    // cannot read beyond the text.
    if (i + static_cast<std::size_t>(len) > s.size()) len = 1, cp = b;
    for (int k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works character by character on the source, so the ampersand of an entity it has just written is
// not escaped again.
void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string Hex(Rgb c) {
  // Room for the hash sign, six digits and the closing zero.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
  return buffer;
}

void AppendCellGlyph(std::string& out, char32_t cp) {
  if (cp == '&' || cp == '<' || cp == '>') {
    // The cast loses nothing, since the three characters that come here are ASCII.
    AppendEscaped(out, std::string(1, static_cast<char>(cp)));
  } else {
    // A control code becomes a space, so that the cell still takes up one column and a line feed
    // or tab cannot break the row.
    pc::AppendUtf8(out, cp < 0x20 ? U' ' : cp);
  }
}

// Draws each row as spans of cells that look alike, which keeps the page far smaller than one span
// per cell. A row of one look is a single span of 80; with the cursor in its column 10 it becomes
// three, of 9, 1 and 70 cells. The snapshot must hold all its cells, as a successful
// DecodeSnapshot leaves it.
void AppendScreen(std::string& out, const Snapshot& s) {
  out += "<pre class=\"screen\">";
  for (int r = 0; r < kRows; ++r) {
    int c = 0;
    while (c < kColumns) {
      auto at = static_cast<std::size_t>(r * kColumns + c);
      CellLook look = LookOf(s.attrs[at], s.mode);
      // The snapshot counts cursor rows and columns from 1, the loops from 0.
      bool cursor = s.cursor_visible && s.cursor_row == r + 1 && s.cursor_column == c + 1;
      int end = c + 1;
      // A run of cells that look the same; the cursor cell stands alone.
      while (!cursor && end < kColumns) {
        auto next = static_cast<std::size_t>(r * kColumns + end);
        bool next_cursor = s.cursor_visible && s.cursor_row == r + 1 && s.cursor_column == end + 1;
        if (next_cursor || !(LookOf(s.attrs[next], s.mode) == look)) break;
        ++end;
      }
      out += "<span style=\"color:" + Hex(look.fg) + ";background:" + Hex(look.bg) + "\"";
      std::string classes;
      if (look.blink) classes += "k ";
      if (look.underline) classes += "u ";
      if (cursor) classes += "c ";
      if (!classes.empty()) {
        // Each class was added with a space after it; the last space goes.
        classes.pop_back();
        out += " class=\"" + classes + "\"";
      }
      out += ">";
      for (int k = c; k < end; ++k)
        AppendCellGlyph(out, s.glyphs[static_cast<std::size_t>(r * kColumns + k)]);
      out += "</span>";
      c = end;
    }
    out += "\n";
  }
  out += "</pre>\n";
}

void AppendFiles(std::string& out, const nlohmann::json& e) {
  out +=
      "<h2>Files the run changed</h2>\n<table class=\"files\"><tr><th>file</th><th>change</th>"
      "<th>bytes</th></tr>\n";
  // The key is looked for first because operator[] on a const JSON object requires it to exist.
  if (e.contains("files") && e["files"].is_array()) {
    for (const auto& f : e["files"]) {
      if (!f.is_object()) continue;
      out += "<tr><td>";
      AppendEscaped(out, f.value("path", ""));
      out += "</td><td>";
      AppendEscaped(out, f.value("change", ""));
      out += "</td><td>";
      // Without a numeric size the cell stays empty but is still written, so the row keeps its
      // three columns.
      if (f.contains("size") && f["size"].is_number()) out += f["size"].dump();
      out += "</td></tr>\n";
    }
  }
  out += "</table>\n";
}

// Rows at the font's own line height: at line-height:1 each row's background painted over the
// descenders and the cursor of the row above.
constexpr const char* kStyle =
    "body{background:#1d1f21;color:#d0d0d0;font-family:sans-serif;margin:1em}\n"
    "h2{font-size:1em;font-weight:normal;margin:1.2em 0 .3em}\n"
    ".screen{display:inline-block;margin:0;padding:6px;background:#000;"
    "font-family:'DejaVu Sans Mono','Liberation Mono',monospace;font-size:16px;"
    "line-height:normal}\n"
    ".screen span{white-space:pre}\n"
    ".u{text-decoration:underline}\n"
    ".c{box-shadow:inset 0 -3px 0 currentColor}\n"
    ".k{animation:blink 1.07s steps(1) infinite}\n"
    "@keyframes blink{50%{color:transparent}}\n"
    ".events{color:#b5bd68;margin:.3em 0;padding-left:1.5em}\n"
    ".bad{color:#cc6666}\n"
    ".cut{color:#f0c674;border-left:3px solid #f0c674;padding-left:.5em}\n"
    "table.files{border-collapse:collapse}\n"
    "table.files td,table.files th{border:1px solid #555;padding:2px 8px;text-align:left}\n";

}  // namespace

// The low four bits are the foreground, the next three the background and the top bit is blink. In
// a colour mode 0x1E gives palette entry 14 on entry 1, and 0x9E the same, blinking. In mode 7,
// 0x70 is reverse, 0x01 underlined, 0x09 underlined and bright, and 0x00 invisible.
CellLook LookOf(std::uint8_t attr, int mode) {
  CellLook look;
  look.blink = (attr & 0x80) != 0;
  int fg = attr & 7;
  int bg = (attr >> 4) & 7;
  bool bright = (attr & 8) != 0;
  if (mode != 7) {
    look.fg = kPalette[attr & 15];
    look.bg = kPalette[bg];
    return look;
  }
  // The monochrome adapter knows normal, bright, underlined, reverse and invisible text.
  if (fg == 0 && bg == 7) {
    look.fg = kBlack;
    look.bg = kMonoNormal;
  } else if (fg == 0) {
    // Comes after the reverse case, so a foreground of 0 on any background but 7 ends up black on
    // black.
    look.fg = kBlack;
    look.bg = kBlack;
  } else {
    look.fg = bright ? kMonoBright : kMonoNormal;
    look.bg = kBlack;
    look.underline = fg == 1;
  }
  return look;
}

// Everything is gathered in a local snapshot and moved to the caller's only at the end, so a
// failure sets the error and leaves *out as it was.
bool DecodeSnapshot(const nlohmann::json& e, Snapshot* out, std::string* error) {
  if (!e.is_object() || !e.contains("text") || !e["text"].is_array() || !e.contains("attr") ||
      !e["attr"].is_array() || e["text"].size() != kRows || e["attr"].size() != kRows) {
    *error = "a snapshot needs 25 text rows and 25 attribute rows";
    return false;
  }
  Snapshot s;
  s.seq = e.value("seq", 0);
  s.program = e.value("program", "");
  s.why = e.value("why", "");
  s.mode = e.value("mode", 3);
  s.cursor_visible = e.value("cursor_visible", false);
  // The pair holds the column first, then the row. A missing or misshapen pair is no error: the
  // cursor fields keep their initial values.
  if (e.contains("cursor") && e["cursor"].is_array() && e["cursor"].size() == 2 &&
      e["cursor"][0].is_number_integer() && e["cursor"][1].is_number_integer()) {
    s.cursor_column = e["cursor"][0].get<int>();
    s.cursor_row = e["cursor"][1].get<int>();
  }
  for (int r = 0; r < kRows; ++r) {
    const auto& text = e["text"][static_cast<std::size_t>(r)];
    const auto& attr = e["attr"][static_cast<std::size_t>(r)];
    if (!text.is_string() || !attr.is_string()) {
      *error = "row " + std::to_string(r + 1) + " is not a string";
      return false;
    }
    std::vector<char32_t> glyphs = DecodeUtf8(text.get<std::string>());
    const std::string hex = attr.get<std::string>();
    // Glyphs are counted after decoding, so a row of 80 three-byte characters passes with its 240
    // bytes. Attributes take two hex digits a cell, hence 160 characters.
    if (glyphs.size() != kColumns || hex.size() != 2 * kColumns) {
      *error = "row " + std::to_string(r + 1) + " does not hold 80 cells";
      return false;
    }
    for (int c = 0; c < kColumns; ++c) {
      int hi = HexDigit(hex[static_cast<std::size_t>(2 * c)]);
      int lo = HexDigit(hex[static_cast<std::size_t>(2 * c + 1)]);
      if (hi < 0 || lo < 0) {
        *error = "row " + std::to_string(r + 1) + " has a bad attribute";
        return false;
      }
      // The high digit comes first: "1E" is 1 * 16 + 14 = 30.
      s.attrs.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    s.glyphs.insert(s.glyphs.end(), glyphs.begin(), glyphs.end());
  }
  *out = std::move(s);
  return true;
}

// False only when the file cannot be opened. A bad line still returns true, with the events before
// it kept and its number in bad_line, so callers must look at that field too.
bool ReadTranscript(const std::string& path, Transcript* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read '" + path + "'";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Empty lines are skipped but counted, so that bad_line is the line number an editor shows.
    ++number;
    if (line.empty()) continue;
    // With the last argument false the parser throws nothing; a line it cannot read gives a
    // discarded value.
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (e.is_discarded() || !e.is_object()) {
      out->bad_line = number;
      // Nothing left to read means that the bad line was the last one, whether or not a newline
      // ended it.
      out->cut_at_end = in.peek() == std::char_traits<char>::eof();
      return true;
    }
    out->events.push_back(std::move(e));
  }
  return true;
}

std::string TranscriptEndNote(const Transcript& t) {
  if (t.bad_line == 0) return "";
  std::string shown = t.bad_line > 1 ? "lines 1 to " + std::to_string(t.bad_line - 1) : "no line";
  if (t.cut_at_end)
    return "The transcript ends at line " + std::to_string(t.bad_line) +
           ", cut short (the run was ended while it was written): this page shows " + shown + ".";
  return "Line " + std::to_string(t.bad_line) +
         " of the transcript is not a JSON object: this page shows " + shown +
         ", the lines after it are left out.";
}

namespace {

// The page as it is built: the events since the last snapshot shown wait to be listed before
// the next one.
class PageBuilder {
 public:
  explicit PageBuilder(const HtmlOptions& options) : options_(options) {}

  void Begin() {
    out_ = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
    AppendEscaped(out_, options_.title);
    out_ += "</title>\n<style>\n";
    out_ += kStyle;
    out_ += "</style></head><body>\n<h1>";
    AppendEscaped(out_, options_.title);
    out_ += "</h1>\n";
  }

  // False once the one snapshot asked for and its events are all shown.
  bool Add(const nlohmann::json& e) {
    std::string kind = e.value("event", "");
    if (kind == "screen") return AddScreen(e);
    if (kind == "files") {
      // The waiting events came before the file list, so they are written above it.
      FlushEvents();
      AppendFiles(out_, e);
    } else {
      pending_.Add(e);
    }
    return true;
  }

  std::string End() {
    // Events after the last snapshot have no later one to bring them out, so they are listed here.
    FlushEvents();
    if (!options_.end_note.empty()) {
      out_ += "<p class=\"cut\">";
      AppendEscaped(out_, options_.end_note);
      out_ += "</p>\n";
    }
    out_ += "</body></html>\n";
    // Moves the page out of the builder, which is not to be used after this.
    return std::move(out_);
  }

 private:
  // With snapshot 3 asked for, the events waiting when 1, 2 and 3 arrive are dropped, 3 is drawn,
  // and the events after it wait until 4 arrives. That one returns false, and End then lists what
  // is waiting.
  bool AddScreen(const nlohmann::json& e) {
    int seq = e.value("seq", 0);
    if (options_.only_seq != 0 && seq != options_.only_seq) {
      if (shown_wanted_) return false;
      // Take is called only to empty the list; its sentences are thrown away.
      pending_.Take();
      return true;
    }
    // What waits here happened before the snapshot asked for, so it must go before FlushEvents
    // would print it.
    if (options_.only_seq != 0) pending_.Take();
    FlushEvents();
    shown_wanted_ = true;
    out_ += "<section id=\"s" + std::to_string(seq) + "\"><h2>#" + std::to_string(seq) + " ";
    AppendEscaped(out_, e.value("program", ""));
    out_ += " &middot; ";
    AppendEscaped(out_, e.value("why", ""));
    if (e.value("mode", 3) == 7) out_ += " &middot; monochrome";
    out_ += "</h2>\n";
    Snapshot s;
    std::string error;
    // A snapshot that cannot be decoded shows its error in its own section, and the page goes on
    // with the next event.
    if (DecodeSnapshot(e, &s, &error)) {
      AppendScreen(out_, s);
    } else {
      out_ += "<p class=\"bad\">";
      AppendEscaped(out_, error);
      out_ += "</p>\n";
    }
    out_ += "</section>\n";
    return true;
  }

  void FlushEvents() {
    // Without this, two snapshots in a row would get an empty list between them.
    if (pending_.Empty()) return;
    out_ += "<ul class=\"events\">\n";
    // Take also ends a run of delays, so pauses on either side of a snapshot are not added into
    // one sentence.
    for (const std::string& sentence : pending_.Take()) {
      out_ += "<li>";
      AppendEscaped(out_, sentence);
      out_ += "</li>\n";
    }
    out_ += "</ul>\n";
  }

  // A reference, not a copy: the options must outlive the builder.
  const HtmlOptions& options_;
  std::string out_;
  EventList pending_;  // events since the last snapshot shown
  bool shown_wanted_ = false;
};

}  // namespace

std::string RenderHtml(const std::vector<nlohmann::json>& events, const HtmlOptions& options) {
  PageBuilder page(options);
  page.Begin();
  for (const auto& e : events)
    if (!page.Add(e)) break;
  // Reached also when Add stops the loop early, so the page is closed properly in both cases.
  return page.End();
}

}  // namespace view
