// The signals a session takes through a descriptor rather than handlers: blocked for the run,
// read in its loop, and the mask before them given back to the programs and at the end.
#pragma once

#include <signal.h>

#include <optional>

namespace runner {

class SessionSignals {
 public:
  SessionSignals() = default;
  SessionSignals(const SessionSignals&) = delete;
  SessionSignals& operator=(const SessionSignals&) = delete;
  ~SessionSignals();

  // Blocks SIGCHLD, the ending signals, the job-control ones, SIGWINCH and SIGPIPE, and opens
  // the descriptor that reports them.
  void Take();
  int Fd() const { return fd_; }
  // The next signal that came; none when no more wait.
  std::optional<int> Next();
  // The mask as it was before Take, which the programs start with.
  const sigset_t& SavedMask() const { return saved_mask_; }
  // Dies of `sig` as if it had not been taken: the mask before, the default action.
  [[noreturn]] void DieOf(int sig);

 private:
  int fd_ = -1;
  sigset_t saved_mask_{};
};

}  // namespace runner
