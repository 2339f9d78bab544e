// The drive table: runner options, disk changes, current directories, directory services and
// the space accounting of hard disks, free=N budgets and floppy formats.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/activity.h"
#include "platform/dos/disk.h"
#include "platform/dos/disk_image.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/faults.h"
#include "platform/dos/image_drive.h"
#include "platform/machine/machine.h"

namespace pc {
namespace disk_internal {
namespace {

constexpr std::int64_t kCountCap = 2147483647;

// A measured write allowance of one drive in this program; valid while nothing else could
// have changed the drive (see ForgetAllowances).
struct Allowance {
  bool valid = false;
  std::uint32_t change_count = 0;
  std::int64_t bytes = 0;
};
Allowance g_allowance[kDriveLetters];

struct TreeUse {
  std::int64_t file_bytes = 0;   // sum of file sizes
  std::int64_t alloc_bytes = 0;  // whole clusters of files, one per directory
};

// Walks a directory tree without following links; `cluster` 0 counts plain bytes only.
void WalkTree(int dir_fd, std::int64_t cluster, TreeUse* use, int depth) {
  DIR* d = fdopendir(dir_fd);
  if (d == nullptr) {
    close(dir_fd);
    return;
  }
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      auto size = static_cast<std::int64_t>(st.st_size);
      use->file_bytes += size;
      use->alloc_bytes += cluster > 0 ? (size + cluster - 1) / cluster * cluster : size;
    } else if (S_ISDIR(st.st_mode)) {
      use->alloc_bytes += cluster;
      if (depth < 64) {
        int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) WalkTree(sub, cluster, use, depth + 1);
      }
    }
  }
  closedir(d);
}

TreeUse MeasureTree(const std::string& dir, std::int64_t cluster) {
  TreeUse use;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) WalkTree(fd, cluster, &use, 0);
  return use;
}

int CountEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  int n = 0;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  closedir(d);
  return n;
}

}  // namespace

DiskSharedState* Disks() {
  MachineState* m = Machine();
  if (m == nullptr || m->disk.configured == 0) return nullptr;
  return &m->disk;
}

DiskResult DriveRoot(int drive, std::string* root) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr || drive < 0 || drive >= kDriveLetters) return kInvalidDrive;
  NoteDriveUsed(drive);  // every path, search and measurement on a drive passes here
  const DriveEntry& e = disks->drives[drive];
  switch (e.kind) {
    case DriveKind::kNone:
      return kInvalidDrive;
    case DriveKind::kHardDisk:
      *root = e.root;
      return kDiskOk;
    case DriveKind::kFloppy:
      if (e.current_disk == 0 || e.current_disk > e.disk_count ||
          e.disks[e.current_disk - 1][0] == '\0')
        return kDriveNotReady;
      *root = e.disks[e.current_disk - 1];
      return kDiskOk;
  }
  return kInvalidDrive;
}

bool DiskIsImage(int drive) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr || drive < 0 || drive >= kDriveLetters) return false;
  const DriveEntry& e = disks->drives[drive];
  return e.kind == DriveKind::kFloppy && e.current_disk > 0 && e.current_disk <= e.disk_count &&
         e.disk_image[e.current_disk - 1] != 0;
}

FloppyGeometry Geometry(FloppyFormat format) {
  switch (format) {
    case FloppyFormat::k360K:
      return {362496, 1024, 112};
    case FloppyFormat::k720K:
      return {730112, 1024, 112};
    case FloppyFormat::k1200K:
      return {1213952, 512, 224};
    case FloppyFormat::k1440K:
      return {1457664, 512, 224};
  }
  return {0, 1, 0};
}

std::int64_t AllocatedBytes(int drive, std::int64_t size) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr || disks->drives[drive].kind != DriveKind::kFloppy) return size;
  std::int64_t cluster = Geometry(disks->drives[drive].format).cluster_bytes;
  return (size + cluster - 1) / cluster * cluster;
}

std::int64_t TreeBytes(const std::string& dir) { return MeasureTree(dir, 0).file_bytes; }

bool DriveLimited(int drive) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return false;
  const DriveEntry& e = disks->drives[drive];
  return e.kind == DriveKind::kFloppy || (e.kind == DriveKind::kHardDisk && e.has_budget != 0);
}

