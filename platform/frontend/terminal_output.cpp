// The terminal front-end's output: bytes to the terminal in whole, the cursor movements and
// numbers that frames are made of, and the terminal's size.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/frontend/terminal_state.h"

namespace pc::terminal_internal {
namespace {

constexpr char kCursorOff[] = "\x1b[?25l";
constexpr char kCursorOn[] = "\x1b[?25h";

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

void Send(Device& d, const std::string& bytes) {
  if (d.gone || bytes.empty()) return;
  if (!WriteAll(d.out_fd, bytes.data(), bytes.size())) d.gone = true;
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int n = 0;
  if (value == 0) digits[n++] = '0';
  while (value > 0 && n < 11) {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (n > 0) out.push_back(digits[--n]);
}

void AppendMoveTo(std::string& out, int row, int col) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out.push_back(';');
  AppendNumber(out, col + 1);
  out.push_back('H');
}

void AppendCursorOff(const Device& d, std::string& out) {
  if (d.caps.cursor_visibility) out += kCursorOff;
}

void AppendCursorOn(const Device& d, std::string& out) {
  if (d.caps.cursor_visibility) out += kCursorOn;
}

void QuerySize(Device& d) {
  winsize ws{};
  if (ioctl(d.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    d.cols = ws.ws_col;
    d.rows = ws.ws_row;
  } else {
    // A terminal that does not say its size is taken to be the size of the screen.
    d.cols = kScreenColumns;
    d.rows = kScreenRows;
  }
}

bool TooSmall(const Device& d) { return d.cols < kScreenColumns || d.rows < kScreenRows; }

}  // namespace pc::terminal_internal
