// The part of the machine state that fault injection keeps: which operations fail and how many
// of each the machine's programs have passed. Shared, so a child program counts on.
#pragma once

#include <cstdint>

namespace pc {

// The operations whose Nth call can be made to fail.
enum class FaultKind : std::uint8_t {
  kOpen = 0,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kMakeDir,
  kChangeDir,
  kFreeSpace,
  kAllocate,
  kRunProgram,
  kClose,  // of a file opened for writing: where the host reports a late write's failure
  kSync,   // a barrier (CommitDisks)
};
inline constexpr int kFaultKinds = 12;
inline constexpr int kFaultDrives = 26;

struct FaultRule {
  std::uint32_t fail_at;   // the 1-based point that fails; 0: none
  std::uint8_t and_after;  // every later point fails too
  std::int32_t code;       // the result code it fails with
  std::uint8_t kill;       // the point ends every program of the machine at once instead
};

struct FaultSharedState {
  std::uint8_t enabled;               // counting is on (a rule is set or a report was asked for)
  std::uint32_t passed[kFaultKinds];  // points passed so far; updated atomically
  FaultRule rules[kFaultKinds];
  // A drive that fills up: once `fill_at` bytes have been written to its files, writes fail as
  // on a full disk.
  std::uint8_t fill_armed[kFaultDrives];
  std::int64_t fill_at[kFaultDrives];
  std::int64_t written[kFaultDrives];  // bytes written to files of each drive; atomically
};

}  // namespace pc
