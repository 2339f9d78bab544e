// kalorix-view: a run's transcript as an HTML page, and its screens as PNG images.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/cli/option_table.h"
#include "tools/view/transcript_view.h"

namespace {

// Takes the command line into a ViewOptions, reads the transcript, and writes it as an HTML page
// and, when a prefix is given, as PNG images. The rows of the option table each name the setter
// that fills one field. The order in main matters: help and version answer before any file is
// read, a snapshot number is checked against the events before any output, and the page is written
// before the images. A damaged transcript does not stop the work: the events read are shown and
// the exit status is carried to the end.
struct ViewOptions {
  std::string transcript;
  std::string output;
  std::string png_prefix;
  std::string font_path = view::kDefaultFont;
  std::string title;
  int only = 0;  // the one snapshot to show; 0: all
  bool help = false;
  bool version = false;
};

using Row = cli::OptionRow<ViewOptions>;

// The end pointer tells a number from other text: "12x" stops at the x and an empty value never
// leaves its start, so both are refused. Zero is refused because it means all snapshots in
// ViewOptions. The upper limit keeps the cast to int exact, and also catches a number too big for
// a long, which strtol returns as the largest long.
bool SetScreen(ViewOptions& o, const std::string& value, std::string* error) {
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0' || n <= 0 || n > 1000000) {
    *error = "--screen takes a snapshot number, not '" + value + "'";
    return false;
  }
  o.only = static_cast<int>(n);
  return true;
}

// The options, in the order --help lists them.
constexpr Row kRows[] = {
    Row{"-o, --output", "FILE", cli::SetText<&ViewOptions::output>,
        "write the HTML page to FILE (default: standard output)"},
    Row{"--png", "PREFIX", cli::SetText<&ViewOptions::png_prefix>,
        "also write each snapshot as PREFIX-SEQ.png"},
    Row{"--screen", "SEQ", SetScreen, "only snapshot SEQ, with the events that follow it"},
    Row{"--font", "FILE", cli::SetText<&ViewOptions::font_path>,
        "console font (PSF) for the images\n"
        "(default /usr/share/consolefonts/default8x16.psf.gz)"},
    Row{"--title", "TEXT", cli::SetText<&ViewOptions::title>,
        "the page's title (default: the transcript's name)"},
    Row{"-h, --help", "", cli::SetFlag<&ViewOptions::help>, "print this help and exit"},
    Row{"--version", "", cli::SetFlag<&ViewOptions::version>, "print the version and exit"},
};

constexpr cli::OptionTable<ViewOptions> kTable("kalorix-view", 22, kRows);

std::string Usage() {
  return "Usage: kalorix-view [OPTION]... TRANSCRIPT\n"
         "Show the screens of a kalorix-pc transcript (JSON Lines) in their colours.\n"
         "\n" +
         kTable.Help() +
         "\n"
         "A transcript cut short (a run ended while it wrote its last line) is shown up to\n"
         "its last whole line, with a note saying where it ends.\n"
         "\n"
         "Exit status: 0 when done, 1 when a file cannot be read or written or a line before\n"
         "the last is damaged (the page shows the lines before it), 2 for bad usage.\n";
}

// Hands back the status it was given, so that a caller can report and return in one statement.
int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "kalorix-view: %s\n", message.c_str());
  return status;
}

// The options and the one transcript, anywhere on the command line; false with the reason.
bool ParseViewOptions(int argc, char** argv, ViewOptions* o, std::string* error) {
  // Set by the end mark. From then on the table is not asked, so a transcript whose name begins
  // with a dash can still be named.
  bool operands_only = false;
  // The loop header has no step: Take gets the address of i to move past what it consumed, and an
  // operand is passed by the i++ where it is stored.
  for (int i = 1; i < argc;) {
    cli::Taken taken =
        operands_only ? cli::Taken::kOperand : kTable.Take(argc, argv, &i, *o, error);
    if (taken == cli::Taken::kError) return false;
    if (taken == cli::Taken::kEndMark) operands_only = true;
    if (taken != cli::Taken::kOperand) continue;
    if (!o->transcript.empty()) {
      *error = "one transcript at a time (see kalorix-view --help)";
      return false;
    }
    o->transcript = argv[i++];
  }
  // Tested after the whole line is parsed, so help or version is accepted without a transcript
  // wherever it stands.
  if (o->help || o->version || !o->transcript.empty()) return true;
  *error = "no transcript (see kalorix-view --help)";
  return false;
}

