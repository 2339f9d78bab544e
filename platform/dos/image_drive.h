// The disk-image backend of the drives: the disk services on a FAT12 floppy image. Every call
// opens the image and reads its FAT and directories afresh, so all programs of a machine see
// one state; only an open file keeps its own chain. Writes go data first, then the FAT (both
// copies in one write), then the directory entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/fat12_image.h"

namespace pc::image_drive {

// Whether `path` is a floppy image the drives take; its format, or the reason it is not one.
bool CheckImage(const std::string& path, FloppyFormat* format, std::string* why);
// Makes a blank formatted image at `path`, which must not exist.
bool CreateBlankImage(const std::string& path, FloppyFormat format, std::string* why);

// Finds `names` (DOS names, '.' and '..' taken out) on the image `out->root`: fills the
// components (names as on the disk), exists and is_dir, with `out->image` set.
DiskResult Resolve(const std::vector<std::string>& names, disk_internal::Resolved* out);

// One entry of a directory listing, for the directory search.
struct Listed {
  std::string name;
  std::uint8_t attr = 0;
  std::uint32_t time = 0;
  std::int64_t size = 0;
};
// The entries of directory `dir` ('\'-separated names from the root, "" for the root): no long
// names, deleted entries or "." and "..".
DiskResult ListDir(const std::string& image, const std::string& dir, std::vector<Listed>* out);

DiskResult MakeDir(const disk_internal::Resolved& where);
DiskResult Erase(const disk_internal::Resolved& where);
DiskResult Rename(const disk_internal::Resolved& from, const disk_internal::Resolved& to);
DiskResult Measure(const std::string& image, disk_internal::SpaceReport* report);

// An open file on an image: its own descriptor, its directory entry and its cluster chain.
class ImageFile {
 public:
  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile();

  std::int64_t Size() const { return entry_.size; }
  // Reads up to `count` bytes at `offset`: how many (fewer at the end), or -1 on a disk error.
  std::int64_t Read(std::uint8_t* out, std::size_t count, std::int64_t offset);
  // Writes `count` bytes at `offset` (at most the size): false on a full or protected disk.
  bool Write(const std::uint8_t* data, std::size_t count, std::int64_t offset);
  std::uint32_t Time() const { return entry_.Packed(); }
  // Ends the file: the date set on it, or now when it was written. False on a write error.
  bool Finish(bool set_time, std::uint32_t packed);

 private:
  friend DiskResult OpenImageFile(const disk_internal::Resolved&, bool, bool,
                                  std::unique_ptr<ImageFile>*);
  int fd_ = -1;
  bool writable_ = false;
  bool written_ = false;
  fat12::Layout layout_;
  std::uint32_t entry_offset_ = 0;
  fat12::DirEntry entry_;
  std::vector<std::uint32_t> chain_;
};

// Opens (create: makes or empties) a file. `create` implies writing; `write` asks for it.
DiskResult OpenImageFile(const disk_internal::Resolved& where, bool create, bool write,
                         std::unique_ptr<ImageFile>* file);

// The whole file as an anonymous host file (without close-on-exec), for starting it.
DiskResult CopyToMemory(const disk_internal::Resolved& where, int* fd);

}  // namespace pc::image_drive
