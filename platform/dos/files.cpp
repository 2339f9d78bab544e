// Record and block files on the drives: a small table of open files with one 64 KiB buffer
// each, space checks on limited drives, and packed DOS dates and times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "platform/dos/activity.h"
#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/drive_backend.h"
#include "platform/dos/faults.h"
#include "platform/dos/host_io.h"

namespace pc {
namespace {

using namespace disk_internal;

using files_detail::kMaxOpenFiles;
constexpr std::size_t kBufferBytes = 64 * 1024;

// The buffer holds bytes [buffer_start, buffer_start + buffer_len) of the file; the bytes
// [dirty_lo, dirty_hi) of it are newer than the host's.
struct OpenFileState : files_detail::BufferedFile {
  int drive = -1;
  bool writable = false;
  std::size_t dirty_lo = 0;
  std::size_t dirty_hi = 0;
  bool time_pending = false;
  std::uint32_t pending_time = 0;
  std::int64_t pending_seconds = 0;  // pending_time unpacked, once
  DiskResult write_error = kDiskOk;  // how a buffered write failed to reach the disk
  FileWriteNote note;                // what this opening has been counted for
  std::unique_ptr<OpenedFile> file;
};

OpenFileState g_files[kMaxOpenFiles];

}  // namespace

files_detail::BufferedFile* const files_detail::g_buffered[kMaxOpenFiles] = {
    &g_files[0],  &g_files[1],  &g_files[2],  &g_files[3], &g_files[4],  &g_files[5],
    &g_files[6],  &g_files[7],  &g_files[8],  &g_files[9], &g_files[10], &g_files[11],
    &g_files[12], &g_files[13], &g_files[14], &g_files[15]};
static_assert(kMaxOpenFiles == 16, "one table entry per slot");

namespace {

OpenFileState* Lookup(DiskFile file) {
  if (file.slot < 0 || file.slot >= kMaxOpenFiles || !g_files[file.slot].used) return nullptr;
  return &g_files[file.slot];
}

DiskResult StoreBytes(OpenFileState& f, const std::uint8_t* data, std::size_t count,
                      std::int64_t offset) {
  return f.file->Write(data, count, offset);
}

std::int64_t LoadBytes(OpenFileState& f, std::uint8_t* data, std::size_t count,
                       std::int64_t offset) {
  return f.file->Read(data, count, offset);
}

// The buffered bytes onto the disk: the write's result, kept for the file's later writes and
// its close when it failed.
DiskResult Flush(OpenFileState& f) {
  if (f.dirty_hi > f.dirty_lo) {
    DiskResult r = StoreBytes(f, f.buffer.get() + f.dirty_lo, f.dirty_hi - f.dirty_lo,
                              f.buffer_start + static_cast<std::int64_t>(f.dirty_lo));
    f.dirty_lo = f.dirty_hi = 0;
    if (r != kDiskOk) {
      f.write_error = r;
      return r;
    }
  }
  return kDiskOk;
}

bool InBuffer(const OpenFileState& f, std::int64_t pos) {
  return f.buffer && pos >= f.buffer_start &&
         pos < f.buffer_start + static_cast<std::int64_t>(f.buffer_len);
}

// Buffers of closed files, for the next ones: a program that copies many small files would
// otherwise take and give back heap (and fresh pages) for each.
std::unique_ptr<std::uint8_t[]> g_spare_buffers[2];

void EnsureBuffer(OpenFileState& f) {
  if (f.buffer) return;
  for (auto& spare : g_spare_buffers)
    if (spare) {
      f.buffer = std::move(spare);
      return;
    }
  // Left unfilled: only the bytes below buffer_len are ever read.
  f.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
}

void KeepBuffer(OpenFileState& f) {
  for (auto& spare : g_spare_buffers)
    if (!spare) {
      spare = std::move(f.buffer);
      return;
    }
}

// Reads `count` bytes at the position; returns how many (fewer at the end), or -1.
std::int64_t ReadBytes(OpenFileState& f, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (InBuffer(f, f.position)) {
      auto offset = static_cast<std::size_t>(f.position - f.buffer_start);
      std::size_t n = f.buffer_len - offset;
      if (n > count - done) n = count - done;
      std::memcpy(out + done, f.buffer.get() + offset, n);
      done += n;
      f.position += static_cast<std::int64_t>(n);
      continue;
    }
    if (f.position >= f.size) break;
    if (Flush(f) != kDiskOk) return -1;
    if (count - done >= kBufferBytes) {
      // Large reads go straight to the caller's memory.
      std::int64_t n = LoadBytes(f, out + done, count - done, f.position);
      if (n < 0) return -1;
      done += static_cast<std::size_t>(n);
      f.position += n;
      break;
    }
    EnsureBuffer(f);
    std::int64_t n = LoadBytes(f, f.buffer.get(), kBufferBytes, f.position);
    if (n < 0) return -1;
    f.buffer_start = f.position;
    f.buffer_len = static_cast<std::size_t>(n);
    if (n == 0) break;
  }
  return static_cast<std::int64_t>(done);
}

// Writes `count` bytes at the position: the disk's result.
DiskResult WriteBytes(OpenFileState& f, const std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    std::int64_t buffer_end = f.buffer_start + static_cast<std::int64_t>(f.buffer_len);
    bool fits_buffer = f.buffer && f.position >= f.buffer_start && f.position <= buffer_end &&
                       f.position - f.buffer_start < static_cast<std::int64_t>(kBufferBytes);
    if (!fits_buffer) {
      if (DiskResult r = Flush(f); r != kDiskOk) return r;
      if (count - done >= kBufferBytes) {
        DiskResult r = StoreBytes(f, data + done, count - done, f.position);
        if (r != kDiskOk) return r;
        f.position += static_cast<std::int64_t>(count - done);
        f.buffer_len = 0;
        break;
      }
      EnsureBuffer(f);
      f.buffer_start = f.position;
      f.buffer_len = 0;
    }
    auto offset = static_cast<std::size_t>(f.position - f.buffer_start);
    std::size_t n = kBufferBytes - offset;
    if (n > count - done) n = count - done;
    std::memcpy(f.buffer.get() + offset, data + done, n);
    if (f.dirty_hi == f.dirty_lo) {
      f.dirty_lo = offset;
      f.dirty_hi = offset + n;
    } else {
      if (offset < f.dirty_lo) f.dirty_lo = offset;
      if (offset + n > f.dirty_hi) f.dirty_hi = offset + n;
    }
    if (offset + n > f.buffer_len) f.buffer_len = offset + n;
    done += n;
    f.position += static_cast<std::int64_t>(n);
  }
  if (f.position > f.size) f.size = f.position;
  return kDiskOk;
}

