// Transcript lines.
#include "platform/frontend/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/frontend/output_file.h"
#include "platform/machine/channel.h"
#include "platform/machine/cp437.h"

namespace pc {

namespace {

// Each character byte as it stands inside a snapshot's JSON string (UTF-8, escaped), made
// once: the runner takes a snapshot at every wait while the program waits for its key, and
// encoding and escaping 2,000 cells one by one took most of that time.
struct CellTexts {
  std::array<std::string, 256> text;
  CellTexts() {
    for (int ch = 0; ch < 256; ++ch) {
      std::string utf8;
      AppendCp437AsUtf8(utf8, static_cast<std::uint8_t>(ch));
      std::string quoted;
      AppendJsonString(quoted, utf8);
      // Escaping works byte by byte, so the row's string is its cells' strings end to end.
      text[static_cast<std::size_t>(ch)] = quoted.substr(1, quoted.size() - 2);
    }
  }
};

}  // namespace

std::string ScreenSnapshotJson(const MachineState& m, int seq, std::string_view program,
                               std::string_view why) {
  static constexpr char kHex[] = "0123456789abcdef";
  static const CellTexts kCells;
  const std::uint8_t* page = VisiblePage(m);
  std::string out;
  out.reserve(12 * 1024);  // a whole screen's text and attributes, without regrowing
  out += "{\"event\":\"screen\",\"seq\":" + std::to_string(seq) + ",\"program\":";
  AppendJsonString(out, program);
  out += ",\"why\":";
  AppendJsonString(out, why);
  out += ",\"text\":[";
  for (int r = 0; r < kScreenRows; ++r) {
    if (r > 0) out.push_back(',');
    out.push_back('"');
    for (int c = 0; c < kScreenColumns; ++c) out += kCells.text[page[CellOffset(c, r)]];
    out.push_back('"');
  }
  out += "],\"attr\":[";
  for (int r = 0; r < kScreenRows; ++r) {
    if (r > 0) out.push_back(',');
    out.push_back('"');
    for (int c = 0; c < kScreenColumns; ++c) {
      std::uint8_t a = page[CellOffset(c, r) + 1];
      out.push_back(kHex[a >> 4]);
      out.push_back(kHex[a & 15]);
    }
    out.push_back('"');
  }
  int col = m.bios_data[kBiosCursorPage0] + 1;
  int row = m.bios_data[kBiosCursorPage0 + 1] + 1;
  out += "],\"cursor\":[" + std::to_string(col) + "," + std::to_string(row) + "]";
  out += ",\"cursor_visible\":";
  out += CursorVisible(m) ? "true" : "false";
  out += ",\"mode\":" + std::to_string(m.bios_data[kBiosVideoMode] == kMonoMode ? 7 : 3) + "}";
  return out;
}

TranscriptWriter::~TranscriptWriter() {
  if (file_ == nullptr) return;
  std::fflush(file_);
  EmptyIfUnwritten();
  std::fclose(file_);
}

bool TranscriptWriter::Open(const std::string& path) {
  // An earlier run's transcript is cut to its first byte, not to nothing, and written over:
  // ext4 writes a file truncated to nothing out as it is closed (its guard for files rewritten
  // in place), and the next run's truncation waited for that write, half a millisecond of
  // every run. The first line written covers the byte; a run that writes nothing empties the
  // file as it closes it. Anything but a plain file is opened as it is.
  int fd = OpenOutputFile(path, 0);  // no program writes it
  if (fd < 0) return false;
  struct stat st {};
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool cut = !regular_ || st.st_size <= 1 || ftruncate(fd, 1) == 0 || ftruncate(fd, 0) == 0;
  if (cut) file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  return true;
}

void TranscriptWriter::EmptyIfUnwritten() {
  if (regular_ && std::ftell(file_) == 0) {
    int ignored = ftruncate(fileno(file_), 0);  // a failure leaves the one byte
    (void)ignored;
  }
}

void TranscriptWriter::Check(bool ok) {
  if (!ok && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
}

void TranscriptWriter::Line(const std::string& json) {
  if (file_ == nullptr || Failed()) return;
  errno = 0;
  Check(std::fwrite(json.data(), 1, json.size(), file_) == json.size() &&
        std::fputc('\n', file_) != EOF);
}

void TranscriptWriter::Screen(const MachineState& m, std::string_view program,
                              std::string_view why) {
  ++seq_;
  if (file_ == nullptr) return;
  std::memcpy(last_page_.data(), VisiblePage(m), last_page_.size());
  Line(ScreenSnapshotJson(m, seq_, program, why));
}

bool TranscriptWriter::ScreenChanged(const MachineState& m) const {
  return seq_ == 0 || std::memcmp(last_page_.data(), VisiblePage(m), last_page_.size()) != 0;
}

void TranscriptWriter::Tone(int hz) {
  Line("{\"event\":\"tone\",\"hz\":" + std::to_string(hz) + "}");
}

void TranscriptWriter::Silence() { Line("{\"event\":\"silence\"}"); }

void TranscriptWriter::Delay(int ms) {
  Line("{\"event\":\"delay\",\"ms\":" + std::to_string(ms) + "}");
}

void TranscriptWriter::Exit(std::string_view program, int code) {
  std::string out = "{\"event\":\"exit\",\"program\":";
  AppendJsonString(out, program);
  out += ",\"code\":" + std::to_string(code) + "}";
  Line(out);
}

void TranscriptWriter::Raw(std::string_view json_object) { Line(std::string(json_object)); }

void TranscriptWriter::Flush() {
  if (file_ == nullptr || Failed()) return;
  errno = 0;
  Check(std::fflush(file_) == 0);
}

bool TranscriptWriter::Close() {
  if (file_ == nullptr) return !Failed();
  Flush();
  EmptyIfUnwritten();
  errno = 0;
  Check(std::fclose(file_) == 0);
  file_ = nullptr;
  return !Failed();
}

}  // namespace pc
