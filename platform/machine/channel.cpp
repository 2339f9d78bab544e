// The message channel from programs to the runner.
#include "platform/machine/channel.h"

#include "platform/machine/machine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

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
void NotifyDelay(int ms) { Send(std::string(kMsgDelay) + " " + std::to_string(ms)); }
void NotifyFlush() { Send(std::string(kMsgFlush)); }

namespace {

// A message whose snapshot shows the screen as it is now: sent with the next serial, then
// waited for, so that nothing this program paints next gets into it.
void SendAndAwaitSnapshot(const std::string& head, std::string_view tail) {
  MachineState* m = Machine();
  std::uint32_t serial = 0;
  if (m != nullptr && g_channel_fd >= 0) serial = m->snapshots_announced.fetch_add(1) + 1;
  Send(head + " " + std::to_string(serial) + " " + std::string(tail));
  if (serial != 0) WaitForSnapshotRecorded(*m, serial);
}

}  // namespace

void NotifyTypedAhead() { SendAndAwaitSnapshot(std::string(kMsgTypedAhead), g_program_name); }

void NotifyProgramEnd(std::string_view name, int code) {
  // The snapshot of a child's end shows the screen the child left, not what its parent paints
  // next.
  SendAndAwaitSnapshot(std::string(kMsgExit) + " " + std::to_string(code), name);
}

void NotifyEvent(std::string_view json_object) {
  Send(std::string(kMsgEvent) + " " + std::string(json_object));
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
