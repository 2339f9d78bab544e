// The message channel from programs to the runner: its writers and its reader.
#include "platform/machine/channel.h"

#include "platform/machine/machine.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

namespace pc {
namespace {

int g_channel_fd = -1;
std::string g_program_name;
std::function<void(std::string_view)> g_observer;

void Send(std::string line) {
  line.push_back('\n');
  if (g_observer) g_observer(std::string_view(line.data(), line.size() - 1));
  if (g_channel_fd < 0) return;
  // One write per message: pipe writes up to PIPE_BUF bytes are never interleaved.
  if (line.size() > 4096) {
    line.resize(4095);
    line.push_back('\n');
  }
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(g_channel_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the runner is gone; it ends the machine itself
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void SetChannelFd(int fd) { g_channel_fd = fd; }
int ChannelFd() { return g_channel_fd; }

void SetProgramName(std::string_view name) { g_program_name = name; }
const std::string& ProgramName() { return g_program_name; }

void NotifyWait(WaitKind kind, std::uint32_t keyboard_tail) {
  Send(std::string(kMsgWait) + (kind == WaitKind::kKeyRead ? " key " : " wait ") +
       std::to_string(keyboard_tail) + " " + g_program_name);
}

void NotifyTone(int hz) { Send(std::string(kMsgTone) + " " + std::to_string(hz)); }
void NotifySilence() { Send(std::string(kMsgSilence)); }
namespace {

// The serial of a message whose snapshot (or frame) shows the screen as it is now; the program
// waits for it (AwaitSnapshot), so that nothing it paints next gets in. 0: nobody to wait for, as
// in a headless run for what only a terminal shows.
std::uint32_t NextSerial(bool only_on_terminal) {
  MachineState* m = Machine();
  if (m == nullptr || g_channel_fd < 0 || (only_on_terminal && m->headless != 0)) return 0;
  return m->snapshots_announced.fetch_add(1) + 1;
}

void AwaitSnapshot(std::uint32_t serial) {
  if (serial != 0) WaitForSnapshotRecorded(*Machine(), serial);
}

}  // namespace

// A terminal shows the screen before the delay or the child's start: the same frame in every
// run; and a transcript keeps the screen a delay shows when no snapshot has shown it yet.
void NotifyDelay(int ms) {
  std::uint32_t serial = NextSerial(false);
  Send(std::string(kMsgDelay) + " " + std::to_string(ms) + " " + std::to_string(serial) + " " +
       g_program_name);
  AwaitSnapshot(serial);
}

void NotifyFlush() {
  std::uint32_t serial = NextSerial(true);
  Send(serial == 0 ? std::string(kMsgFlush)
                   : std::string(kMsgFlush) + " " + std::to_string(serial));
  AwaitSnapshot(serial);
}

void NotifyTypedAhead() {
  std::uint32_t serial = NextSerial(false);
  Send(std::string(kMsgTypedAhead) + " " + std::to_string(serial) + " " + g_program_name);
  AwaitSnapshot(serial);
}

void NotifyProgramEnd(std::string_view name, int code) {
  // The snapshot of a child's end shows the screen the child left, not what its parent paints
  // next.
  std::uint32_t serial = NextSerial(false);
  Send(std::string(kMsgExit) + " " + std::to_string(code) + " " + std::to_string(serial) + " " +
       std::string(name));
  AwaitSnapshot(serial);
}

void NotifyEvent(std::string_view json_object) {
  Send(std::string(kMsgEvent) + " " + std::string(json_object));
}

void NotifyOutcome(const ToldOutcome& outcome) {
  bool bytes = outcome.needed >= 0 && outcome.free >= 0;
  std::string line = std::string(kMsgOutcome) + " " + outcome.result;
  if (!outcome.why.empty() || outcome.drive != 0 || bytes)
    line += " " + (outcome.why.empty() ? "-" : outcome.why);
  if (outcome.drive != 0 || bytes)
    line += " " + (outcome.drive != 0 ? std::string(1, outcome.drive) : std::string("-"));
  if (bytes) line += " " + std::to_string(outcome.needed) + " " + std::to_string(outcome.free);
  Send(line);
}

bool ParseOutcome(std::string_view words, ToldOutcome* outcome) {
  std::vector<std::string_view> w;
  while (!words.empty() && w.size() < 6) {
    std::size_t space = words.find(' ');
    w.push_back(words.substr(0, space));
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
  }
  if (w.empty() || w.size() > 5) return false;
  if (w[0] != "complete" && w[0] != "incomplete" && w[0] != "left") return false;
  ToldOutcome told;
  told.result = w[0];
  if (w.size() > 1 && w[1] != "-") told.why = w[1];
  if (w.size() > 2 && w[2] != "-") {
    if (w[2].size() != 1 || w[2][0] < 'A' || w[2][0] > 'Z') return false;
    told.drive = w[2][0];
  }
  if (w.size() == 5) {
    auto number = [](std::string_view text, std::int64_t* value) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
      return ec == std::errc() && end == text.data() + text.size() && *value >= 0;
    };
    if (!number(w[3], &told.needed) || !number(w[4], &told.free)) return false;
  } else if (w.size() == 4) {
    return false;
  }
  *outcome = told;
  return true;
}

namespace {

std::string_view NextWord(std::string_view* rest) {
  std::size_t space = rest->find(' ');
  std::string_view word = rest->substr(0, space);
  *rest = space == std::string_view::npos ? std::string_view() : rest->substr(space + 1);
  return word;
}

template <typename Number>
Number ToNumber(std::string_view text) {
  Number value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

ChannelMessage ParseChannelMessage(std::string_view line) {
  using Kind = ChannelMessage::Kind;
  ChannelMessage m;
  std::string_view rest = line;
  std::string_view kind = NextWord(&rest);
  if (kind == kMsgWait) {
    m.kind = Kind::kWait;
    m.wait = NextWord(&rest) == "key" ? WaitKind::kKeyRead : WaitKind::kKeyAvailable;
    m.tail = ToNumber<std::uint32_t>(NextWord(&rest));
    m.text = rest;
  } else if (kind == kMsgTone) {
    m.kind = Kind::kTone;
    m.number = ToNumber<int>(rest);
  } else if (kind == kMsgSilence) {
    m.kind = Kind::kSilence;
  } else if (kind == kMsgDelay) {
    m.kind = Kind::kDelay;
    m.number = ToNumber<int>(NextWord(&rest));
    m.serial = ToNumber<std::uint32_t>(NextWord(&rest));
    m.text = rest;
  } else if (kind == kMsgFlush) {
    m.kind = Kind::kFlush;
    m.serial = ToNumber<std::uint32_t>(rest);
  } else if (kind == kMsgExit) {
    m.kind = Kind::kExit;
    m.number = ToNumber<int>(NextWord(&rest));
    m.serial = ToNumber<std::uint32_t>(NextWord(&rest));
    m.text = rest;
  } else if (kind == kMsgTypedAhead) {
    m.kind = Kind::kTypedAhead;
    m.serial = ToNumber<std::uint32_t>(NextWord(&rest));
    m.text = rest;
  } else if (kind == kMsgEvent) {
    m.kind = Kind::kEvent;
    m.text = rest;
  } else if (kind == kMsgOutcome) {
    m.kind = Kind::kOutcome;
    m.text = rest;  // ParseOutcome reads it
  }
  return m;
}

bool ChannelLines::Next(std::string_view* line) {
  std::size_t nl = pending_.find('\n', start_);
  if (nl == std::string::npos) {
    // What was read is gone; a part line moves to the front.
    pending_.erase(0, start_);
    start_ = 0;
    return false;
  }
  *line = std::string_view(pending_).substr(start_, nl - start_);
  start_ = nl + 1;
  return true;
}

void SetChannelObserver(std::function<void(std::string_view)> observer) {
  g_observer = std::move(observer);
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace pc
