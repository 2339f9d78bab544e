// The drive table: the disk in each drive (its backend), disk changes, current directories,
// the directory services and the write allowance of limited drives.
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/dos/activity.h"
#include "platform/dos/disk.h"
#include "platform/dos/disk_image.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/drive_backend.h"
#include "platform/dos/faults.h"
#include "platform/dos/host_io.h"
#include "platform/machine/machine.h"

namespace pc {
namespace disk_internal {
namespace {

// Keeps a backend for each drive in use and compares it with the shared drive table whenever the
// drive is needed. Changing a disk only edits that table; the old backend is synced and replaced
// the next time BackendOf is asked for the drive. The services resolve a DOS path, check what was
// found, then pass the work to the backend the path resolved to. Failures of disks already taken
// out wait in a flag until the next commit. Limited drives hand out write space from a measured
// allowance, which is dropped before a directory or file operation and after a disk change.
constexpr std::int64_t kCountCap = 2147483647;

// A measured write allowance of one drive in this program; valid while nothing else could
// have changed the drive (see ForgetAllowances).
struct Allowance {
  bool valid = false;
  // The shared change counter at the time of the measurement; a disk inserted since then makes the
  // two differ.
  std::uint32_t change_count = 0;
  // What is left of the measured free space after the amounts TakeAllowance has handed out.
  std::int64_t bytes = 0;
};
Allowance g_allowance[kDriveLetters];

// The disk a drive held when this program last used it, and its backend.
struct Mounted {
  std::unique_ptr<DriveBackend> disk;
  DriveKind kind = DriveKind::kNone;
  FloppyFormat format = FloppyFormat::k360K;
  bool budget = false;
  std::int64_t budget_bytes = 0;
  bool image = false;
  std::string path;

