// Counting what the programs do to the drives: atomic updates of the shared activity counts.
#include "platform/dos/activity.h"

#include <atomic>
#include <cstring>

#include "platform/dos/disk_internal.h"
#include "platform/dos/drive_backend.h"
#include "platform/machine/machine.h"

namespace pc {
namespace {

// Null when no machine state is attached or `drive` lies outside 0 to kDriveLetters - 1; callers
// take null as "count nothing", so the hooks need no set-up check of their own.
DriveActivity* ActivityOf(int drive) {
  MachineState* m = Machine();
  if (m == nullptr || drive < 0 || drive >= kDriveLetters) return nullptr;
  return &m->activity.drives[drive];
}

// An atomic add, since programs sharing the machine state may count at the same moment and a plain
// increment could lose one.
void Count(std::uint32_t& counter) { std::atomic_ref<std::uint32_t>(counter).fetch_add(1); }

// Whether the disk in the drive cannot be written at all.
bool WriteProtected(int drive) {
  // BackendOf's reason is dropped: a drive without a backend simply answers false, and RefusalOf
  // then goes by the result alone.
  DiskResult why = kDiskOk;
  disk_internal::DriveBackend* disk = disk_internal::BackendOf(drive, &why);
  return disk != nullptr && disk->WriteProtected();
}

// Hands `result` back untouched, so a disk service can return through it; a result that RefusalOf
// rejects, success included, changes no count.
DiskResult NoteRefusal(int drive, DiskResult result) {
  WriteRefusal why{};
  DriveActivity* a = ActivityOf(drive);
  if (a != nullptr && RefusalOf(drive, result, &why)) Count(a->refused[static_cast<int>(why)]);
  return result;
}

// Takes `count` adjacent notes; null when they do not fit (they are still counted).
FileNote* TakeNotes(std::uint32_t count) {
  MachineState* m = Machine();
  if (m == nullptr) return nullptr;
  // One atomic add reserves the whole range: with note_count at 5, a request for 2 gets notes 5
  // and 6. A reservation that does not fit is not undone, so note_count can pass kFileNotes and a
  // reader must cap it.
  std::uint32_t first = std::atomic_ref<std::uint32_t>(m->activity.note_count).fetch_add(count);
  if (first + count > static_cast<std::uint32_t>(kFileNotes)) return nullptr;
  return &m->activity.notes[first];
}

// Overwrites each field set here, cutting a long path to leave room for the closing zero.
// then_written starts at 0; NoteFileClosed raises it for a create's note.
void Fill(FileNote* note, FileChange change, int drive, std::string_view path) {
  note->change = change;
  note->drive = static_cast<std::uint8_t>(drive);
  note->then_written = 0;
  std::size_t n = std::min(path.size(), static_cast<std::size_t>(kFileNotePathBytes - 1));
  std::memcpy(note->path, path.data(), n);
  note->path[n] = '\0';
}

void NoteOne(FileChange change, int drive, std::string_view path) {
  if (FileNote* note = TakeNotes(1)) Fill(note, change, drive, path);
}

}  // namespace

void NoteDriveUsed(int drive) {
  MachineState* m = Machine();
  if (m == nullptr || drive < 0 || drive >= kDriveLetters) return;
  // One bit per drive, so drive 2 sets the value 4; the atomic OR keeps bits that others set
  // meanwhile.
  std::atomic_ref<std::uint32_t>(m->activity.drives_used).fetch_or(1u << drive);
}

bool RefusalOf(int drive, DiskResult result, WriteRefusal* why) {
  // `*why` is left as it was when the answer is false.
  if (result != kDriveNotReady && result != kAccessDenied && result != kWriteFault &&
      result != kDeviceFault)
    return false;
  // Not ready and device fault speak for themselves. The other two are ambiguous, so the disk is
  // asked first: on a protected one both mean write-protected, otherwise a write fault means full
  // and access denied stays denied.
  if (result == kDriveNotReady) {
    *why = WriteRefusal::kNotReady;
  } else if (result == kDeviceFault) {
    *why = WriteRefusal::kWriteError;
  } else if (WriteProtected(drive)) {
    *why = WriteRefusal::kWriteProtected;
  } else {
    *why = result == kWriteFault ? WriteRefusal::kFull : WriteRefusal::kDenied;
  }
  return true;
}

DiskResult NoteCreate(int drive, DiskResult result) { return NoteRefusal(drive, result); }
DiskResult NoteErase(int drive, DiskResult result) { return NoteRefusal(drive, result); }

DiskResult NoteRename(int drive, DiskResult result) { return NoteRefusal(drive, result); }
DiskResult NoteLateWrite(int drive, DiskResult result) { return NoteRefusal(drive, result); }

int NoteFileCreated(int drive, const std::vector<std::string>& components, bool existed) {
  DriveActivity* a = ActivityOf(drive);
  if (a == nullptr) return -1;
  // Counted before a note is sought, so the totals stay right after the notes run out.
  Count(existed ? a->replaced : a->created);
  FileNote* note = TakeNotes(1);
  if (note == nullptr) return -1;
  // The empty path only sets the other fields; the loop below writes the real one straight into
  // the note.
  Fill(note, existed ? FileChange::kReplaced : FileChange::kCreated, drive, "");
  std::size_t at = 0;
  constexpr std::size_t kRoom = kFileNotePathBytes - 1;
  for (const std::string& c : components) {
    if (at < kRoom) note->path[at++] = '\\';
    for (std::size_t i = 0; i < c.size() && at < kRoom; ++i)
      note->path[at++] = disk_internal::FoldCase(c[i]);
  }
  if (at == 0) note->path[at++] = '\\';
  note->path[at] = '\0';
  return static_cast<int>(note - Machine()->activity.notes);
}

void NoteFileErased(int drive, std::string_view path) {
  DriveActivity* a = ActivityOf(drive);
  if (a == nullptr) return;
  Count(a->erased);
  NoteOne(FileChange::kErased, drive, path);
}

void NoteDirectoryMade(int drive, std::string_view path) {
  DriveActivity* a = ActivityOf(drive);
  if (a == nullptr) return;
  Count(a->directories_made);
  NoteOne(FileChange::kDirectoryMade, drive, path);
}

void NoteFileRenamed(int drive, std::string_view from, std::string_view to, bool existed) {
  DriveActivity* a = ActivityOf(drive);
  if (a == nullptr) return;
  Count(a->renamed);
  // Both notes come from one reservation, so another program's note cannot fall between the old
  // name and the new one.
  FileNote* notes = TakeNotes(2);
  if (notes == nullptr) return;
  Fill(&notes[0], FileChange::kRenamedTo, drive, from);
  Fill(&notes[1], existed ? FileChange::kReplacedBy : FileChange::kRenamedFrom, drive, to);
}

std::string DosPathBelowRoot(const std::vector<std::string>& components) {
  // Built in place, once per create or opening for writing: no temporary per component.
  std::size_t size = components.empty() ? 1 : 0;
  // One backslash plus the name for each component: "diet" and "meal.dat" give 5 + 9 = 14
  // characters.
  for (const std::string& c : components) size += 1 + c.size();
  std::string path;
  path.reserve(size);
  for (const std::string& c : components) {
    path.push_back('\\');
    for (char ch : c) path.push_back(disk_internal::FoldCase(ch));
  }
  if (path.empty()) path.push_back('\\');
  return path;
}

DiskResult NoteFileWrite(int drive, FileWriteNote* note, bool bytes_arrived, DiskResult result) {
  DriveActivity* a = ActivityOf(drive);
  if (a == nullptr) return result;
  // Independent of the result: a write that fails midway can both mark the file as written to and
  // count as refused.
  if (bytes_arrived) {
    NoteDriveUsed(drive);
    note->wrote = true;
  }
  // Only the first failure of an opening is counted, however often the program retries; the flag
  // also keeps NoteFileClosed from counting the file as written.
  if (result != kDiskOk && !note->refused) {
    note->refused = true;
    NoteRefusal(drive, result);
  }
  return result;
}

DiskResult NoteFileClosed(int drive, FileWriteNote* note, DiskResult result) {
  // The close's own result goes in first, so a failing close sets `refused` before the test below.
  // Call this once per opening: `wrote` stays set, and a second call would count the file again.
  NoteFileWrite(drive, note, false, result);
  DriveActivity* a = ActivityOf(drive);
  if (a != nullptr && note->wrote && !note->refused) {
    Count(a->written);
    // A file created by this opening already has a note, which is marked instead of adding a
    // second one.
    if (note->created_note >= 0)
      Machine()->activity.notes[note->created_note].then_written = 1;
    else
      NoteOne(FileChange::kWritten, drive, note->path);
  }
  return result;
}

std::uint32_t TakeDrivesUsed() {
  MachineState* m = Machine();
  if (m == nullptr) return 0;
  // Reads and clears in one step, so a drive noted at that moment shows up in this call or the
  // next and is never lost.
  return std::atomic_ref<std::uint32_t>(m->activity.drives_used).exchange(0);
}

const char* FileChangeName(FileChange change) {
  switch (change) {
    case FileChange::kCreated:
      return "created";
    case FileChange::kReplaced:
      return "replaced";
    case FileChange::kWritten:
      return "written";
    case FileChange::kErased:
      return "erased";
    case FileChange::kDirectoryMade:
      return "directory made";
    case FileChange::kRenamedTo:
      return "renamed to";
    case FileChange::kRenamedFrom:
      return "renamed from";
    case FileChange::kReplacedBy:
      return "replaced by";
  }
  // Reached only by a value outside the enumerators, such as a damaged note.
  return "changed";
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
    case WriteRefusal::kWriteError:
      return "write error";
  }
  return "refused";
}

}  // namespace pc
