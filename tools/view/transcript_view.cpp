// Transcript decoding and the HTML page of a run.
#include "tools/view/transcript_view.h"

#include <cstdio>
#include <fstream>

#include "platform/machine/cp437.h"

namespace view {
namespace {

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
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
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
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
  return buffer;
}

void AppendCellGlyph(std::string& out, char32_t cp) {
  if (cp == '&' || cp == '<' || cp == '>') {
    AppendEscaped(out, std::string(1, static_cast<char>(cp)));
  } else {
    pc::AppendUtf8(out, cp < 0x20 ? U' ' : cp);
  }
}

void AppendScreen(std::string& out, const Snapshot& s) {
  out += "<pre class=\"screen\">";
  for (int r = 0; r < kRows; ++r) {
    int c = 0;
    while (c < kColumns) {
      auto at = static_cast<std::size_t>(r * kColumns + c);
      CellLook look = LookOf(s.attrs[at], s.mode);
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

// The words of a JSON array of strings, a space between them.
std::string Words(const nlohmann::json& list) {
  std::string text;
  if (!list.is_array()) return text;
  for (const auto& word : list) {
    if (!word.is_string()) continue;
    if (!text.empty()) text += ' ';
    text += word.get<std::string>();
  }
  return text;
}

// The run's own events: its header, the keys at a wait, its end.
std::string DescribeRunEvent(const nlohmann::json& e) {
  std::string kind = e.value("event", "");
  if (kind == "header")
    return "kalorix-pc " + e.value("kalorix_pc", "?") + " (" + e.value("front_end", "?") + ", " +
           e.value("time_zone", "?") + "): " + Words(e.value("command", nlohmann::json()));
  if (kind == "keys")
    return "keys " + Words(e.value("keys", nlohmann::json())) + " at #" +
           std::to_string(e.value("seq", 0)) + " (" + e.value("program", "?") + ")";
  std::string end =
      "end: " + e.value("ended", "?") + ", exit status " + std::to_string(e.value("status", 0));
  return end;
}

// One line of the event list for anything that is not a snapshot.
std::string DescribeEvent(const nlohmann::json& e) {
  std::string kind = e.value("event", "");
  if (kind == "tone") return "tone " + std::to_string(e.value("hz", 0)) + " Hz";
  if (kind == "silence") return "silence";
  if (kind == "delay") return "delay " + std::to_string(e.value("ms", 0)) + " ms";
  if (kind == "exit")
    return e.value("program", "?") + " ended with exit code " + std::to_string(e.value("code", 0));
  if (kind == "disk")
    return "disk " + std::to_string(e.value("disk", 0)) + " put in drive " + e.value("drive", "?");
  if (kind == "header" || kind == "keys" || kind == "end") return DescribeRunEvent(e);
  return e.dump();
}

void AppendFiles(std::string& out, const nlohmann::json& e) {
  out +=
      "<h2>Files the run changed</h2>\n<table class=\"files\"><tr><th>file</th><th>change</th>"
      "<th>bytes</th></tr>\n";
  if (e.contains("files") && e["files"].is_array()) {
    for (const auto& f : e["files"]) {
      if (!f.is_object()) continue;
      out += "<tr><td>";
      AppendEscaped(out, f.value("path", ""));
      out += "</td><td>";
      AppendEscaped(out, f.value("change", ""));
      out += "</td><td>";
      if (f.contains("size") && f["size"].is_number()) out += f["size"].dump();
      out += "</td></tr>\n";
    }
  }
  out += "</table>\n";
}

constexpr const char* kStyle =
    "body{background:#1d1f21;color:#d0d0d0;font-family:sans-serif;margin:1em}\n"
    "h2{font-size:1em;font-weight:normal;margin:1.2em 0 .3em}\n"
    ".screen{display:inline-block;margin:0;padding:6px;background:#000;"
    "font-family:'DejaVu Sans Mono','Liberation Mono',monospace;font-size:16px;line-height:1}\n"
    ".screen span{white-space:pre}\n"
    ".u{text-decoration:underline}\n"
    ".c{box-shadow:inset 0 -3px 0 currentColor}\n"
    ".k{animation:blink 1.07s steps(1) infinite}\n"
    "@keyframes blink{50%{color:transparent}}\n"
    ".events{color:#b5bd68;margin:.3em 0;padding-left:1.5em}\n"
    ".bad{color:#cc6666}\n"
    "table.files{border-collapse:collapse}\n"
    "table.files td,table.files th{border:1px solid #555;padding:2px 8px;text-align:left}\n";

}  // namespace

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
    look.fg = kBlack;
    look.bg = kBlack;
  } else {
    look.fg = bright ? kMonoBright : kMonoNormal;
    look.bg = kBlack;
    look.underline = fg == 1;
  }
  return look;
}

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
      s.attrs.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    s.glyphs.insert(s.glyphs.end(), glyphs.begin(), glyphs.end());
  }
  *out = std::move(s);
  return true;
}

bool ReadTranscript(const std::string& path, std::vector<nlohmann::json>* events,
                    std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read '" + path + "'";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (e.is_discarded() || !e.is_object()) {
      *error = path + ":" + std::to_string(number) + ": not a JSON object";
      return false;
    }
    events->push_back(std::move(e));
  }
  return true;
}

std::string RenderHtml(const std::vector<nlohmann::json>& events, const HtmlOptions& options) {
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  AppendEscaped(out, options.title);
  out += "</title>\n<style>\n";
  out += kStyle;
  out += "</style></head><body>\n<h1>";
  AppendEscaped(out, options.title);
  out += "</h1>\n";
  std::vector<std::string> pending;  // events since the last snapshot shown
  bool shown_wanted = false;
  auto flush_events = [&]() {
    if (pending.empty()) return;
    out += "<ul class=\"events\">\n";
    for (const auto& p : pending) out += "<li>" + p + "</li>\n";
    out += "</ul>\n";
    pending.clear();
  };
  for (const auto& e : events) {
    std::string kind = e.value("event", "");
    if (kind == "screen") {
      int seq = e.value("seq", 0);
      if (options.only_seq != 0 && seq != options.only_seq) {
        if (shown_wanted) break;
        pending.clear();
        continue;
      }
      if (options.only_seq != 0) pending.clear();
      flush_events();
      shown_wanted = true;
      Snapshot s;
      std::string error;
      out += "<section id=\"s" + std::to_string(seq) + "\"><h2>#" + std::to_string(seq) + " ";
      AppendEscaped(out, e.value("program", ""));
      out += " &middot; ";
      AppendEscaped(out, e.value("why", ""));
      if (e.value("mode", 3) == 7) out += " &middot; monochrome";
      out += "</h2>\n";
      if (DecodeSnapshot(e, &s, &error)) {
        AppendScreen(out, s);
      } else {
        out += "<p class=\"bad\">";
        AppendEscaped(out, error);
        out += "</p>\n";
      }
      out += "</section>\n";
    } else if (kind == "files") {
      flush_events();
      AppendFiles(out, e);
    } else {
      std::string text;
      AppendEscaped(text, DescribeEvent(e));
      pending.push_back(text);
    }
  }
  flush_events();
  out += "</body></html>\n";
  return out;
}

}  // namespace view