  // Format and budget count as well as the path, because the host directory model is built from
  // them: the same directory with another budget needs a new backend.
  bool Holds(const DriveEntry& e, const char* disk_path, bool is_image) const {
    return disk && kind == e.kind && format == e.format && budget == (e.has_budget != 0) &&
           budget_bytes == e.budget_bytes && image == is_image && path == disk_path;
  }
};
Mounted g_mounted[kDriveLetters];
bool g_retired_unsynced = false;  // a disk changed out of a drive failed its barrier, or a
                                  // batch written for another program failed

int RemoveEntry(const char* path, const struct stat* /*st*/, int type, FTW* /*ftw*/) {
  // FTW_DEPTH reports a directory after its contents, so rmdir finds it already emptied.
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  // Zero keeps the walk going, so one entry that cannot be removed does not stop the rest.
  return 0;
}

// A private directory with whatever a program left in it, without following links.
void RemoveTree(const std::string& dir) {
  // 16 limits how many directories the walk holds open at once, not how deep it can go.
  nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

// Null until the machine exists and its disks are configured, so callers test the result before
// using it.
DiskSharedState* Disks() {
  MachineState* m = Machine();
  if (m == nullptr || m->disk.configured == 0) return nullptr;
  return &m->disk;
}

// The backend stays owned by g_mounted. A later call for the same drive may destroy it after a
// disk change, so the pointer must not be kept across one. On failure the reason in why separates
// a drive that does not exist from a floppy drive without a disk.
DriveBackend* BackendOf(int drive, DiskResult* why) {
  DiskSharedState* disks = Disks();
  *why = kInvalidDrive;
  if (disks == nullptr || drive < 0 || drive >= kDriveLetters) return nullptr;
  NoteDriveUsed(drive);  // every path, search and measurement on a drive passes here
  const DriveEntry& e = disks->drives[drive];
  const char* path = nullptr;
  bool image = false;
  switch (e.kind) {
    case DriveKind::kNone:
      return nullptr;
    case DriveKind::kHardDisk:
      path = e.root;
      image = e.root_image != 0;
      break;
    case DriveKind::kFloppy:
      // Disks are numbered from 1 and 0 means an empty drive, so disk 2 is disks[1]. The range is
      // tested before the slot is indexed.
      if (e.current_disk == 0 || e.current_disk > e.disk_count ||
          e.disks[e.current_disk - 1][0] == '\0') {
        *why = kDriveNotReady;
        return nullptr;
      }
      path = e.disks[e.current_disk - 1];
      image = e.disk_image[e.current_disk - 1] != 0;
      break;
  }
  // A kind outside the three cases leaves path null and is answered as an invalid drive.
  if (path == nullptr) return nullptr;
  Mounted& m = g_mounted[drive];
  if (!m.Holds(e, path, image)) {
    // The disk taken out keeps what was written to it: the next commit reports its failure.
    if (m.disk && m.disk->Sync() != kDiskOk) g_retired_unsynced = true;
    // Destroys the old backend, which is why its Sync comes first.
    m = Mounted{};
    m.kind = e.kind;
    m.format = e.format;
    m.budget = e.has_budget != 0;
    m.budget_bytes = e.budget_bytes;
    m.image = image;
    // A copy of the text, so that Holds can notice when the table's own text changes.
    m.path = path;
    if (image) {
      m.disk = MakeImageDisk(path);
    } else {
      HostDiskModel model;
      model.format = e.format;
      model.budget_bytes = e.budget_bytes;
      // A floppy takes the floppy model even if it has a budget; only a hard disk is split by
      // has_budget.
      model.space = e.kind == DriveKind::kFloppy ? HostDiskModel::Space::kFloppy
                    : e.has_budget != 0          ? HostDiskModel::Space::kBudget
                                                 : HostDiskModel::Space::kHost;
      m.disk = MakeHostDirectoryDisk(path, model);
    }
  }
  *why = kDiskOk;
  return m.disk.get();
}

// BackendOf runs first so the slot describes the disk now in the table; otherwise the next lookup
// would see a mismatch and replace the backend given here. The one it displaces is dropped without
// a Sync.
bool ServeDriveWith(int drive, std::unique_ptr<DriveBackend> disk) {
  DiskResult why = kDiskOk;
  if (BackendOf(drive, &why) == nullptr) return false;
  g_mounted[drive].disk = std::move(disk);
  return true;
}

// Drops the backends without syncing them; the next use of a drive builds a new one.
void ForgetDisks() {
  for (Mounted& m : g_mounted) m = Mounted{};
}

DiskResult CommitDrives() {
  DiskResult result = g_retired_unsynced ? kWriteFault : kDiskOk;
  // Cleared once read, so a failure of a retired disk is reported by one commit only.
  g_retired_unsynced = false;
  for (int drive = 0; drive < kDriveLetters; ++drive) {
    // Works on the disk this program has mounted, without asking BackendOf whether the table has
    // moved on.
    Mounted& m = g_mounted[drive];
    if (!m.disk) continue;
    FlushDriveFiles(drive);
    DiskResult synced = m.disk->Sync();
    // The first failure is the one returned, but the remaining drives are still flushed and
    // synced.
    if (result == kDiskOk) result = synced;
  }
  return result;
}

void CommitAtProgramEnd() {
  for (int drive = 0; drive < kDriveLetters; ++drive) {
    Mounted& m = g_mounted[drive];
    if (!m.disk) continue;
    // Files left open stay as they are: only a close finishes a file.
    DiskResult synced = m.disk->Sync();
    // There is no caller to return a result to, so each failure is recorded against its drive.
    if (synced != kDiskOk) NoteLateWrite(drive, synced);
  }
}

void WriteHeldBackDrives() {
  // A failure sets the same flag as a retired disk, so the next CommitDrives returns kWriteFault.
  for (Mounted& m : g_mounted)
    if (m.disk && m.disk->WriteHeldBack() != kDiskOk) g_retired_unsynced = true;
}

std::int64_t AllocatedBytes(int drive, std::int64_t size) {
  DiskResult why = kDiskOk;
  DriveBackend* disk = BackendOf(drive, &why);
  return disk == nullptr ? size : disk->AllocatedBytes(size);
}

// A drive without a usable disk counts as not limited, so TakeAllowance grants requests on it in
// full.
bool DriveLimited(int drive) {
  DiskResult why = kDiskOk;
  DriveBackend* disk = BackendOf(drive, &why);
  return disk != nullptr && disk->Limited();
}

DiskResult MeasureDrive(int drive, SpaceReport* report) {
  *report = SpaceReport{};
  DiskResult r = kDiskOk;
  DriveBackend* disk = BackendOf(drive, &r);
  if (disk == nullptr) return r;
  return disk->Measure(report);
}

void ForgetAllowances() {
  for (Allowance& a : g_allowance) a.valid = false;
}

void ForgetAllowance(int drive) {
  if (drive >= 0 && drive < kDriveLetters) g_allowance[drive].valid = false;
}

// Returns how much of wanted may be written. With 1000 bytes measured, a request for 300 gets 300
// and leaves 700. A request for 900 then measures again; if 700 are still free it gets 700 and
// leaves 0.
std::int64_t TakeAllowance(int drive, std::int64_t wanted) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr || !DriveLimited(drive)) return wanted;
  Allowance& a = g_allowance[drive];
  // Read before measuring, so a disk change during the measurement leaves the stored count behind
  // and the next call measures again.
  std::uint32_t changes = disks->change_count;
  if (!a.valid || a.change_count != changes || a.bytes < wanted) {
    // Measure afresh, with every buffered byte of this program on the host first.
    FlushDriveFiles(drive);
    SpaceReport report;
    // A failed measurement counts as no free space, so nothing is granted; the next request above
    // zero tries again.
    a.bytes = MeasureDrive(drive, &report) == kDiskOk ? report.free_bytes : 0;
    a.valid = true;
    a.change_count = changes;
  }
  std::int64_t got = wanted < a.bytes ? wanted : a.bytes;
  a.bytes -= got;
  return got;
}

void ReturnAllowance(int drive, std::int64_t bytes) {
  // DriveLimited is false for a drive number out of range, which guards the index. An invalid
  // allowance gets nothing back, since the next request measures from scratch.
  if (DriveLimited(drive) && g_allowance[drive].valid) g_allowance[drive].bytes += bytes;
}

}  // namespace disk_internal

DiskResult CommitDisks() {
  // An injected fault returns before any drive is synced, so a pending failure of a retired disk
  // stays for the next commit.
  if (int fault = FaultAt(FaultKind::kSync)) return fault;
  return disk_internal::CommitDrives();
}

using namespace disk_internal;

namespace {

std::int32_t Capped(std::int64_t n) {
  // Capping comes before the narrowing: 3000000000 becomes 2147483647 instead of a negative
  // number, which callers could take for the -1 that reports failure.
  return static_cast<std::int32_t>(n > kCountCap ? kCountCap : n);
}

}  // namespace

// Disk numbers start at 1, and 0 empties the drive. An empty slot is accepted too; using the drive
// then gives kDriveNotReady. The error text is written only on failure.
bool InsertDisk(char letter, int disk, std::string* error) {
  DiskSharedState* disks = Disks();
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (disks == nullptr || letter < 'A' || letter > 'Z' ||
      disks->drives[letter - 'A'].kind != DriveKind::kFloppy) {
    *error = std::string("drive ") + letter + ": is not a floppy drive";
    return false;
  }
  DriveEntry& e = disks->drives[letter - 'A'];
  if (disk < 0 || disk > e.disk_count) {
    *error = std::string("drive ") + letter + ": has no disk " + std::to_string(disk) +
             " (it has " + std::to_string(e.disk_count) + ")";
    return false;
  }
  e.current_disk = static_cast<std::uint8_t>(disk);
  // The old current directory may not exist on the new disk, so the drive starts again at its
  // root.
  e.cwd[0] = '\0';
  // All drives share this counter, so a change in one makes stored allowances for the others stale
  // as well.
  ++disks->change_count;
  return true;
}

std::string InsertNextDisk(int drive) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return "No floppy drive";
  // The key changes disks in the first drive that has several to change between (a one-disk
  // drive, such as a distribution disk, has nothing to offer); else in the first floppy drive.
  int chosen = drive >= 0 && drive < kDriveLetters ? drive : -1;
  for (int d = 0; d < kDriveLetters && chosen < 0; ++d) {
    const DriveEntry& e = disks->drives[d];
    if (e.kind == DriveKind::kFloppy && e.disk_count > 1) chosen = d;
  }
  for (int d = 0; d < kDriveLetters; ++d) {
    DriveEntry& e = disks->drives[d];
    // A zero disk count must be skipped here, because the next step divides by it. A chosen drive
    // that is no floppy drive leaves nothing to change.
    if (e.kind != DriveKind::kFloppy || e.disk_count == 0 || (chosen >= 0 && d != chosen)) continue;
    // Wraps around: with three disks, 1 goes to 2, 3 goes to 1, and an empty drive (0) gets disk
    // 1.
    int next = e.current_disk % e.disk_count + 1;
    std::string error;
    InsertDisk(static_cast<char>('A' + d), next, &error);
    std::string notice = std::string(1, static_cast<char>('A' + d)) + ": disk " +
                         std::to_string(next) + " of " + std::to_string(e.disk_count);
    if (e.disks[next - 1][0] == '\0') notice += " (empty slot)";
    return notice;
  }
  return "No floppy drive";
}

