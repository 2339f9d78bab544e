// Pictures of a headless run: a transcript's screen snapshots as an HTML page or PNG images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace view {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// How one cell looks: colours after the adapter's rules, and the effects it shows.
struct CellLook {
  Rgb fg;
  Rgb bg;
  bool underline = false;
  bool blink = false;
  bool operator==(const CellLook&) const = default;
};

// The look of attribute `attr` in video mode 3 (colour) or 7 (monochrome adapter).
CellLook LookOf(std::uint8_t attr, int mode);

// One snapshot decoded: 2000 cells of Unicode glyphs and attribute bytes.
struct Snapshot {
  int seq = 0;
  std::string program;
  std::string why;
  std::vector<char32_t> glyphs;  // row-major, 80 per row
  std::vector<std::uint8_t> attrs;
  int cursor_column = 1, cursor_row = 1;  // 1-based
  bool cursor_visible = false;
  int mode = 3;
};

// Returns false with a message when `screen` is not a well-formed snapshot event.
bool DecodeSnapshot(const nlohmann::json& screen, Snapshot* out, std::string* error);

// A JSON Lines transcript as read: the events of its whole lines, up to the first line that is
// not a JSON object (a run cut off leaves its last line half written).
struct Transcript {
  std::vector<nlohmann::json> events;
  int bad_line = 0;         // 0: every line whole; else the first that is not
  bool cut_at_end = false;  // that line is the last: the run was cut off while writing it
};

// False with "cannot read 'FILE'" when the file cannot be read.
bool ReadTranscript(const std::string& path, Transcript* out, std::string* error);

// Where a transcript stops early, as the page and kalorix-view say it; "" when it is whole.
std::string TranscriptEndNote(const Transcript& t);

// One event that is not a snapshot as a sentence: "Ran RESPACK.EXE in C:\DIET: it ended with
// exit code 0." A kind it does not know is shown as its JSON.
std::string EventSentence(const nlohmann::json& e);

// The sentences of the events between two snapshots; a run of delays becomes one.
class EventList {
 public:
  void Add(const nlohmann::json& e);
  std::vector<std::string> Take();
  bool Empty() const { return lines_.empty(); }

 private:
  std::vector<std::string> lines_;
  int delay_count_ = 0;  // the delays of the run the last line says
  long delay_total_ = 0;
  long delay_each_ = 0;
  bool delay_mixed_ = false;
  std::string ended_;  // the program whose end the last line says
};

struct HtmlOptions {
  std::string title = "Kalorix run";
  int only_seq = 0;      // nonzero: only that snapshot, with the events around it
  std::string end_note;  // said at the page's end: where a transcript cut short stops
};

// A self-contained page: each snapshot in its colours, the events between them, the files a
// run changed when the transcript lists them. Lines that are not snapshots or known events are
// shown as they are.
std::string RenderHtml(const std::vector<nlohmann::json>& events, const HtmlOptions& options);

// A console font in PC Screen Font form (version 1 or 2, gzip-compressed or not) with its
// Unicode table.
struct BitmapFont {
  int width = 0, height = 0;
  int bytes_per_row = 0;
  std::vector<std::uint8_t> bitmaps;          // glyph_count * height * bytes_per_row
  std::vector<std::pair<char32_t, int>> map;  // code point -> glyph, sorted by code point
  int Glyph(char32_t code_point) const;       // -1 when the font has none
};

// The font the pictures use by default: the VGA font of Debian's console-data.
inline constexpr const char* kDefaultFont = "/usr/share/consolefonts/default8x16.psf.gz";

bool LoadFont(const std::string& path, BitmapFont* font, std::string* error);

// Paints a snapshot the way the adapter shows it: 9-pixel cells (the line-drawing characters
// carry their last column into the ninth), text in the blink phase where it shows, the cursor
// as the two underline scan lines. Returns RGB pixels, 720 wide.
std::vector<std::uint8_t> PaintSnapshot(const Snapshot& s, const BitmapFont& font, int* width,
                                        int* height);

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb, int width, int height,
              std::string* error);

}  // namespace view