DiskResult MeasureDrive(int drive, SpaceReport* report) {
  *report = SpaceReport{};
  std::string root;
  DiskResult r = DriveRoot(drive, &root);
  if (r != kDiskOk) return r;
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return kInvalidDrive;
  const DriveEntry& e = disks->drives[drive];
  if (DiskIsImage(drive)) return image_drive::Measure(root, report);
  if (e.kind == DriveKind::kFloppy) {
    FloppyGeometry g = Geometry(e.format);
    TreeUse use = MeasureTree(root, g.cluster_bytes);
    report->total_bytes = g.total_bytes;
    report->free_bytes = use.alloc_bytes >= g.total_bytes ? 0 : g.total_bytes - use.alloc_bytes;
    report->root_entries_used = CountEntries(root);
    report->root_entries_max = g.root_entries;
    report->limited = true;
    return kDiskOk;
  }
  if (e.has_budget != 0) {
    std::int64_t used = MeasureTree(root, 0).file_bytes;
    report->total_bytes = e.budget_bytes;
    report->free_bytes = used >= e.budget_bytes ? 0 : e.budget_bytes - used;
    report->limited = true;
    return kDiskOk;
  }
  struct statvfs vfs {};
  if (statvfs(root.c_str(), &vfs) != 0) return kDriveNotReady;
  report->free_bytes =
      static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
  report->total_bytes =
      static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
  return kDiskOk;
}

void ForgetAllowances() {
  for (Allowance& a : g_allowance) a.valid = false;
}

void ForgetAllowance(int drive) {
  if (drive >= 0 && drive < kDriveLetters) g_allowance[drive].valid = false;
}

std::int64_t TakeAllowance(int drive, std::int64_t wanted) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr || !DriveLimited(drive)) return wanted;
  Allowance& a = g_allowance[drive];
  std::uint32_t changes = disks->change_count;
  if (!a.valid || a.change_count != changes || a.bytes < wanted) {
    // Measure afresh, with every buffered byte of this program on the host first.
    FlushDriveFiles(drive);
    SpaceReport report;
    a.bytes = MeasureDrive(drive, &report) == kDiskOk ? report.free_bytes : 0;
    a.valid = true;
    a.change_count = changes;
  }
  std::int64_t got = wanted < a.bytes ? wanted : a.bytes;
  a.bytes -= got;
  return got;
}

void ReturnAllowance(int drive, std::int64_t bytes) {
  if (DriveLimited(drive) && g_allowance[drive].valid) g_allowance[drive].bytes += bytes;
}

}  // namespace disk_internal

using namespace disk_internal;

namespace {

std::int32_t Capped(std::int64_t n) {
  return static_cast<std::int32_t>(n > kCountCap ? kCountCap : n);
}

std::string HostJoin(const std::string& root, const std::vector<std::string>& components) {
  std::string path = root;
  for (const std::string& c : components) {
    if (path.empty() || path.back() != '/') path += '/';
    path += c;
  }
  return path;
}

// Checks that one more entry fits where `where` would be made on a floppy.
DiskResult RoomForEntry(const Resolved& where, std::int64_t cluster_needed) {
  SpaceReport report;
  if (!DriveLimited(where.drive)) return kDiskOk;
  FlushDriveFiles(where.drive);
  if (MeasureDrive(where.drive, &report) != kDiskOk) return kDriveNotReady;
  if (report.root_entries_max > 0 && where.components.size() == 1 &&
      report.root_entries_used >= report.root_entries_max)
    return kAccessDenied;
  if (report.free_bytes < cluster_needed) return kAccessDenied;
  return kDiskOk;
}

}  // namespace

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
  e.cwd[0] = '\0';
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
    if (e.kind != DriveKind::kFloppy || e.disk_count == 0 || (chosen >= 0 && d != chosen)) continue;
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
  if (where.blocked || where.image) return kAccessDenied;  // an image file has no host path
  *host_path = where.host_path;
  return kDiskOk;
}

bool SameFile(std::string_view a, std::string_view b) {
  Resolved ra;
  Resolved rb;
  if (ResolvePath(a, &ra) != kDiskOk || ResolvePath(b, &rb) != kDiskOk) return false;
  if (!ra.exists || !rb.exists || ra.blocked || rb.blocked || ra.image != rb.image) return false;
  // On images: the same entry of the same image file (names as the directories hold them).
  const std::string& host_a = ra.image ? ra.root : ra.host_path;
  const std::string& host_b = rb.image ? rb.root : rb.host_path;
  struct stat sa {};
  struct stat sb {};
  if (stat(host_a.c_str(), &sa) != 0 || stat(host_b.c_str(), &sb) != 0) return false;
  if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
  if (!ra.image) return true;
  if (ra.components.size() != rb.components.size()) return false;
  for (std::size_t i = 0; i < ra.components.size(); ++i)
    if (!EqualNoCase(ra.components[i], rb.components[i])) return false;
  return true;
}

bool OnDiskImage(std::string_view dos_path) { return DiskIsImage(PathDrive(dos_path)); }

