// The terminal front-end's input: typed bytes decoded into keys, the keys of one read pushed
// into the keyboard buffer together, keys held back while they cannot be seen answered, and the
// requests beyond keys (Ctrl-Z, the disk-change key, three Ctrl-C).
#include <string_view>

#include "platform/frontend/terminal_state.h"

namespace pc {
namespace terminal_internal {
namespace {

constexpr int kInterruptWindowMs = 2000;

void Hold(TypedInput& in, const std::vector<KeyStroke>& keys) {
  for (KeyStroke key : keys)
    if (in.held.size() < static_cast<std::size_t>(kKeyBufferSlots)) in.held.push_back(key);
}

// The keys of one read go in together: one push, one wake-up, so that a program finds all of
// them in the buffer or none, as the replay's [ ... ] group gives them. They go to the programs
// only once they can be seen answering them.
void DeliverBatch(Terminal* t, MachineState& m) {
  TypedInput& in = t->input;
  if (in.batch.empty()) return;
  if (TooSmall(t->device) || !in.held.empty()) {
    Hold(in, in.batch);
  } else {
    EndWait(t->overlays);
    PushKeys(m, in.batch.data(), static_cast<int>(in.batch.size()));
  }
  in.batch.clear();
}

bool HeldKeysCanGo(const Terminal& t) {
  return !t.input.held.empty() && !TooSmall(t.device) && t.shown.have_sent;
}

// Ctrl-C is the program's key 3, as on the PC. Three of them within two seconds mean the user
// wants out of a program that no longer listens.
bool CountsAsInterrupt(TypedInput& in, std::int64_t now_ms) {
  for (int k = 0; k + 1 < kInterruptPresses; ++k)
    in.interrupt_presses_ms[k] = in.interrupt_presses_ms[k + 1];
  in.interrupt_presses_ms[kInterruptPresses - 1] = now_ms;
  return now_ms - in.interrupt_presses_ms[0] <= kInterruptWindowMs;
}

}  // namespace
}  // namespace terminal_internal

TerminalRequest FeedTerminalInput(Terminal* t, MachineState& m, const std::uint8_t* bytes,
                                  std::size_t count, std::int64_t now_ms) {
  terminal_internal::TypedInput& in = t->input;
  in.decoded.clear();
  DecodeKeyBytes(in.decoder, std::string_view(reinterpret_cast<const char*>(bytes), count), now_ms,
                 &in.decoded);
  TerminalRequest request = TerminalRequest::kNone;
  bool disk_change = false;
  in.batch.clear();
  for (const DecodedInput& input : in.decoded) {
    switch (input.kind) {
      case InputKind::kKey:
        in.batch.push_back(input.key);
        if (input.key.character == 3 && terminal_internal::CountsAsInterrupt(in, now_ms))
          request = TerminalRequest::kInterrupt;
        break;
      case InputKind::kSuspend:
        if (request != TerminalRequest::kInterrupt) request = TerminalRequest::kSuspend;
        break;
      case InputKind::kNextDisk:
        if (request != TerminalRequest::kNone) break;
        request = TerminalRequest::kNextDisk;
        // The keys typed before it go now; those after it wait until the disk is in.
        terminal_internal::DeliverBatch(t, m);
        disk_change = true;
        break;
    }
  }
  if (disk_change) {
    terminal_internal::Hold(in, in.batch);
    in.batch.clear();
  }
  terminal_internal::DeliverBatch(t, m);
  return request;
}

int PendingInputTimeoutMs(const Terminal* t, std::int64_t now_ms) {
  if (terminal_internal::HeldKeysCanGo(*t)) return 0;
  int timeout = DecoderTimeoutMs(t->input.decoder, now_ms);
  int notice = terminal_internal::NoticeTimeoutMs(t->overlays, now_ms);
  if (notice >= 0 && (timeout < 0 || notice < timeout)) timeout = notice;
  return timeout;
}

void ExpirePendingInput(Terminal* t, MachineState& m, std::int64_t now_ms) {
  terminal_internal::TypedInput& in = t->input;
  in.decoded.clear();
  ExpireDecoder(in.decoder, now_ms, &in.decoded);
  in.batch.clear();
  if (terminal_internal::HeldKeysCanGo(*t)) in.batch.swap(in.held);
  for (const DecodedInput& input : in.decoded) {
    if (input.kind == InputKind::kKey) in.batch.push_back(input.key);
  }
  terminal_internal::DeliverBatch(t, m);
  terminal_internal::ExpireNotice(t->overlays, now_ms);
}

}  // namespace pc
