// kalorix-view: a run's transcript as an HTML page, and its screens as PNG images.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/view/transcript_view.h"

namespace {

const char kUsage[] =
    "Usage: kalorix-view [OPTION]... TRANSCRIPT\n"
    "Show the screens of a kalorix-pc transcript (JSON Lines) in their colours.\n"
    "\n"
    "  -o, --output FILE   write the HTML page to FILE (default: standard output)\n"
    "  --png PREFIX        also write each snapshot as PREFIX-SEQ.png\n"
    "  --screen SEQ        only snapshot SEQ, with the events that follow it\n"
    "  --font FILE         console font (PSF) for the images\n"
    "                      (default /usr/share/consolefonts/default8x16.psf.gz)\n"
    "  --title TEXT        the page's title (default: the transcript's name)\n"
    "  --help, --version\n"
    "\n"
    "A transcript cut short (a run ended while it wrote its last line) is shown up to\n"
    "its last whole line, with a note saying where it ends.\n"
    "\n"
    "Exit status: 0 when done, 1 when a file cannot be read or written or a line before\n"
    "the last is damaged (the page shows the lines before it), 2 for bad usage.\n";

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "kalorix-view: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string transcript, output, png_prefix, font_path = view::kDefaultFont, title;
  int only = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    std::string number;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("kalorix-view " KALORIX_VERSION);
      return 0;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(&output)) return Fail("option '" + arg + "' needs a value", 2);
    } else if (arg == "--png") {
      if (!value(&png_prefix)) return Fail("option '--png' needs a value", 2);
    } else if (arg == "--font") {
      if (!value(&font_path)) return Fail("option '--font' needs a value", 2);
    } else if (arg == "--title") {
      if (!value(&title)) return Fail("option '--title' needs a value", 2);
    } else if (arg == "--screen") {
      if (!value(&number)) return Fail("option '--screen' needs a value", 2);
      char* end = nullptr;
      long n = std::strtol(number.c_str(), &end, 10);
      if (end == number.c_str() || *end != '\0' || n <= 0 || n > 1000000)
        return Fail("--screen takes a snapshot number, not '" + number + "'", 2);
      only = static_cast<int>(n);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Fail("unknown option '" + arg + "' (see kalorix-view --help)", 2);
    } else if (transcript.empty()) {
      transcript = arg;
    } else {
      return Fail("one transcript at a time (see kalorix-view --help)", 2);
    }
  }
  if (transcript.empty()) return Fail("no transcript (see kalorix-view --help)", 2);

  view::Transcript read;
  std::string error;
  if (!view::ReadTranscript(transcript == "-" ? "/dev/stdin" : transcript, &read, &error))
    return Fail(error, 1);
  const std::vector<nlohmann::json>& events = read.events;
  // A transcript cut short is shown up to its last whole line; one damaged further up fails.
  std::string end_note = view::TranscriptEndNote(read);
  if (!end_note.empty())
    std::fprintf(stderr, "kalorix-view: %s: %s\n", transcript.c_str(), end_note.c_str());
  int status = read.bad_line != 0 && !read.cut_at_end ? 1 : 0;
  // A snapshot asked for that the run does not hold fails before any output, page or image.
  if (only != 0 && std::none_of(events.begin(), events.end(), [&](const nlohmann::json& e) {
        return e.value("event", "") == "screen" && e.value("seq", 0) == only;
      }))
    return Fail("no snapshot " + std::to_string(only) + " in '" + transcript + "'", 1);

  view::HtmlOptions options;
  options.title = title.empty() ? transcript : title;
  options.only_seq = only;
  options.end_note = end_note;
  std::string page = view::RenderHtml(events, options);
  if (output.empty() || output == "-") {
    std::fwrite(page.data(), 1, page.size(), stdout);
  } else {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << page;
    if (!out.flush()) return Fail("cannot write '" + output + "': " + std::strerror(errno), 1);
  }

  if (png_prefix.empty()) return status;
  view::BitmapFont font;
  if (!view::LoadFont(font_path, &font, &error)) return Fail(error, 1);
  for (const auto& e : events) {
    if (e.value("event", "") != "screen") continue;
    view::Snapshot s;
    if (!view::DecodeSnapshot(e, &s, &error))
      return Fail("snapshot " + std::to_string(e.value("seq", 0)) + ": " + error, 1);
    if (only != 0 && s.seq != only) continue;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb = view::PaintSnapshot(s, font, &width, &height);
    char name[32];
    std::snprintf(name, sizeof name, "-%03d.png", s.seq);
    if (!view::WritePng(png_prefix + name, rgb, width, height, &error)) return Fail(error, 1);
  }
  return status;
}