int FreeSlot() {
  for (int i = 0; i < kMaxOpenFiles; ++i)
    if (!g_files[i].used) return i;
  return -1;
}

DiskResult Open(std::string_view path, std::uint16_t record_size, OpenMode mode, DiskFile* file) {
  *file = DiskFile{};
  if (int fault = FaultAt(mode == OpenMode::kCreate ? FaultKind::kCreate : FaultKind::kOpen))
    return fault;
  if (record_size == 0) return kInvalidData;
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  Resolved where;
  DiskResult r = ResolvePath(path, &where);
  if (r != kDiskOk) return r;
  if (where.components.empty() || where.is_dir) return kAccessDenied;
  if (where.blocked) return kAccessDenied;
  if (where.bad_name) return mode == OpenMode::kCreate ? kPathNotFound : kFileNotFound;
  if (mode == OpenMode::kCreate) {
    FlushDriveFiles(where.drive);
    ForgetAllowance(where.drive);
  }
  std::unique_ptr<OpenedFile> opened;
  r = where.disk->Open(where, mode, &opened);
  if (r != kDiskOk) return r;
  OpenFileState& f = g_files[slot];
  f = OpenFileState{};
  if (mode == OpenMode::kCreate)
    f.note.created_note = NoteFileCreated(where.drive, where.components, where.exists);
  else if (mode == OpenMode::kReadWrite)
    f.note.path = DosPathBelowRoot(where.components);
  f.used = true;
  f.drive = where.drive;
  f.record_size = record_size;
  f.writable = mode != OpenMode::kReadOnly;
  f.size = opened->Size();
  f.file = std::move(opened);
  file->slot = slot;
  return kDiskOk;
}

}  // namespace