DiskResult ImageProgramCopy(std::string_view dos_path, int* fd) {
  *fd = -1;
  Resolved where;
  DiskResult r = ResolvePath(dos_path, &where);
  if (r != kDiskOk) return r;
  if (!where.image) return kFileNotFound;
  if (!where.exists) return where.bad_name ? kPathNotFound : kFileNotFound;
  if (where.is_dir) return kAccessDenied;
  return image_drive::CopyToMemory(where, fd);
}

DiskResult CurrentDir(int drive, std::string* text) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return kInvalidDrive;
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
  for (const std::string& c : where.components) {
    if (!cwd.empty()) cwd += '\\';
    cwd += c;
  }
  if (cwd.size() >= static_cast<std::size_t>(kDosDirMax)) return kPathNotFound;
  std::memcpy(disks->drives[drive].cwd, cwd.c_str(), cwd.size() + 1);
  if (has_letter) disks->current_drive = static_cast<std::uint8_t>(drive);
  return kDiskOk;
}

DiskResult MakeDir(std::string_view path) {
  if (int fault = FaultAt(FaultKind::kMakeDir)) return fault;
  Resolved where;
  DiskResult r = ResolvePath(path, &where);
  if (r != kDiskOk) return r;
  if (where.exists || where.blocked || where.components.empty()) return kAccessDenied;
  if (where.image) {
    ForgetAllowance(where.drive);
    return image_drive::MakeDir(where);
  }
  r = RoomForEntry(where, AllocatedBytes(where.drive, 1));
  if (r != kDiskOk) return r;
  ForgetAllowance(where.drive);
  if (mkdir(where.host_path.c_str(), 0777) != 0)
    return errno == ENOENT ? kPathNotFound : kAccessDenied;
  return kDiskOk;
}

namespace {

DiskResult Erase(std::string_view path) {
  Resolved where;
  DiskResult r = ResolvePath(path, &where);
  if (r != kDiskOk) return r;
  if (!where.exists) return where.blocked ? kAccessDenied : kFileNotFound;
  if (where.is_dir) return kAccessDenied;
  if (where.image) {
    FlushDriveFiles(where.drive);
    ForgetAllowance(where.drive);
    return image_drive::Erase(where);
  }
  struct stat st {};
  if (stat(where.host_path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) return kAccessDenied;
  ForgetAllowance(where.drive);
  if (unlink(where.host_path.c_str()) != 0) return kAccessDenied;
  return kDiskOk;
}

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
  if (source.image) {
    FlushDriveFiles(source.drive);
    ForgetAllowance(source.drive);
    return image_drive::Rename(source, target);
  }
  struct stat st {};
  if (target.exists) {
    if (target.host_path == source.host_path) return kDiskOk;
    if (stat(target.host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) == 0)
      return kAccessDenied;
  } else if (source.components.size() != 1) {
    // A new name in a floppy's root takes a root entry.
    r = RoomForEntry(target, 0);
    if (r != kDiskOk) return r;
  }
  FlushDriveFiles(source.drive);
  ForgetAllowance(source.drive);
  // Over an existing file: the two exchanged, then the old one removed. A plain rename over a
  // file makes ext4 write the new file's data out at once (milliseconds for a large one); the
  // exchange is as atomic for the target and does not.
  if (target.exists && renameat2(AT_FDCWD, source.host_path.c_str(), AT_FDCWD,
                                 target.host_path.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(source.host_path.c_str());
    return kDiskOk;
  }
  if (rename(source.host_path.c_str(), target.host_path.c_str()) != 0) return kAccessDenied;
  return kDiskOk;
}

}  // namespace

DiskResult EraseFile(std::string_view path) { return NoteErase(PathDrive(path), Erase(path)); }

DiskResult RenameFile(std::string_view from, std::string_view to) {
  return NoteRename(PathDrive(from), Rename(from, to));
}

DiskResult CurrentHostDir(std::string* host_dir) {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return kInvalidDrive;
  Resolved where;
  DiskResult r = ResolvePath(".", &where);
  if (r != kDiskOk) return r;
  if (!where.exists || !where.is_dir || where.image) return kPathNotFound;
  *host_dir = HostJoin(where.root, where.components);
  return kDiskOk;
}

std::int32_t DiskFree() {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return -1;
  if (FaultAt(FaultKind::kFreeSpace) != 0) return -1;
  FlushDriveFiles(disks->current_drive);
  SpaceReport report;
  if (MeasureDrive(disks->current_drive, &report) != kDiskOk) return -1;
  return Capped(report.free_bytes);
}

std::int32_t DiskSize() {
  DiskSharedState* disks = Disks();
  if (disks == nullptr) return -1;
  SpaceReport report;
  if (MeasureDrive(disks->current_drive, &report) != kDiskOk) return -1;
  return Capped(report.total_bytes);
}

}  // namespace pc
