// Disk image files for the drive options: the check that a file is an image the drives take,
// and the making of a blank one (see image_drive.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/dos/blank_file.h"
#include "platform/dos/fat_disk.h"
#include "platform/dos/host_io.h"
#include "platform/dos/image_drive.h"

namespace pc::image_drive {
namespace {

// The FAT volume of an image file: the file itself, or its partition.
fat::LayoutResult DecodeImage(int fd, std::uint64_t file_bytes) {
  return fat::DecodeDisk(
      [&](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        std::uint64_t have = offset < file_bytes ? file_bytes - offset : 0;
        std::size_t n = have < out.size() ? static_cast<std::size_t>(have) : out.size();
        return PreadFully(fd, out.data(), n, offset) ? n : 0;
      },
      file_bytes);
}

}  // namespace

bool CheckImage(const std::string& path, FloppyFormat* format, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::uint8_t boot[fat::kSectorBytes] = {};
  bool ok = false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
  } else {
    std::size_t have = static_cast<std::uint64_t>(st.st_size) < sizeof boot
                           ? static_cast<std::size_t>(st.st_size)
                           : sizeof boot;
    if (!PreadFully(fd, boot, have, 0)) {
      *why = have < sizeof boot ? "too short for a boot sector" : std::strerror(errno);
    } else {
      fat::LayoutResult decoded = fat::DecodeFloppy(std::span<const std::uint8_t>(boot, have),
                                                    static_cast<std::uint64_t>(st.st_size));
      ok = decoded.layout.has_value();
      if (ok)
        *format = *decoded.layout->floppy;
      else
        *why = decoded.why;
    }
  }
  close(fd);
  return ok;
}

bool CheckHardDisk(const std::string& path, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  fat::LayoutResult decoded;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    decoded.why = "not a regular file";
  else
    decoded = DecodeImage(fd, static_cast<std::uint64_t>(st.st_size));
  close(fd);
  if (!decoded.layout) *why = decoded.why;
  return decoded.layout.has_value();
}

namespace {

// Writes `head` and zeros to `file_bytes` in a file with no name yet, then gives it its name,
// which must still be free: a cut leaves no part of an image under the name, and of two
// machines making one blank exactly one does.
int WriteWhole(const std::string& path, const std::vector<std::uint8_t>& head,
               std::uint64_t file_bytes, std::string* why) {
  blank_file::RemoveLeftovers(path);
  std::string temporary;
  int fd = blank_file::OpenUnnamed(path, &temporary, why);
  if (fd < 0) return -1;
  if (!PwriteFully(fd, head.data(), head.size(), 0) ||
      ftruncate(fd, static_cast<off_t>(file_bytes)) != 0) {
    *why = std::strerror(errno);
    if (!temporary.empty()) unlink(temporary.c_str());
    close(fd);
    return -1;
  }
  return blank_file::NameWhenWhole(fd, temporary, path, why);
}

}  // namespace

int CreateBlankImage(const std::string& path, FloppyFormat format, std::string* why) {
  std::vector<std::uint8_t> image = fat::FormatFloppy(format, blank_file::NewVolumeSerial());
  return WriteWhole(path, image, image.size(), why);
}

int CreateBlankHardDisk(const std::string& path, std::uint64_t bytes, std::string* why) {
  std::optional<fat::BlankDisk> disk = fat::FormatHardDisk(bytes, blank_file::NewVolumeSerial());
  if (!disk) {
    *why = "no hard-disk size from 10M to 2000M";
    return -1;
  }
  return WriteWhole(path, disk->head, disk->file_bytes, why);
}

}  // namespace pc::image_drive
