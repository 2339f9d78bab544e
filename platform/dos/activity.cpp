// Counting what the programs do to the drives: atomic updates of the shared activity counts.
#include "platform/dos/activity.h"

#include <atomic>

#include "platform/dos/disk_internal.h"
#include "platform/dos/drive_backend.h"
#include "platform/machine/machine.h"

namespace pc {
namespace {

// Null when no machine is attached or the drive is outside 0 to kDriveLetters - 1; callers test
// for it and then count nothing.
DriveActivity* ActivityOf(int drive) {
  MachineState* m = Machine();
  if (m == nullptr || drive < 0 || drive >= kDriveLetters) return nullptr;
  return &m->activity.drives[drive];
}

// The counts are plain integers in shared machine state, so the addition is made atomic here to
// keep simultaneous updates from being lost.
void Count(std::uint32_t& counter) { std::atomic_ref<std::uint32_t>(counter).fetch_add(1); }

// Whether the disk in the drive cannot be written at all.
bool WriteProtected(int drive) {
  DiskResult why = kDiskOk;
  disk_internal::DriveBackend* disk = disk_internal::BackendOf(drive, &why);
  return disk != nullptr && disk->WriteProtected();
}

// Success and errors that RefusalOf rejects pass through uncounted, so callers may hand over any
// result.
DiskResult NoteRefusal(int drive, DiskResult result) {
  WriteRefusal why{};
  DriveActivity* a = ActivityOf(drive);
  if (a != nullptr && RefusalOf(drive, result, &why)) Count(a->refused[static_cast<int>(why)]);
  return result;
}

}  // namespace

void NoteDriveUsed(int drive) {
  MachineState* m = Machine();
  if (m == nullptr || drive < 0 || drive >= kDriveLetters) return;
  // The range check above also keeps the shift within the mask; drive 2 sets bit value 4.
  std::atomic_ref<std::uint32_t>(m->activity.drives_used).fetch_or(1u << drive);
}

bool RefusalOf(int drive, DiskResult result, WriteRefusal* why) {
  if (result != kDriveNotReady && result != kAccessDenied && result != kWriteFault) return false;
  // Protection is tested before the result code is read: kWriteFault on a protected disk gives
  // kWriteProtected, otherwise kFull.
  if (result == kDriveNotReady) {
    *why = WriteRefusal::kNotReady;
  } else if (WriteProtected(drive)) {
    *why = WriteRefusal::kWriteProtected;
  } else {
    *why = result == kWriteFault ? WriteRefusal::kFull : WriteRefusal::kDenied;
  }
  return true;
}

DiskResult NoteCreate(int drive, DiskResult result) {
  DriveActivity* a = ActivityOf(drive);
  if (result == kDiskOk && a != nullptr) Count(a->created);
  return NoteRefusal(drive, result);
}

DiskResult NoteErase(int drive, DiskResult result) {
  DriveActivity* a = ActivityOf(drive);
  if (result == kDiskOk && a != nullptr) Count(a->erased);
  return NoteRefusal(drive, result);
}

DiskResult NoteRename(int drive, DiskResult result) { return NoteRefusal(drive, result); }

DiskResult NoteFileWrite(int drive, FileWriteNote* note, bool bytes_arrived, DiskResult result) {
  DriveActivity* a = ActivityOf(drive);
  if (a == nullptr) return result;
  if (bytes_arrived) {
    NoteDriveUsed(drive);
    note->wrote = true;
  }
  // One opening counts at most one refusal: three failed writes add one. A partly successful write
  // can set both flags.
  if (result != kDiskOk && !note->refused) {
    note->refused = true;
    NoteRefusal(drive, result);
  }
  return result;
}

DiskResult NoteFileClosed(int drive, FileWriteNote* note, DiskResult result) {
  // Must come before the test below: a failed close sets note->refused, so earlier successful
  // writes no longer make the file count as written.
  NoteFileWrite(drive, note, false, result);
  DriveActivity* a = ActivityOf(drive);
  if (a != nullptr && note->wrote && !note->refused) Count(a->written);
  return result;
}

std::uint32_t TakeDrivesUsed() {
  MachineState* m = Machine();
  if (m == nullptr) return 0;
  // Reading and clearing are one atomic step, so a bit set meanwhile stays for the next call.
  // Drives 0 and 2 give 5.
  return std::atomic_ref<std::uint32_t>(m->activity.drives_used).exchange(0);
}

const char* WriteRefusalName(WriteRefusal why) {
  switch (why) {
    case WriteRefusal::kWriteProtected:
      return "write-protected";
    case WriteRefusal::kFull:
      return "full";
    case WriteRefusal::kNotReady:
      return "not ready";
    case WriteRefusal::kDenied:
      return "access denied";
  }
  // Reached only by a value outside the cases above.
  return "refused";
}

}  // namespace pc
