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

void NotifyTypedAhead(const std::uint8_t* page) {
  static const char kHex[] = "0123456789abcdef";
  std::string line(kMsgTypedAhead);
  line += ' ';
  for (int cell = 0; cell < 2000; ++cell) {
    line += kHex[page[2 * cell] >> 4];
    line += kHex[page[2 * cell] & 15];
  }
  Send(line + " " + g_program_name);
}

void NotifyProgramEnd(std::string_view name, int code) {
  MachineState* m = Machine();
  std::uint32_t serial = 0;
  if (m != nullptr && g_channel_fd >= 0) serial = m->ends_announced.fetch_add(1) + 1;
  Send(std::string(kMsgExit) + " " + std::to_string(code) + " " + std::to_string(serial) + " " +
       std::string(name));
  // The runner's snapshot of this end must show the screen the child left, not what this
  // program paints next. A runner that does not answer within the time is not waited for.
  if (serial != 0) WaitForEndRecorded(*m, serial, 2000);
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
