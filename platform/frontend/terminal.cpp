// The terminal front-end (placeholder until the terminal renderer lands).
#include "platform/frontend/terminal.h"

namespace pc {

struct TerminalFrontEnd {};

TerminalFrontEnd* OpenTerminal(int, int, const TerminalOptions&, std::string* error) {
  *error = "the terminal front-end is not built yet; use --keys FILE";
  return nullptr;
}
void PresentScreen(TerminalFrontEnd*, const MachineState&, bool) {}
TerminalRequest FeedTerminalInput(TerminalFrontEnd*, MachineState&, const std::uint8_t*, std::size_t,
                                  std::int64_t) {
  return TerminalRequest::kNone;
}
int PendingInputTimeoutMs(const TerminalFrontEnd*, std::int64_t) { return -1; }
void ExpirePendingInput(TerminalFrontEnd*, MachineState&, std::int64_t) {}
void TerminalTone(TerminalFrontEnd*, std::int64_t) {}
void TerminalSilence(TerminalFrontEnd*, std::int64_t) {}
void TerminalNotice(TerminalFrontEnd*, const std::string&, std::int64_t) {}
void TerminalResized(TerminalFrontEnd*) {}
void SuspendTerminal(TerminalFrontEnd*) {}
void ResumeTerminal(TerminalFrontEnd*) {}
void CloseTerminal(TerminalFrontEnd*) {}
void EmergencyRestoreTerminal() {}

}  // namespace pc
