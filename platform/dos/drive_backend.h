// The drives' one interface: a mounted disk is an object of one backend (a host directory
// with its capacity model, a FAT image) and the services above reach it only through these
// operations, so a new medium is a new backend file and nothing above asks which one it has.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/disk_image.h"
#include "platform/dos/disk_internal.h"

namespace pc::disk_internal {

enum class OpenMode { kReadWrite, kReadOnly, kCreate };

// One entry of a directory listing ("." and ".." never).
struct Listed {
  std::string name;  // as the disk holds it
  std::uint8_t attr = 0;
  std::uint32_t time = 0;  // packed
  std::int64_t size = 0;
};

// Asked of each name before anything more of it is read (`entry` null), and of the entry once
// it is read: a listing holds the entries it took both times.
using NameFilter = std::function<bool(std::string_view name, const Listed* entry)>;

// A file of a disk, open: its bytes at offsets, its size and date.
class OpenedFile {
 public:
  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  virtual ~OpenedFile() = default;

  virtual std::int64_t Size() const = 0;
  // Up to `count` bytes at `offset`: how many (fewer at the end), or -1 on a disk error.
  virtual std::int64_t Read(std::uint8_t* out, std::size_t count, std::int64_t offset) = 0;
  // `count` bytes at `offset` (at most the size): kWriteFault on a full or protected disk,
  // kDeviceFault on a failing one.
  virtual DiskResult Write(const std::uint8_t* data, std::size_t count, std::int64_t offset) = 0;
  virtual DiskResult Date(std::uint32_t* packed) = 0;
  // Ends the file: the date set on it (`packed`, `unix_seconds` alike), or the disk's own.
  virtual DiskResult Finish(bool set_date, std::uint32_t packed, std::int64_t unix_seconds) = 0;
  // A host descriptor that the kernel can copy between without the bytes passing through the
  // program, or -1.
  virtual int KernelCopyFd() const { return -1; }
};

// The identity of an existing file, for telling whether two paths name one file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string within;  // the file's place inside the host file, if it is a disk image
  bool operator==(const FileIdentity&) const = default;
};

// What only a disk on a host directory has: host paths of its files and directories, from which
// the host starts programs and in which it runs them.
class HostFiles {
 public:
  // The host directory of a directory.
  virtual std::string HostDirectory(const Resolved& dir) = 0;
  // The host file of a file: kAccessDenied for a name the drive does not take.
  virtual DiskResult HostPath(const Resolved& where, std::string* host_path) = 0;
  // A program file as the host can start it.
  virtual DiskResult ProgramForHost(const Resolved& where, HostProgram* program) = 0;

 protected:
  HostFiles() = default;
  HostFiles(const HostFiles&) = default;
  HostFiles& operator=(const HostFiles&) = default;
  ~HostFiles() = default;
};

class DriveBackend {
 public:
  DriveBackend() = default;
  DriveBackend(const DriveBackend&) = delete;
  DriveBackend& operator=(const DriveBackend&) = delete;
  virtual ~DriveBackend() = default;

  // Finds `names` ('.' and '..' taken out) from the disk's root: fills the components (as the
  // disk spells them), exists, is_dir, blocked, bad_name and the host path where there is one.
  virtual DiskResult Resolve(const std::vector<std::string>& names, Resolved* out) = 0;
  // The entries of a directory given by its components as Resolve found them that `wanted`
  // takes, in the order the directory holds them.
  virtual DiskResult List(const std::vector<std::string>& dir, const NameFilter& wanted,
                          std::vector<Listed>* out) = 0;
  virtual DiskResult Open(const Resolved& where, OpenMode mode,
                          std::unique_ptr<OpenedFile>* file) = 0;
  virtual DiskResult MakeDir(const Resolved& where) = 0;
  virtual DiskResult Erase(const Resolved& where) = 0;
  // `to` lies on this disk.
  virtual DiskResult Rename(const Resolved& from, const Resolved& to) = 0;
  virtual DiskResult Measure(SpaceReport* report) = 0;
  // The bytes a file of `size` bytes takes (whole clusters where the disk counts them).
  virtual std::int64_t AllocatedBytes(std::int64_t size) const = 0;
  // Writes are checked against what Measure reports free.
  virtual bool Limited() const = 0;
  // The disk cannot be written at all (a write-protected image, a host directory without its
  // owner's write bit or that the host refuses).
  virtual bool WriteProtected() = 0;
  virtual bool Identify(const Resolved& where, FileIdentity* id) = 0;
  // The host files behind the disk: null where it has none (a disk image).
  virtual HostFiles* OnHost() { return nullptr; }
  // A barrier: everything this program wrote to the disk is on the medium when it returns
  // kDiskOk, so that a power cut after it loses none of it; the error of a write that the host
  // reported late otherwise.
  virtual DiskResult Sync() { return kDiskOk; }
  // What this program holds back of its writes (an image's batch of finished files) onto the
  // disk, in the order a cut needs, for another program to read; no barrier beyond the batch's.
  virtual DiskResult WriteHeldBack() { return kDiskOk; }
  // A value that stays the same only while no directory of the disk changes, by this program
  // or another of the machine; none where the disk cannot tell (a host directory), and then
  // every search step lists the directory afresh.
  virtual std::optional<std::uint64_t> ListingStamp() { return std::nullopt; }
};

// The backend of the disk in `drive` now, made on first use in this program and again after
// a disk change; null with kInvalidDrive or kDriveNotReady in `why`.
DriveBackend* BackendOf(int drive, DiskResult* why);
// For tests: `disk` serves `drive` in this program in place of the disk the drive table names
// (an image in memory with faults planted beneath the disk services), until a disk change.
// False where the drive holds no disk.
bool ServeDriveWith(int drive, std::unique_ptr<DriveBackend> disk);

// The two media.
struct HostDiskModel {
  enum class Space { kHost, kBudget, kFloppy } space = Space::kHost;
  std::int64_t budget_bytes = 0;  // kBudget
  FloppyFormat format = FloppyFormat::k360K;
};
std::unique_ptr<DriveBackend> MakeHostDirectoryDisk(const std::string& root, HostDiskModel model);
std::unique_ptr<DriveBackend> MakeImageDisk(const std::string& image_path);

}  // namespace pc::disk_internal
