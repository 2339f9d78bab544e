// Disk services of the machine: drive letters on host directories, DOS paths, directories,
// free space, directory search, record and block files, file dates.
//
// Every operation returns its result code (kDiskOk, 0, for success); values come back through
// out-parameters. Nothing is remembered between calls but the shared drive table and open
// files, so a failed call never affects the next one.
//
// DOS paths: an optional drive letter and colon, then names separated by '\' (or '/'); a path
// that does not start with a separator is relative to that drive's current directory. '.' and
// '..' work, and '..' at a drive root stays at the root. Names match host names without regard
// to ASCII letter case; an exact match wins, and among several host names that differ only in
// case the one that sorts first bytewise is taken. Every call sees the directories as they are
// (their names are indexed, and the index follows every change to them, the host's too).
// A symbolic link whose target lies outside the drive's directory is treated as absent (and a
// name that is such a link cannot be created). New names are created as given.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dir_attributes.h"
#include "platform/machine/machine.h"

namespace pc {

using DiskResult = int;
inline constexpr DiskResult kDiskOk = 0;
inline constexpr DiskResult kFileNotFound = 2;
inline constexpr DiskResult kPathNotFound = 3;
inline constexpr DiskResult kTooManyOpenFiles = 4;
inline constexpr DiskResult kAccessDenied = 5;  // read-only file, existing name, blocked link
inline constexpr DiskResult kInvalidHandle = 6;
inline constexpr DiskResult kNotEnoughMemory = 8;
inline constexpr DiskResult kBadFormat = 11;    // a program file that cannot be started
inline constexpr DiskResult kInvalidData = 13;  // e.g. a packed date with month 0
inline constexpr DiskResult kInvalidDrive = 15;
inline constexpr DiskResult kNotSameDevice = 17;
inline constexpr DiskResult kDeviceFault = 29;  // the medium failed a write (a host I/O error)
inline constexpr DiskResult kNoMoreFiles = 18;
inline constexpr DiskResult kDriveNotReady = 21;  // a floppy drive with no disk in it
inline constexpr DiskResult kReadFault = 100;     // read past the end, or a host read error
inline constexpr DiskResult kWriteFault = 101;  // disk full: a short write, or no room on the host
inline constexpr DiskResult kFileNotOpen = 103;
inline constexpr DiskResult kSeekFault = 104;  // a record number outside 0..size

// A result for messages and test failures: "path not found (3)", "ok (0)", "result 42 (42)".
std::string DiskResultName(DiskResult result);

// ---- The drive table (set up by the runner, shared with child programs) ----

// One --drive option: "L=DIR", "L=DIR:free=N", "L=DISKS:FORMAT" (FORMAT 360K, 720K, 1.2M,
// 1.44M; DISKS a comma-separated list of directories and images, '-' for an empty slot) or, on
// C: to Z:, "L=FILE" and "L=FILE:SIZE" (a hard-disk image; SIZE 10M to 2000M makes a blank).
// `cd` is the --cd option ("" for the root of the first drive given).
// With no drive options: C: is a per-user directory under the XDG data directory (made when
// missing), Z: the host root, and the current directory is the host's on Z:.
// Returns false with a one-line reason; the table is then unusable.
// Every option is checked before anything is made: a refused one leaves no blank behind, and
// `made_blanks` (when given) gets the blanks made, for the caller to remove should the run not
// start.
bool ConfigureDrives(const std::vector<std::string>& drive_options, const std::string& cd,
                     std::string* error, std::vector<std::string>* made_blanks = nullptr);

// A disk image file that drive options name: there, or to be made blank by ConfigureDrives.
struct DriveImageFile {
  char drive = 'A';
  std::string path;
  bool to_be_made = false;
};
// The images the drives hold that another tool cut short, removed or replaced during the run
// (their programs found them not ready): a sentence for each, naming the file.
std::vector<std::string> HeldImagesChanged();
// Checks drive options as ConfigureDrives does, making, locking and mounting nothing; the image
// files they name go into `images`. False with ConfigureDrives's reason.
bool CheckDriveOptions(const std::vector<std::string>& drive_options,
                       std::vector<DriveImageFile>* images, std::string* error);

// Puts disk `disk` (1-based; 0 = none) of floppy drive `letter` in the drive; its current
// directory goes back to the root. Returns false with a reason for a bad letter or number.
bool InsertDisk(char letter, int disk, std::string* error);
// The terminal's disk-change key: the next disk (after the last, the first again) of floppy
// drive `drive` (0 = A), or with -1 of the first floppy drive with more than one disk in its
// list, or else of the first floppy drive. Returns a short notice such as "B: disk 2 of 3".
std::string InsertNextDisk(int drive = -1);

// The host path of a DOS path (which need not exist, but its directory must). Fails outside
// the drives.
DiskResult ResolveHostPath(std::string_view dos_path, std::string* host_path);

// Whether two DOS paths name one existing file, on host directories (the same inode, whatever
// the drive or letter case) or on a disk image (the same entry of the same image file).
bool SameFile(std::string_view a, std::string_view b);

// ---- Directories and drives ----

// `drive` 0 = current, 1 = A, ... Text such as C:\DIST, a root as A:\ (upper case).
DiskResult CurrentDir(int drive, std::string* text);
// "X:" only selects drive X; a path with a drive letter also makes that drive current.
DiskResult ChangeDir(std::string_view path);
// Makes one level; the parent must exist.
DiskResult MakeDir(std::string_view path);
// Removes a file (not a directory).
DiskResult EraseFile(std::string_view path);
// Gives file `from` the path `to` on the same drive (kNotSameDevice otherwise). An existing
// file `to` is replaced in one step, so a reader sees either the old file or the new one; a
// read-only file or a directory there is kAccessDenied. Buffered writes of open files on the
// drive reach the host first.
DiskResult RenameFile(std::string_view from, std::string_view to);
// The host directory of the current directory of the current drive (for starting programs).
DiskResult CurrentHostDir(std::string* host_dir);

// Free and total bytes of the current drive, capped at 2,147,483,647; -1 when the query fails.
std::int32_t DiskFree();
std::int32_t DiskSize();

// ---- Directory search ----

// The attribute bits (kAttrReadOnly .. kAttrAny) are in platform/dos/dir_attributes.h.

// One found entry, and where the search goes on.
struct SearchEntry {
  std::string name;  // the host name as it is (not upper-cased)
  std::uint8_t attr = 0;
  std::uint32_t time = 0;  // packed date and time, as GetFileTime
  std::int64_t size = 0;
};

struct SearchRec : SearchEntry {
  // Search state: the next entry is the first one that sorts after `name`; `dir_names` holds
  // the DOS names of the directory's path from the drive's root, each after a '\'.
  std::string dir_names;
  std::string pattern;
  std::uint8_t mask = 0;
  int drive = -1;
  // The next entries in reverse order, as the listing stamped `ahead_stamp` held them: served
  // while the disk's stamp stays the same, so that a search of a large directory is not a
  // listing a step.
  std::vector<SearchEntry> ahead;
  std::uint64_t ahead_stamp = 0;
};

// The last component of `path` may hold '*' and '?'. Files without the hidden, system or
// directory attributes are always found; entries with them only when `mask` holds them.
// Matching: the name and the pattern split at their last dot; '*' matches the rest of its part,
// '?' one character or the end of the part; "*" and "*.*" match every name, "X." only names
// without an extension. "." and ".." are never found. Entries come in bytewise name order.
DiskResult FindFirst(std::string_view path, std::uint8_t mask, SearchRec* rec);
DiskResult FindNext(SearchRec* rec);

// Directory part (up to and including the last '\' or ':'), name, extension (from the name's
// last '.', dot included). No disk access.
void SplitPath(std::string_view path, std::string* dir, std::string* name, std::string* ext);

// ---- Files ----

// An open file: a plain reference to a slot of this program's file table (copying it copies
// the reference). Record files are buffered; positions and sizes count records.
struct DiskFile {
  int slot = -1;
};

// Opens an existing file for reading and writing: a read-only file (no owner write bit on the
// host, also for root) fails with kAccessDenied.
DiskResult OpenFile(std::string_view path, std::uint16_t record_size, DiskFile* file);
// Opens an existing file for reading only.
DiskResult OpenFileReadOnly(std::string_view path, std::uint16_t record_size, DiskFile* file);
// Creates a file (an existing one is emptied) for reading and writing. Names ending in .EXE or
// .COM are created executable.
DiskResult CreateFile(std::string_view path, std::uint16_t record_size, DiskFile* file);

// Reads `count` records at the file position. With `got`, the whole records read are counted
// there and reaching the end is not an error; without it, fewer than `count` is kReadFault.
// Inline below: records already in the file's buffer are served without a call.
DiskResult ReadRecords(DiskFile file, void* buffer, std::uint32_t count, std::uint32_t* got);
// Writes `count` records. A write that does not fit writes the whole records that fit (counted
// in `written` when given) and fails with kWriteFault; a medium that fails gives kDeviceFault.
DiskResult WriteRecords(DiskFile file, const void* buffer, std::uint32_t count,
                        std::uint32_t* written);

// Copies `count` bytes from the position of one byte file (record size 1) to the position of
// another; `moved` counts the bytes that arrived. `buffer` carries them where the host cannot
// copy between the files itself (and on drives that count their bytes). A read failure is
// kReadFault, a full disk kWriteFault, a failing medium kDeviceFault; a source that ends early
// stops the copy without an error, with `moved` below `count`.
DiskResult CopyBytes(DiskFile from, DiskFile to, void* buffer, std::uint32_t buffer_bytes,
                     std::int64_t count, std::int64_t* moved);

DiskResult AtEndOfFile(DiskFile file, bool* at_end);  // inline below
DiskResult FileSize(DiskFile file, std::int32_t* records);
DiskResult FilePos(DiskFile file, std::int32_t* record);
DiskResult Seek(DiskFile file, std::int32_t record);

// Packed date and time: time in the low word (seconds / 2 in bits 0-4, minutes 5-10, hours
// 11-15), date in the high word (day 0-4, month 5-8, year - 1980 9-15). Local time; host times
// outside 1980-2107 read as the nearest end. A date set on an open file is kept when it closes.
DiskResult GetFileTime(DiskFile file, std::uint32_t* packed);
DiskResult SetFileTime(DiskFile file, std::uint32_t packed);

// Writes what is buffered, applies a date set, and frees the slot (also on failure).
DiskResult CloseFile(DiskFile* file);

// A barrier on every drive this program used: what it wrote (buffers of open files, files
// closed, entries made, renamed or erased) is on the medium when it returns kDiskOk, so a power
// cut after it loses none of it; kWriteFault when the host reports a write it could not make
// for want of room, kDeviceFault for a failing medium. On a disk image a file's entry is written
// when it is closed: commit after closing a file whose size must be on the disk.
DiskResult CommitDisks();

// Packing on their own, for the file services and tests. Unpack fails on invalid fields.
std::uint32_t PackDosTime(std::int64_t unix_seconds);
bool UnpackDosTime(std::uint32_t packed, std::int64_t* unix_seconds);

// ---- The buffered part of an open file, for the inline record path ----

namespace files_detail {

inline constexpr int kMaxOpenFiles = 16;

// What a read of records that are already buffered needs of an open file. The files service
// keeps it as part of its file table; a program reading a file record by record then costs a
// copy per record, as reading it in blocks does, not a call.
struct BufferedFile {
  bool used = false;
  std::uint16_t record_size = 1;
  std::int64_t position = 0;  // bytes
  std::int64_t size = 0;      // bytes, buffered writes included
  // Bytes [buffer_start, buffer_start + buffer_len) of the file, as the program sees them.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::int64_t buffer_start = 0;
  std::size_t buffer_len = 0;
};

extern BufferedFile* const g_buffered[kMaxOpenFiles];

DiskResult ReadRecordsCalled(DiskFile file, void* buffer, std::uint32_t count, std::uint32_t* got);
DiskResult AtEndOfFileCalled(DiskFile file, bool* at_end);

inline BufferedFile* OpenSlot(DiskFile file) {
  if (static_cast<unsigned>(file.slot) >= static_cast<unsigned>(kMaxOpenFiles)) return nullptr;
  BufferedFile* f = g_buffered[file.slot];
  return f->used ? f : nullptr;
}

}  // namespace files_detail

inline DiskResult ReadRecords(DiskFile file, void* buffer, std::uint32_t count,
                              std::uint32_t* got) {
  files_detail::BufferedFile* f = files_detail::OpenSlot(file);
  const MachineState* m = Machine();
  // Every read is a fault point while faults are counted: those go through the service.
  if (f != nullptr && f->buffer && (m == nullptr || m->faults.enabled == 0)) {
    auto wanted = static_cast<std::int64_t>(count) * f->record_size;
    std::int64_t offset = f->position - f->buffer_start;
    if (offset >= 0 && offset + wanted <= static_cast<std::int64_t>(f->buffer_len)) {
      std::memcpy(buffer, f->buffer.get() + offset, static_cast<std::size_t>(wanted));
      f->position += wanted;
      if (got != nullptr) *got = count;
      return kDiskOk;
    }
  }
  return files_detail::ReadRecordsCalled(file, buffer, count, got);
}

inline DiskResult AtEndOfFile(DiskFile file, bool* at_end) {
  files_detail::BufferedFile* f = files_detail::OpenSlot(file);
  if (f == nullptr) return files_detail::AtEndOfFileCalled(file, at_end);
  *at_end = f->position + f->record_size > f->size;
  return kDiskOk;
}

}  // namespace pc