DiskResult ResolveHostPath(std::string_view dos_path, std::string* host_path) {
  Resolved where;
  DiskResult r = ResolvePath(dos_path, &where);
  if (r != kDiskOk) return r;
  HostFiles* host = where.disk->OnHost();
  // A disk without host files has no host path to give, so the answer is kAccessDenied even if the
  // file exists.
  return host == nullptr ? kAccessDenied : host->HostPath(where, host_path);
}

// Compares the identities the backends report, not the spelling, so two paths to one file match. A
// missing or blocked file matches nothing, not even itself.
bool SameFile(std::string_view a, std::string_view b) {
  Resolved ra;
  Resolved rb;
  if (ResolvePath(a, &ra) != kDiskOk || ResolvePath(b, &rb) != kDiskOk) return false;
  if (!ra.exists || !rb.exists || ra.blocked || rb.blocked) return false;
  FileIdentity ia;
  FileIdentity ib;
  return ra.disk->Identify(ra, &ia) && rb.disk->Identify(rb, &ib) && ia == ib;
}

bool OnDiskImage(std::string_view dos_path) {
  DiskResult why = kDiskOk;
  DriveBackend* disk = BackendOf(PathDrive(dos_path), &why);
  // Decided by the drive's backend alone; the path need not exist, and a drive without a disk
  // gives false.
  return disk != nullptr && disk->OnHost() == nullptr;
}

