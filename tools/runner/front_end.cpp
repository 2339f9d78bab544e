// The front-end a run gets, and the transcript the front-ends share.
#include "tools/runner/front_end.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/runner/front_ends.h"

namespace runner {

void Complain(const std::string& message) {
  std::fprintf(stderr, "kalorix-pc: %s\n", message.c_str());
}

// The monotonic clock does not jump when the system time is set, so differences between two calls
// hold, but a value is no time of day. 2 s and 345678901 ns give 2345.
std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A key file decides first: with one, no terminal front-end is made. For --record the terminal is
// handed over to the recorder, which then owns it.
std::unique_ptr<FrontEnd> MakeFrontEnd(const RunnerOptions& options, std::string* error) {
  if (!options.keys_file.empty()) return MakeHeadlessFrontEnd(options, error);
  std::unique_ptr<TerminalFront> terminal = MakeTerminalFrontEnd(options);
  if (options.record.empty()) return terminal;
  return MakeRecordingFrontEnd(options, std::move(terminal));
}

bool RunTranscript::Open(std::string* error) {
  // An empty path means no transcript was asked for: that is success, and the writer stays
  // unopened.
  if (path_.empty() || writer_.Open(path_)) return true;
  *error = "cannot write the transcript '" + path_ + "': " + std::strerror(errno);
  return false;
}

// Check and Close both come here, so a failure found during the run is not said again when the
// transcript closes.
void RunTranscript::Tell() {
  if (told_) return;
  told_ = true;
  Complain("cannot write the transcript '" + path_ + "': " + std::strerror(writer_.WriteError()));
}

RunEnd RunTranscript::Check() {
  if (!writer_.Failed()) return std::nullopt;
  Tell();
  return 2;
}

bool RunTranscript::Close() {
  if (writer_.Close()) return true;
  Tell();
  return false;
}

}  // namespace runner