namespace disk_internal {

void FlushDriveFiles(int drive) {
  for (OpenFileState& f : g_files)
    if (f.used && f.drive == drive) Flush(f);
}

}  // namespace disk_internal

DiskResult OpenFile(std::string_view path, std::uint16_t record_size, DiskFile* file) {
  return Open(path, record_size, OpenMode::kReadWrite, file);
}

DiskResult OpenFileReadOnly(std::string_view path, std::uint16_t record_size, DiskFile* file) {
  return Open(path, record_size, OpenMode::kReadOnly, file);
}

DiskResult CreateFile(std::string_view path, std::uint16_t record_size, DiskFile* file) {
  return NoteCreate(PathDrive(path), Open(path, record_size, OpenMode::kCreate, file));
}

DiskResult files_detail::ReadRecordsCalled(DiskFile file, void* buffer, std::uint32_t count,
                                           std::uint32_t* got) {
  if (got != nullptr) *got = 0;
  OpenFileState* f = Lookup(file);
  if (f == nullptr) return kFileNotOpen;
  if (int fault = FaultAt(FaultKind::kRead)) return fault;
  std::size_t wanted = static_cast<std::size_t>(count) * f->record_size;
  std::int64_t start = f->position;
  // The common case of a record file: the records lie in the buffer.
  if (f->buffer && start >= f->buffer_start &&
      start + static_cast<std::int64_t>(wanted) <=
          f->buffer_start + static_cast<std::int64_t>(f->buffer_len)) {
    std::memcpy(buffer, f->buffer.get() + (start - f->buffer_start), wanted);
    f->position = start + static_cast<std::int64_t>(wanted);
    if (got != nullptr) *got = count;
    return kDiskOk;
  }
  std::int64_t n = ReadBytes(*f, static_cast<std::uint8_t*>(buffer), wanted);
  if (n < 0) return kReadFault;
  std::uint32_t records = static_cast<std::uint32_t>(n / f->record_size);
  // A part of a record is not read: the position stays at the record's start.
  f->position = start + static_cast<std::int64_t>(records) * f->record_size;
  if (got != nullptr) {
    *got = records;
    return kDiskOk;
  }
  return records == count ? kDiskOk : kReadFault;
}