namespace {

// A program file of a disk with no host files, as a copy in memory that the host can start.
DiskResult ProgramInMemory(const Resolved& where, HostProgram* program) {
  if (where.bad_name) return kFileNotFound;
  std::unique_ptr<OpenedFile> file;
  DiskResult r = where.disk->Open(where, OpenMode::kReadOnly, &file);
  if (r != kDiskOk) return r;
  // With flags of 0 the descriptor is not close-on-exec, so it stays open across an exec and the
  // /proc/self/fd path still leads to the copy.
  int out = memfd_create(where.components.back().c_str(), 0);
  if (out < 0) return kNotEnoughMemory;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (std::int64_t at = 0; at < file->Size();) {
    std::int64_t n = file->Read(buffer.data(), buffer.size(), at);
    // Copies in pieces of up to 64 KiB. A read of zero bytes before the end must also stop the
    // loop, or the offset would never advance.
    if (n <= 0 || !PwriteFully(out, buffer.data(), static_cast<std::size_t>(n),
                               static_cast<std::uint64_t>(at))) {
      close(out);
      // A negative count is a read failure; a short file or a failed write to the copy comes back
      // as kNotEnoughMemory.
      return n < 0 ? kReadFault : kNotEnoughMemory;
    }
    at += n;
  }
  // The program now owns the descriptor and its destructor closes it, so the path below must not
  // be opened through it after that.
  program->fd = out;
  program->path = "/proc/self/fd/" + std::to_string(out);
  program->name = where.components.back();
  return kDiskOk;
}

}  // namespace

