// Fault injection: the hooks the platform services call, against the shared machine state.
#include "platform/dos/faults.h"

#include <csignal>

#include <atomic>

#include "platform/machine/machine.h"

namespace pc {
namespace {

FaultSharedState* Faults() {
  MachineState* m = Machine();
  return m != nullptr ? &m->faults : nullptr;
}

}  // namespace

int FaultAt(FaultKind kind) {
  FaultSharedState* f = Faults();
  if (f == nullptr || f->enabled == 0) return 0;
  int i = static_cast<int>(kind);
  std::uint32_t point = std::atomic_ref<std::uint32_t>(f->passed[i]).fetch_add(1) + 1;
  const FaultRule& rule = f->rules[i];
  if (rule.fail_at == 0) return 0;
  if (point == rule.fail_at && rule.kill != 0) {
    // The programs of a machine share one process group; the runner is outside it.
    kill(0, SIGKILL);
  }
  if (point == rule.fail_at || (rule.and_after != 0 && point > rule.fail_at)) return rule.code;
  return 0;
}

bool FaultsEnabled() {
  FaultSharedState* f = Faults();
  return f != nullptr && f->enabled != 0;
}

std::int64_t FaultWriteRoom(int drive, std::int64_t bytes) {
  FaultSharedState* f = Faults();
  if (f == nullptr || f->enabled == 0 || drive < 0 || drive >= kFaultDrives ||
      f->fill_armed[drive] == 0)
    return bytes;
  std::int64_t left = f->fill_at[drive] - std::atomic_ref<std::int64_t>(f->written[drive]).load();
  if (left < 0) left = 0;
  return bytes < left ? bytes : left;
}

void NoteBytesWritten(int drive, std::int64_t bytes) {
  FaultSharedState* f = Faults();
  if (f == nullptr || f->enabled == 0 || drive < 0 || drive >= kFaultDrives) return;
  std::atomic_ref<std::int64_t>(f->written[drive]).fetch_add(bytes);
}

}  // namespace pc