namespace {

DiskResult WriteRecordsTo(OpenFileState* f, const void* buffer, std::uint32_t count,
                          std::uint32_t* written) {
  if (!f->writable) return kAccessDenied;
  if (f->write_error != kDiskOk) return f->write_error;
  if (int fault = FaultAt(FaultKind::kWrite)) return fault;
  std::int64_t bytes = static_cast<std::int64_t>(count) * f->record_size;
  // A drive made to fill up takes the whole records that fit before it is full.
  std::int64_t room = FaultWriteRoom(f->drive, bytes);
  if (room < bytes) bytes = room / f->record_size * f->record_size;
  std::int64_t end = f->position + bytes;
  std::int64_t fit_end = end;
  if (end > f->size && DriveLimited(f->drive)) {
    // What growing costs on this drive, and what the drive has left.
    std::int64_t have = AllocatedBytes(f->drive, f->size);
    std::int64_t wanted = AllocatedBytes(f->drive, end) - have;
    std::int64_t got = TakeAllowance(f->drive, wanted);
    if (got < wanted) {
      std::int64_t room_end = have + got;
      // Only whole records are written.
      std::int64_t fit_records =
          room_end <= f->position ? 0 : (room_end - f->position) / f->record_size;
      fit_end = f->position + fit_records * f->record_size;
      std::int64_t used = fit_end > f->size ? AllocatedBytes(f->drive, fit_end) - have : 0;
      ReturnAllowance(f->drive, got - used);
    }
  }
  std::size_t fit_bytes = static_cast<std::size_t>(fit_end - f->position);
  if (fit_bytes > 0) {
    DiskResult r = WriteBytes(*f, static_cast<const std::uint8_t*>(buffer), fit_bytes);
    if (r != kDiskOk) {
      f->write_error = r;
      return r;
    }
  }
  NoteBytesWritten(f->drive, static_cast<std::int64_t>(fit_bytes));
  std::uint32_t records = static_cast<std::uint32_t>(fit_bytes / f->record_size);
  if (written != nullptr) *written = records;
  return records == count ? kDiskOk : kWriteFault;
}

DiskResult CopyBytesTo(OpenFileState* in, OpenFileState* out, DiskFile from, DiskFile to,
                       void* buffer, std::uint32_t buffer_bytes, std::int64_t count,
                       std::int64_t* moved) {
  if (in->record_size != 1 || out->record_size != 1 || buffer_bytes == 0) return kInvalidData;
  if (!out->writable) return kAccessDenied;
  if (out->write_error != kDiskOk) return out->write_error;
  // A drive that counts its bytes takes the copy through the record services, which keep the
  // count; elsewhere the host copies in the kernel, without passing the bytes through here.
  // Under fault injection every read and write is a point, so the record services copy; so do
  // files on disk images, which have no host file to copy between.
  if (!DriveLimited(out->drive) && !FaultsEnabled() && in->file->KernelCopyFd() >= 0 &&
      out->file->KernelCopyFd() >= 0) {
    if (Flush(*in) != kDiskOk) return in->write_error;
    if (Flush(*out) != kDiskOk) return out->write_error;
    out->buffer_len = 0;  // what the buffer held may be overwritten now
    while (*moved < count) {
      loff_t in_pos = in->position;
      loff_t out_pos = out->position;
      ssize_t n = copy_file_range(in->file->KernelCopyFd(), &in_pos, out->file->KernelCopyFd(),
                                  &out_pos, static_cast<std::size_t>(count - *moved), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && *moved == 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
        break;  // not between these files: copy through the buffer below
      if (n < 0) {
        out->write_error = HostDiskFull(errno) ? kWriteFault : kDeviceFault;
        return out->write_error;
      }
      if (n == 0) return kDiskOk;  // the source ended early
      in->position += n;
      out->position += n;
      if (out->position > out->size) out->size = out->position;
      *moved += n;
    }
    if (*moved == count) return kDiskOk;
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (*moved < count) {
    std::int64_t left = count - *moved;
    auto chunk = static_cast<std::uint32_t>(left < buffer_bytes ? left : buffer_bytes);
    std::uint32_t got = 0;
    if (ReadRecords(from, bytes, chunk, &got) != kDiskOk) return kReadFault;
    if (got == 0) return kDiskOk;
    std::uint32_t written = 0;
    DiskResult r = WriteRecords(to, bytes, got, &written);
    *moved += written;
    if (r != kDiskOk) return r;
  }
  return kDiskOk;
}

}  // namespace

DiskResult WriteRecords(DiskFile file, const void* buffer, std::uint32_t count,
                        std::uint32_t* written) {
  if (written != nullptr) *written = 0;
  OpenFileState* f = Lookup(file);
  if (f == nullptr) return kFileNotOpen;
  std::int64_t before = f->position;
  DiskResult r = WriteRecordsTo(f, buffer, count, written);
  return NoteFileWrite(f->drive, &f->note, f->position != before, r);
}

DiskResult CopyBytes(DiskFile from, DiskFile to, void* buffer, std::uint32_t buffer_bytes,
                     std::int64_t count, std::int64_t* moved) {
  *moved = 0;
  OpenFileState* in = Lookup(from);
  OpenFileState* out = Lookup(to);
  if (in == nullptr || out == nullptr) return kFileNotOpen;
  DiskResult r = CopyBytesTo(in, out, from, to, buffer, buffer_bytes, count, moved);
  return NoteFileWrite(out->drive, &out->note, *moved > 0, r);
}

DiskResult files_detail::AtEndOfFileCalled(DiskFile file, bool* at_end) {
  OpenFileState* f = Lookup(file);
  if (f == nullptr) return kFileNotOpen;
  *at_end = f->position + f->record_size > f->size;
  return kDiskOk;
}

DiskResult FileSize(DiskFile file, std::int32_t* records) {
  OpenFileState* f = Lookup(file);
  if (f == nullptr) return kFileNotOpen;
  std::int64_t n = f->size / f->record_size;
  *records = static_cast<std::int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
  return kDiskOk;
}

DiskResult FilePos(DiskFile file, std::int32_t* record) {
  OpenFileState* f = Lookup(file);
  if (f == nullptr) return kFileNotOpen;
  std::int64_t n = f->position / f->record_size;
  *record = static_cast<std::int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
  return kDiskOk;
}

DiskResult Seek(DiskFile file, std::int32_t record) {
  OpenFileState* f = Lookup(file);
  if (f == nullptr) return kFileNotOpen;
  if (int fault = FaultAt(FaultKind::kSeek)) return fault;
  std::int64_t pos = static_cast<std::int64_t>(record) * f->record_size;
  if (record < 0 || pos > f->size) return kSeekFault;
  f->position = pos;
  return kDiskOk;
}

DiskResult GetFileTime(DiskFile file, std::uint32_t* packed) {
  OpenFileState* f = Lookup(file);
  if (f == nullptr) return kFileNotOpen;
  if (f->time_pending) {
    *packed = f->pending_time;
    return kDiskOk;
  }
  // Buffered writes change the time once they reach the disk: let them, then read it.
  Flush(*f);
  return f->file->Date(packed);
}

DiskResult SetFileTime(DiskFile file, std::uint32_t packed) {
  OpenFileState* f = Lookup(file);
  if (f == nullptr) return kFileNotOpen;
  std::int64_t seconds = 0;
  if (!UnpackDosTime(packed, &seconds)) return kInvalidData;
  f->time_pending = true;
  f->pending_time = packed;
  f->pending_seconds = seconds;
  return kDiskOk;
}

namespace {

// Writes out, closes and frees the slot; the result of the buffered writes.
DiskResult Finish(OpenFileState* f) {
  DiskResult result = kDiskOk;
  if (f->writable) {
    // A close is where a host reports a write it took late: the buffered bytes go nowhere.
    result = FaultAt(FaultKind::kClose);
    if (result != kDiskOk) f->dirty_lo = f->dirty_hi = 0;
  }
  if (DiskResult flushed = Flush(*f); result == kDiskOk) result = flushed;
  if (result == kDiskOk) result = f->write_error;
  DiskResult finished = f->file->Finish(f->time_pending, f->pending_time, f->pending_seconds);
  if (finished != kDiskOk && result == kDiskOk) result = finished;
  ForgetAllowance(f->drive);
  KeepBuffer(*f);
  *f = OpenFileState{};
  return result;
}

}  // namespace

DiskResult CloseFile(DiskFile* file) {
  OpenFileState* f = Lookup(*file);
  file->slot = -1;
  if (f == nullptr) return kFileNotOpen;
  int drive = f->drive;
  FileWriteNote note = std::move(f->note);
  return NoteFileClosed(drive, &note, Finish(f));
}

std::uint32_t PackDosTime(std::int64_t unix_seconds) {
  auto t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return (1u << 16) | (1u << 21);
  int year = tm.tm_year + 1900;
  if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (year > 2107) {
    return (static_cast<std::uint32_t>((127 << 9) | (12 << 5) | 31) << 16) |
           static_cast<std::uint32_t>((23 << 11) | (59 << 5) | 29);
  }
  auto date =
      static_cast<std::uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  auto time = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return (date << 16) | time;
}

bool UnpackDosTime(std::uint32_t packed, std::int64_t* unix_seconds) {
  std::uint32_t date = packed >> 16;
  std::uint32_t time = packed & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return false;
  // The files of an archive mostly share their date: the last answer is kept, since every
  // mktime looks at the zone file again.
  static std::uint32_t last_packed = 0;
  static std::int64_t last_seconds = 0;
  if (packed == last_packed && last_packed != 0) {
    *unix_seconds = last_seconds;
    return true;
  }
  tm.tm_isdst = -1;  // whether daylight saving applies is the zone's business
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) && tm.tm_year != 69) return false;
  *unix_seconds = static_cast<std::int64_t>(t);
  last_packed = packed;
  last_seconds = *unix_seconds;
  return true;
}

}  // namespace pc