HostProgram::~HostProgram() {
  if (fd >= 0) close(fd);
}

DiskResult ProgramForHost(std::string_view dos_path, HostProgram* program) {
  Resolved where;
  DiskResult r = ResolvePath(dos_path, &where);
  if (r != kDiskOk) return r;
  if (!where.exists) return where.blocked ? kAccessDenied : kFileNotFound;
  // A directory cannot be started and is reported as if no such file were there.
  if (where.is_dir) return kFileNotFound;
  if (HostFiles* host = where.disk->OnHost()) return host->ProgramForHost(where, program);
  return ProgramInMemory(where, program);
}

HostWorkDir::~HostWorkDir() {
  // Only a directory made by Take is removed; a drive's own host directory is left alone.
  if (private_) RemoveTree(path_);
}

// Uses the drive's real host directory where there is one; otherwise a temporary directory stands
// in, and its contents go when this object is destroyed.
DiskResult HostWorkDir::Take() {
  Resolved where;
  DiskResult r = ResolvePath(".", &where);
  if (r != kDiskOk) return r;
  if (!where.exists || !where.is_dir) return kPathNotFound;
  if (HostFiles* host = where.disk->OnHost()) {
    path_ = host->HostDirectory(where);
    return kDiskOk;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kalorix-cwd-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return kPathNotFound;
  path_ = pattern;
  private_ = true;
  return kDiskOk;
}

DiskResult CurrentDir(int drive, std::string* text) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return kInvalidDrive;
  // 0 means the current drive and 1 means A, so a request for 3 reads drives[2], which is C.
  int d = drive == 0 ? disks->current_drive : drive - 1;
  if (d < 0 || d >= kDriveLetters || disks->drives[d].kind == DriveKind::kNone)
    return kInvalidDrive;
  *text = std::string(1, static_cast<char>('A' + d)) + ":\\" + UpperCase(disks->drives[d].cwd);
  return kDiskOk;
}

DiskResult ChangeDir(std::string_view path) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return kInvalidDrive;
  if (int fault = FaultAt(FaultKind::kChangeDir)) return fault;
  int drive = PathDrive(path);
  if (drive < 0 || disks->drives[drive].kind == DriveKind::kNone) return kInvalidDrive;
  bool has_letter = path.size() >= 2 && path[1] == ':';
  // A bare letter such as "C:" selects the drive without resolving a path and leaves its current
  // directory alone.
  if (has_letter && path.size() == 2) {
    disks->current_drive = static_cast<std::uint8_t>(drive);
    return kDiskOk;
  }
  if (path.empty()) return kPathNotFound;
  Resolved where;
  DiskResult r = ResolvePath(path, &where);
  if (r != kDiskOk) return r;
  if (!where.exists || !where.is_dir) return kPathNotFound;
  std::string cwd;
  // Joins the resolved parts without a leading backslash: GAMES and CHESS give GAMES\CHESS, and
  // the root gives an empty string. CurrentDir adds the drive and first backslash.
  for (const std::string& c : where.components) {
    if (!cwd.empty()) cwd += '\\';
    cwd += c;
  }
  // The length must stay below kDosDirMax because the copy also includes the terminating zero.
  if (cwd.size() >= static_cast<std::size_t>(kDosDirMax)) return kPathNotFound;
  std::memcpy(disks->drives[drive].cwd, cwd.c_str(), cwd.size() + 1);
  // A path with a letter also makes that drive current, but only after all checks, so a failed
  // change leaves both drive and directory as they were.
  if (has_letter) disks->current_drive = static_cast<std::uint8_t>(drive);
  return kDiskOk;
}

