// The host-directory backend of the drives: DOS names found among host names regardless of
// case, links kept inside the drive, files as host files, and the capacity model (host free
// space, a free=N budget, or a floppy format's clusters and root entries).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dos/drive_backend.h"
#include "platform/dos/fat_volume.h"
#include "platform/dos/host_io.h"
#include "platform/dos/name_index.h"

namespace pc::disk_internal {
namespace {

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string HostJoin(const std::string& root, const std::vector<std::string>& components) {
  std::string path = root;
  for (const std::string& c : components) path = Join(path, c);
  return path;
}

// An entry found on the host is usable when it is no symbolic link, or one whose target
// exists inside the drive.
bool Usable(const std::string& root, const std::string& path, const struct stat& link_st) {
  if (!S_ISLNK(link_st.st_mode)) return true;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  return InsideRoot(root, resolved);
}

// Finds `name` in host directory `dir`: the exact name when it is usable, otherwise the
// bytewise-first usable name that differs only in case. `blocked` tells that the exact name
// exists but is not usable. An indexed directory answers first, which spares a new name's
// look-up on the host; elsewhere the exact name is looked up before the directory is listed.
// `mode` is the mode of what it names (a link's target), 0 when that cannot be stat'ed.
bool FindEntry(const std::string& root, const std::string& dir, const std::string& name,
               std::string* found, bool* blocked, mode_t* mode) {
  *blocked = false;
  struct stat st {};
  std::string exact = Join(dir, name);
  auto take = [&](const std::string& path, const std::string& entry) {
    *found = entry;
    // A link's target is stat'ed; anything else is what lstat saw.
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) st.st_mode = 0;
    *mode = st.st_mode;
    return true;
  };
  std::vector<std::string> variants;  // in bytewise order
  bool indexed = IndexedVariants(dir, name, &variants);
  bool exact_listed =
      indexed && std::find(variants.begin(), variants.end(), name) != variants.end();
  if ((!indexed || exact_listed) && lstat(exact.c_str(), &st) == 0) {
    if (Usable(root, exact, st)) return take(exact, name);
    *blocked = true;
  }
  if (!indexed && !ListedVariants(dir, name, &variants)) return false;
  for (const std::string& candidate : variants) {
    if (candidate == name) continue;
    std::string full = Join(dir, candidate);
    if (lstat(full.c_str(), &st) != 0 || !Usable(root, full, st)) continue;
    return take(full, candidate);
  }
  return false;
}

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

bool HasProgramExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = UpperCase(std::string_view(name).substr(name.size() - 4));
  return ext == ".EXE" || ext == ".COM";
}

