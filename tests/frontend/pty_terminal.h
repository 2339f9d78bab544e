// A test's terminal: runs kalorix-pc on a pseudo-terminal and reads the screen back through
// libvterm, answering the terminal's replies as a real emulator would.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testterm {

// Where the build put kalorix-pc and the test programs.
std::string BinPath(const std::string& name);

class PtyTerminal {
 public:
  PtyTerminal(int rows, int cols);
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Starts `argv` (argv[0] a path) with the pty as its controlling terminal; `env` entries
  // NAME=VALUE are set, NAME= alone unsets. TERM is xterm unless `env` says otherwise.
  // LANG is C.UTF-8 (LC_ALL and LC_CTYPE unset) unless `env` says otherwise.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  // The same, with a job-control shell in between: `argv` runs as a job in its own process
  // group. When the job stops, the shell writes "[job stopped]" and continues it after a line
  // of input; at its end "[job exited N]", and the shell exits with N.
  bool StartAsJob(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  // How the emulator reads what it is sent: UTF-8 (the default) or one byte a character.
  void SetUtf8(bool utf8);

  // For a front-end run inside the test: opens the pty and returns its terminal side.
  int OpenInProcess();

  // The waits below give up once the program has sent nothing for `quiet_ms` (from the later of
  // the call and its last output): a program that answers draws within a few seconds, even on a
  // loaded machine, and a broken one fails its test that soon. However busy it stays, a wait
  // ends after kLongestWaitMs.
  static constexpr int kQuietMs = 5000;
  static constexpr int kLongestWaitMs = 120000;

  void Write(std::string_view bytes);
  // Returns once the program has read everything written so far.
  bool WaitInputRead(int quiet_ms = kQuietMs);
  // Feeds output to the emulator until `done` holds; false when the program went quiet first.
  bool WaitFor(const std::function<bool()>& done, int quiet_ms = kQuietMs);
  bool WaitForText(int row, std::string_view text, int quiet_ms = kQuietMs);
  // Waits for the program's end, reading its output; the wait status, or -1 when it went quiet
  // without ending.
  int WaitExit(int quiet_ms = kQuietMs);
  // Waits until the program has stopped itself (Ctrl-Z).
  bool WaitStopped(int quiet_ms = kQuietMs);
  void Resize(int rows, int cols);
  // Closes the pty's emulator side, as closing a terminal window does: the program's side
  // hangs up. Nothing more is read.
  void CloseWindow();

  std::string RowText(int row) const;  // UTF-8, trailing blanks kept
  VTermScreenCell Cell(int row, int col) const;
  VTermPos Cursor() const;
  bool CursorVisible() const { return cursor_visible_; }
  bool AltScreen() const { return alt_screen_; }
  int CursorShape() const { return cursor_shape_; }
  int Bells() const { return bells_; }
  std::string Dump() const;  // every row, for failure messages
  const std::string& Output() const { return output_; }
  termios SlaveSettings() const;
  // The pty's settings before the program started.
  const termios& InitialSettings() const { return initial_; }
  pid_t Pid() const { return pid_; }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

 private:
  bool Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              bool as_job);
  void Pump(int timeout_ms);
  static void OnOutput(const char* bytes, std::size_t len, void* user);
  static int OnTermProp(VTermProp prop, VTermValue* val, void* user);
  static int OnBell(void* user);

  int rows_;
  int cols_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  termios initial_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int cursor_shape_ = 0;
  int bells_ = 0;
  std::string output_;
  std::int64_t last_output_ms_ = 0;
};

}  // namespace testterm