DiskResult MakeDir(std::string_view path) {
  if (int fault = FaultAt(FaultKind::kMakeDir)) return fault;
  Resolved where;
  DiskResult r = ResolvePath(path, &where);
  if (r != kDiskOk) return r;
  // No components means the root, which cannot be made.
  if (where.exists || where.blocked || where.components.empty()) return kAccessDenied;
  if (where.bad_name) return kPathNotFound;
  // Dropped before the attempt, so the next write measures again whether or not the directory was
  // made.
  ForgetAllowance(where.drive);
  r = where.disk->MakeDir(where);
  if (r == kDiskOk) NoteDirectoryMade(where.drive, DosPathBelowRoot(where.components));
  return r;
}

namespace {

DiskResult Erase(std::string_view path) {
  Resolved where;
  DiskResult r = ResolvePath(path, &where);
  if (r != kDiskOk) return r;
  if (!where.exists) return where.blocked ? kAccessDenied : kFileNotFound;
  if (where.is_dir) return kAccessDenied;
  // Buffered writes go to the drive before the file is removed.
  FlushDriveFiles(where.drive);
  ForgetAllowance(where.drive);
  r = where.disk->Erase(where);
  if (r == kDiskOk) NoteFileErased(where.drive, DosPathBelowRoot(where.components));
  return r;
}

// Source problems are reported before target problems. An existing target file is not refused
// here: the backend decides, and the note after success says whether there was one.
DiskResult Rename(std::string_view from, std::string_view to) {
  Resolved source;
  DiskResult r = ResolvePath(from, &source);
  if (r != kDiskOk) return r;
  if (!source.exists) return source.blocked ? kAccessDenied : kFileNotFound;
  if (source.is_dir) return kAccessDenied;
  Resolved target;
  r = ResolvePath(to, &target);
  if (r != kDiskOk) return r;
  if (target.drive != source.drive) return kNotSameDevice;
  if (target.blocked || target.is_dir || target.components.empty()) return kAccessDenied;
  if (target.bad_name) return kPathNotFound;
  FlushDriveFiles(source.drive);
  ForgetAllowance(source.drive);
  r = source.disk->Rename(source, target);
  if (r == kDiskOk)
    NoteFileRenamed(source.drive, DosPathBelowRoot(source.components),
                    DosPathBelowRoot(target.components), target.exists);
  return r;
}

}  // namespace

// The outcome passes through NoteErase whether the erase worked or not, and its return value is
// what the caller gets.
DiskResult EraseFile(std::string_view path) { return NoteErase(PathDrive(path), Erase(path)); }

DiskResult RenameFile(std::string_view from, std::string_view to) {
  // The outcome is noted under the source drive, even when the target names another.
  return NoteRename(PathDrive(from), Rename(from, to));
}

DiskResult CurrentHostDir(std::string* host_dir) {
  Resolved where;
  DiskResult r = ResolvePath(".", &where);
  if (r != kDiskOk) return r;
  HostFiles* host = where.disk->OnHost();
  // A disk without host files gives kPathNotFound here, whereas HostWorkDir::Take makes a
  // temporary directory for it.
  if (!where.exists || !where.is_dir || host == nullptr) return kPathNotFound;
  *host_dir = host->HostDirectory(where);
  return kDiskOk;
}

std::int32_t DiskFree() {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return -1;
  if (FaultAt(FaultKind::kFreeSpace) != 0) return -1;
  // Buffered bytes are written first so the measurement counts them as used.
  FlushDriveFiles(disks->current_drive);
  SpaceReport report;
  if (MeasureDrive(disks->current_drive, &report) != kDiskOk) return -1;
  return Capped(report.free_bytes);
}

// Returns -1 on failure like DiskFree, but flushes nothing before measuring.
std::int32_t DiskSize() {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return -1;
  SpaceReport report;
  if (MeasureDrive(disks->current_drive, &report) != kDiskOk) return -1;
  return Capped(report.total_bytes);
}

}  // namespace pc