// Reads up to `count` bytes of a regular file; returns how many, or -1. A read of a regular
// file that gives fewer bytes than asked for has met the end (unless more was asked than the
// kernel moves in one call): no second call to be told so.
std::int64_t ReadSome(int fd, std::uint8_t* data, std::size_t count, std::int64_t offset) {
  constexpr std::size_t kMostInOneCall = 0x7FFFF000;
  std::size_t done = 0;
  while (done < count) {
    std::size_t asked = count - done;
    ssize_t n =
        pread(fd, data + done, asked, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    done += static_cast<std::size_t>(n);
    if (n == 0 || (static_cast<std::size_t>(n) < asked && asked <= kMostInOneCall)) break;
  }
  return static_cast<std::int64_t>(done);
}

std::vector<std::string>* g_barrier_trace = nullptr;  // TraceHostBarriers

// A failed write, close or sync as the program is told it: a full host disk or quota is a full
// disk, anything else a failing medium.
DiskResult WriteError(int error) { return HostDiskFull(error) ? kWriteFault : kDeviceFault; }

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// What this program changed on the disk since its last barrier, by host path: the files it
// wrote (their data and dates) and the directories whose entries it changed. A barrier makes
// these durable, and only these: the rest of the tree is not this program's business.
// Each list sorted and searched by halves: a program may write thousands of files between two
// barriers, and each is noted at its open and again at its close.
struct Unsynced {
  std::vector<std::string> files;
  std::vector<std::string> dirs;

  static void Note(std::vector<std::string>& list, const std::string& path) {
    auto at = std::lower_bound(list.begin(), list.end(), path);
    if (at == list.end() || *at != path) list.insert(at, path);
  }
  static bool Drop(std::vector<std::string>& list, const std::string& path) {
    auto at = std::lower_bound(list.begin(), list.end(), path);
    if (at == list.end() || *at != path) return false;
    list.erase(at);
    return true;
  }

  // Past this many files and directories, a syncfs of the file system they lie on is a barrier
  // for all of them: an fsync each waits for a journal commit each (an archive of 1,000 files
  // spent 0.25 ms a file), syncfs for one. It also writes what others left unwritten on that
  // file system, which a few files are not worth.
  static constexpr std::size_t kFileSystemSyncFrom = 16;

  // The barrier: the first write the host reports it could not make (WriteError).
  DiskResult Sync() {
    DiskResult result = kDiskOk;
    auto sync = [&](const std::string& path, int flags, const char* what, bool whole) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
      if (fd < 0) return;  // gone since: its directory's barrier holds that
      if (g_barrier_trace != nullptr) g_barrier_trace->push_back(std::string(what) + " " + path);
      if ((whole ? syncfs(fd) : fsync(fd)) != 0 && errno != EINVAL && errno != EROFS &&
          result == kDiskOk)
        result = WriteError(errno);
      close(fd);
    };
    if (files.size() + dirs.size() >= kFileSystemSyncFrom) {
      // Each directory's file system: the first call does the work, the others find little left.
      for (const std::string& f : files) Note(dirs, ParentOf(f));
      for (const std::string& d : dirs) sync(d, O_DIRECTORY, "file system of", true);
    } else {
      // The files' data before the entries that name them.
      for (const std::string& f : files) sync(f, O_NOFOLLOW, "file", false);
      for (const std::string& d : dirs) sync(d, O_DIRECTORY, "dir", false);
    }
    files.clear();
    dirs.clear();
    return result;
  }

  void Renamed(const std::string& from, const std::string& to) {
    if (Drop(files, from)) Note(files, to);
    Note(dirs, ParentOf(from));
    Note(dirs, ParentOf(to));
  }
};

class HostFile final : public OpenedFile {
 public:
  // `mtime`: the modification time the file had when it was opened read-only, else -1 (it is
  // asked again). `unsynced` (with `path`): a file opened for writing, noted for the next
  // barrier again when it is finished.
  HostFile(int fd, std::int64_t size, std::int64_t mtime = -1,
           std::shared_ptr<Unsynced> unsynced = nullptr, std::string path = {})
      : fd_(fd),
        size_(size),
        mtime_(mtime),
        unsynced_(std::move(unsynced)),
        path_(std::move(path)) {}
  ~HostFile() override {
    if (fd_ >= 0) close(fd_);
  }
  std::int64_t Size() const override { return size_; }
  std::int64_t Read(std::uint8_t* out, std::size_t count, std::int64_t offset) override {
    return ReadSome(fd_, out, count, offset);
  }
  DiskResult Write(const std::uint8_t* data, std::size_t count, std::int64_t offset) override {
    if (!PwriteFully(fd_, data, count, static_cast<std::uint64_t>(offset)))
      return WriteError(errno);
    auto end = offset + static_cast<std::int64_t>(count);
    if (end > size_) size_ = end;
    return kDiskOk;
  }
  DiskResult Date(std::uint32_t* packed) override {
    std::int64_t mtime = mtime_;
    if (mtime < 0) {
      struct stat st {};
      if (fstat(fd_, &st) != 0) return kReadFault;
      mtime = static_cast<std::int64_t>(st.st_mtime);
    }
    *packed = PackDosTime(mtime);
    return kDiskOk;
  }
  DiskResult Finish(bool set_date, std::uint32_t /*packed*/, std::int64_t unix_seconds) override {
    DiskResult result = kDiskOk;
    if (set_date) {
      timespec times[2];
      times[0].tv_sec = static_cast<time_t>(unix_seconds);
      times[0].tv_nsec = 0;
      times[1] = times[0];
      if (futimens(fd_, times) != 0) result = kAccessDenied;
    }
    if (close(fd_) != 0 && result == kDiskOk) result = WriteError(errno);
    fd_ = -1;
    if (unsynced_) Unsynced::Note(unsynced_->files, path_);  // written after a barrier, perhaps
    return result;
  }
  int KernelCopyFd() const override { return fd_; }