// Each snapshot (or the one asked for) as a PNG image beside the page.
int WriteImages(const std::vector<nlohmann::json>& events, const ViewOptions& o) {
  std::string error;
  view::BitmapFont font;
  // Loaded before the loop, so an unusable font fails before the first image is written.
  if (!view::LoadFont(o.font_path, &font, &error)) return Fail(error, 1);
  for (const auto& e : events) {
    if (e.value("event", "") != "screen") continue;
    view::Snapshot s;
    if (!view::DecodeSnapshot(e, &s, &error))
      return Fail("snapshot " + std::to_string(e.value("seq", 0)) + ": " + error, 1);
    if (o.only != 0 && s.seq != o.only) continue;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb = view::PaintSnapshot(s, font, &width, &height);
    char name[32];
    // Three digits at least, so file names sort in snapshot order up to 999: prefix "run" and
    // snapshot 7 give "run-007.png", snapshot 1234 gives "run-1234.png". The longest int still
    // fits the buffer.
    std::snprintf(name, sizeof name, "-%03d.png", s.seq);
    if (!view::WritePng(o.png_prefix + name, rgb, width, height, &error)) return Fail(error, 1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ViewOptions o;
  std::string error;
  if (!ParseViewOptions(argc, argv, &o, &error)) return Fail(error, 2);
  if (o.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::puts("kalorix-view " KALORIX_VERSION);
    return 0;
  }
  const std::string& transcript = o.transcript;
  int only = o.only;

  view::Transcript read;
  // A lone dash means standard input, named by its device path because ReadTranscript opens a
  // path.
  if (!view::ReadTranscript(transcript == "-" ? "/dev/stdin" : transcript, &read, &error))
    return Fail(error, 1);
  const std::vector<nlohmann::json>& events = read.events;
  // A transcript cut short is shown up to its last whole line; one damaged further up fails.
  std::string end_note = view::TranscriptEndNote(read);
  if (!end_note.empty())
    std::fprintf(stderr, "kalorix-view: %s: %s\n", transcript.c_str(), end_note.c_str());
  // A bad last line leaves the status at 0; a bad line with more after it makes it 1, though the
  // page is still written.
  int status = read.bad_line != 0 && !read.cut_at_end ? 1 : 0;
  // A snapshot asked for that the run does not hold fails before any output, page or image.
  if (only != 0 && std::none_of(events.begin(), events.end(), [&](const nlohmann::json& e) {
        return e.value("event", "") == "screen" && e.value("seq", 0) == only;
      }))
    return Fail("no snapshot " + std::to_string(only) + " in '" + transcript + "'", 1);

  view::HtmlOptions options;
  options.title = o.title.empty() ? transcript : o.title;
  options.only_seq = only;
  options.end_note = end_note;
  std::string page = view::RenderHtml(events, options);
  const std::string& output = o.output;
  if (output.empty() || output == "-") {
    std::fwrite(page.data(), 1, page.size(), stdout);
  } else {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << page;
    // The flush pushes out what the stream still buffers, so a full disk is noticed here and not
    // in the destructor, which could not report it.
    if (!out.flush()) return Fail("cannot write '" + output + "': " + std::strerror(errno), 1);
  }

  if (o.png_prefix.empty()) return status;
  int images = WriteImages(events, o);
  // A failure in the images decides the status; otherwise the one from the transcript stands.
  return images != 0 ? images : status;
}