 private:
  int fd_;
  std::int64_t size_;
  std::int64_t mtime_;
  std::shared_ptr<Unsynced> unsynced_;
  std::string path_;
};

class HostDirectoryDisk final : public DriveBackend, public HostFiles {
 public:
  HostDirectoryDisk(std::string root, HostDiskModel model)
      : root_(std::move(root)), model_(model) {}

  DiskResult Resolve(const std::vector<std::string>& names, Resolved* out) override {
    std::string dir = root_;
    out->exists = true;
    out->is_dir = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
      bool last = i + 1 == names.size();
      std::string found;
      bool blocked = false;
      mode_t mode = 0;
      if (!FindEntry(root_, dir, names[i], &found, &blocked, &mode)) {
        // A current directory removed on the host ends here like any other missing directory.
        if (!last) return kPathNotFound;
        out->components.push_back(names[i]);
        out->host_path = Join(dir, names[i]);
        out->exists = false;
        out->blocked = blocked;
        out->is_dir = false;
        return kDiskOk;
      }
      dir = Join(dir, found);
      out->components.push_back(found);
      bool is_dir = S_ISDIR(mode);
      if (!last && !is_dir) return kPathNotFound;
      out->is_dir = is_dir;
      out->host_mode = mode;
    }
    out->host_path = dir;
    return kDiskOk;
  }

  DiskResult List(const std::vector<std::string>& dir_names, const NameFilter& wanted,
                  std::vector<Listed>* out) override {
    out->clear();
    std::string dir = HostJoin(root_, dir_names);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return kPathNotFound;
    while (dirent* e = readdir(d)) {
      std::string_view name(e->d_name);
      if (name == "." || name == ".." || !wanted(name, nullptr)) continue;
      std::string full = Join(dir, std::string(name));
      struct stat lst {};
      struct stat st {};
      if (lstat(full.c_str(), &lst) != 0 || stat(full.c_str(), &st) != 0) continue;
      if (S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(full.c_str(), resolved) == nullptr || !InsideRoot(root_, resolved)) continue;
      }
      Listed item;
      if (S_ISDIR(st.st_mode)) {
        item.attr = kAttrDirectory;
      } else if (S_ISREG(st.st_mode)) {
        item.attr = kAttrArchive;
        item.size = static_cast<std::int64_t>(st.st_size);
      } else {
        continue;  // devices, sockets and pipes are not files of the drive
      }
      if ((st.st_mode & S_IWUSR) == 0) item.attr |= kAttrReadOnly;
      if (name[0] == '.') item.attr |= kAttrHidden;
      item.name = std::string(name);
      item.time = PackDosTime(static_cast<std::int64_t>(st.st_mtime));
      if (wanted(name, &item)) out->push_back(std::move(item));
    }
    closedir(d);
    return kDiskOk;
  }

  DiskResult Open(const Resolved& where, OpenMode mode,
                  std::unique_ptr<OpenedFile>* file) override {
    struct stat st {};
    int fd = -1;
    if (mode == OpenMode::kCreate) {
      if (where.exists) {
        if (stat(where.host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_mode & S_IWUSR) == 0)
          return kAccessDenied;
      } else {
        FlushDriveFiles(where.drive);
        SpaceReport report;
        if (Limited() && Measure(&report) == kDiskOk && RootFull(where, report))
          return kAccessDenied;
      }
      mode_t perms = HasProgramExtension(where.components.back()) ? 0777 : 0666;
      fd = open(where.host_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, perms);
      if (fd < 0) {
        if (errno == ENOENT) return kPathNotFound;
        return errno == ENOSPC || errno == EDQUOT || errno == EIO ? WriteError(errno)
                                                                  : kAccessDenied;
      }
      if (perms == 0777 && fstat(fd, &st) == 0) {
        // An existing file that becomes a program gets the execute bits its read bits allow.
        fchmod(fd, st.st_mode | ((st.st_mode & 0444) >> 2));
      }
      if (!where.exists) Unsynced::Note(unsynced_->dirs, ParentOf(where.host_path));
      Unsynced::Note(unsynced_->files, where.host_path);
      *file = std::make_unique<HostFile>(fd, 0, -1, unsynced_, where.host_path);
      return kDiskOk;
    }
    if (!where.exists) return kFileNotFound;
    // What the file is, as resolving it just saw (a device or a pipe is never opened: it
    // could block or act), and checked again once it is open.
    if (where.host_mode != 0)
      st.st_mode = where.host_mode;
    else if (stat(where.host_path.c_str(), &st) != 0)
      return kAccessDenied;
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    if (mode == OpenMode::kReadWrite && (st.st_mode & S_IWUSR) == 0) return kAccessDenied;
    fd = open(where.host_path.c_str(),
              (mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return kAccessDenied;
    }
    if (mode == OpenMode::kReadOnly) {
      *file = std::make_unique<HostFile>(
          fd, static_cast<std::int64_t>(st.st_size),
          st.st_mtime >= 0 ? static_cast<std::int64_t>(st.st_mtime) : -1);
      return kDiskOk;
    }
    Unsynced::Note(unsynced_->files, where.host_path);
    *file = std::make_unique<HostFile>(fd, static_cast<std::int64_t>(st.st_size), -1, unsynced_,
                                       where.host_path);
    return kDiskOk;
  }

  DiskResult MakeDir(const Resolved& where) override {
    DiskResult r = RoomForEntry(where, AllocatedBytes(1));
    if (r != kDiskOk) return r;
    if (mkdir(where.host_path.c_str(), 0777) != 0)
      return errno == ENOENT ? kPathNotFound : kAccessDenied;
    Unsynced::Note(unsynced_->dirs, ParentOf(where.host_path));
    Unsynced::Note(unsynced_->dirs, where.host_path);
    return kDiskOk;
  }

  DiskResult Erase(const Resolved& where) override {
    struct stat st {};
    if (stat(where.host_path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0)
      return kAccessDenied;
    if (unlink(where.host_path.c_str()) != 0) return kAccessDenied;
    Unsynced::Drop(unsynced_->files, where.host_path);
    Unsynced::Note(unsynced_->dirs, ParentOf(where.host_path));
    return kDiskOk;
  }

  DiskResult Rename(const Resolved& from, const Resolved& to) override {
    struct stat st {};
    if (to.exists) {
      if (to.host_path == from.host_path) return kDiskOk;
      if (stat(to.host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          (st.st_mode & S_IWUSR) == 0)
        return kAccessDenied;
    } else if (from.components.size() != 1) {
      // A new name in a floppy's root takes a root entry.
      DiskResult r = RoomForEntry(to, 0);
      if (r != kDiskOk) return r;
    }
    // Over an existing file: the two exchanged, then the old one removed. A plain rename over a
    // file makes ext4 write the new file's data out at once (milliseconds for a large one); the
    // exchange is as atomic for the target and does not.
    if (to.exists && renameat2(AT_FDCWD, from.host_path.c_str(), AT_FDCWD, to.host_path.c_str(),
                               RENAME_EXCHANGE) == 0) {
      unlink(from.host_path.c_str());
      unsynced_->Renamed(from.host_path, to.host_path);
      return kDiskOk;
    }
    if (rename(from.host_path.c_str(), to.host_path.c_str()) != 0) return kAccessDenied;
    unsynced_->Renamed(from.host_path, to.host_path);
    return kDiskOk;
  }

  DiskResult Measure(SpaceReport* report) override {
    *report = SpaceReport{};
    switch (model_.space) {
      case HostDiskModel::Space::kFloppy: {
        const fat::DiskFormat& f = fat::FormatOf(model_.format);
        const std::int64_t total = f.DataBytes();
        TreeUse use = MeasureTree(root_, f.ClusterBytes());
        report->total_bytes = total;
        report->free_bytes = use.alloc_bytes >= total ? 0 : total - use.alloc_bytes;
        report->root_entries_used = CountEntries(root_);
        report->root_entries_max = f.root_entries;
        report->limited = true;
        return kDiskOk;
      }
      case HostDiskModel::Space::kBudget: {
        std::int64_t used = MeasureTree(root_, 0).file_bytes;
        report->total_bytes = model_.budget_bytes;
        report->free_bytes = used >= model_.budget_bytes ? 0 : model_.budget_bytes - used;
        report->limited = true;
        return kDiskOk;
      }
      case HostDiskModel::Space::kHost:
        break;
    }
    struct statvfs vfs {};
    if (statvfs(root_.c_str(), &vfs) != 0) return kDriveNotReady;
    report->free_bytes =
        static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    report->total_bytes =
        static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
    return kDiskOk;
  }

  std::int64_t AllocatedBytes(std::int64_t size) const override {
    if (model_.space != HostDiskModel::Space::kFloppy) return size;
    std::int64_t cluster = fat::FormatOf(model_.format).ClusterBytes();
    return (size + cluster - 1) / cluster * cluster;
  }

  bool Limited() const override { return model_.space != HostDiskModel::Space::kHost; }

  bool WriteProtected() override {
    struct stat st {};
    if (stat(root_.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IWUSR) == 0 || access(root_.c_str(), W_OK) != 0;
  }

  bool Identify(const Resolved& where, FileIdentity* id) override {
    struct stat st {};
    if (stat(where.host_path.c_str(), &st) != 0) return false;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    id->within.clear();
    return true;
  }

  HostFiles* OnHost() override { return this; }

  std::string HostDirectory(const Resolved& dir) override {
    return HostJoin(root_, dir.components);
  }

  DiskResult HostPath(const Resolved& where, std::string* host_path) override {
    if (where.blocked) return kAccessDenied;
    *host_path = where.host_path;
    return kDiskOk;
  }

  DiskResult Sync() override { return unsynced_->Sync(); }

  DiskResult ProgramForHost(const Resolved& where, HostProgram* program) override {
    struct stat st {};
    if (where.blocked) return kAccessDenied;
    if (stat(where.host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kFileNotFound;
    if (access(where.host_path.c_str(), X_OK) != 0) return kAccessDenied;
    program->path = where.host_path;
    program->name = where.components.back();
    return kDiskOk;
  }

 private:
  bool RootFull(const Resolved& where, const SpaceReport& report) const {
    return report.root_entries_max > 0 && where.components.size() == 1 &&
           report.root_entries_used >= report.root_entries_max;
  }

  // Checks that one more entry fits where `where` would be made on a limited disk.
  DiskResult RoomForEntry(const Resolved& where, std::int64_t cluster_needed) {
    if (!Limited()) return kDiskOk;
    FlushDriveFiles(where.drive);
    SpaceReport report;
    if (Measure(&report) != kDiskOk) return kDriveNotReady;
    if (RootFull(where, report)) return kAccessDenied;
    if (report.free_bytes < cluster_needed) return kAccessDenied;
    return kDiskOk;
  }

  std::string root_;
  HostDiskModel model_;
  // Shared with the files open for writing, which may outlive the backend (a disk change).
  std::shared_ptr<Unsynced> unsynced_ = std::make_shared<Unsynced>();
};

}  // namespace

void TraceHostBarriers(std::vector<std::string>* log) { g_barrier_trace = log; }

std::int64_t TreeBytes(const std::string& dir) { return MeasureTree(dir, 0).file_bytes; }

std::unique_ptr<DriveBackend> MakeHostDirectoryDisk(const std::string& root, HostDiskModel model) {
  return std::make_unique<HostDirectoryDisk>(root, model);
}

}  // namespace pc::disk_internal
