// The runner's drive options: hard disks on host directories, free=N budgets, floppy drives
// with lists of directory and image disks, blank images made on request, the default drives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/fat_volume.h"
#include "platform/dos/image_drive.h"
#include "platform/machine/machine.h"

namespace pc {
namespace {

using namespace disk_internal;

// The images this machine owns, each locked for the whole run (exclusively, or shared when it
// is write-protected). The lock belongs to the open file, and the programs inherit its
// descriptor, so it lasts until the last of them ends, whatever ends the runner.
struct OwnedImage {
  std::string canonical;
  int fd = -1;
};
std::vector<OwnedImage> g_owned;

void ReleaseImages() {
  for (const OwnedImage& image : g_owned) close(image.fd);
  g_owned.clear();
}

bool OwnImage(const std::string& item, const std::string& canonical, std::string* error) {
  for (const OwnedImage& image : g_owned)
    if (image.canonical == canonical) return true;  // one image in two drives
  struct stat st {};
  bool writable = stat(canonical.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
  int fd = writable ? open(canonical.c_str(), O_RDWR) : -1;
  if (fd < 0) {
    writable = false;
    fd = open(canonical.c_str(), O_RDONLY);
  }
  if (fd < 0) {
    *error = item + ": " + std::strerror(errno);
    return false;
  }
  struct flock lock {};
  lock.l_type = writable ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int why = errno;
    close(fd);
    *error = item + (why == EAGAIN || why == EACCES
                         ? std::string(": in use by another machine")
                         : ": cannot lock it: " + std::string(std::strerror(why)));
    return false;
  }
  g_owned.push_back({canonical, fd});
  return true;
}

// What a file that is neither a directory nor an image file is, for refusals.
std::string FileKind(const struct stat& st) {
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "a directory";
  return "a regular file";
}

// A name that is a symbolic link whose target does not exist: the link's text.
bool DanglingLink(const std::string& path, std::string* target) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char text[PATH_MAX];
  ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
  *target = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string("?");
  return true;
}

// How a missing image is made blank, after its name: a floppy's format or a hard disk's size.
constexpr std::string_view kBlankFloppy = ":360K, or another :FORMAT";
constexpr std::string_view kBlankHardDisk = ":20M, or another :SIZE";

std::string NoSuchDisk(const std::string& item, std::string_view blank);

bool CanonicalDirectory(const std::string& path, std::string* canonical, std::string* error,
                        std::string_view blank = kBlankFloppy) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &st) != 0) {
    int why_not = errno;
    *error = why_not == ENOENT ? NoSuchDisk(path, blank)
                               : "no directory '" + path + "': " + std::strerror(why_not);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "'" + path + "' is not a directory" +
             (S_ISREG(st.st_mode) ? "" : " (it is " + FileKind(st) + ")");
    return false;
  }
  if (std::strlen(resolved) >= static_cast<std::size_t>(kHostPathMax)) {
    *error = "the directory name '" + path + "' is too long";
    return false;
  }
  *canonical = resolved;
  return true;
}

void CopyText(char* dest, std::size_t capacity, const std::string& text) {
  std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

bool LooksLikeFormat(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char last = text.back();
  return last == 'K' || last == 'k' || last == 'M' || last == 'm';
}

// A disk list without a format: image files (or '-'), e.g. "a.img,b.img".
bool LooksLikeImageList(const std::string& body) {
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = body.find(',', start);
    std::string item =
        body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    struct stat st {};
    if (item != "-" && stat(item.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// Names that a missing disk of a list with a format is made under, as a blank image.
bool ImageFileName(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string ext = UpperCase(std::string_view(name).substr(dot));
  return ext == ".IMG" || ext == ".IMA" || ext == ".DSK" || ext == ".VFD" || ext == ".FLP";
}

// A disk named on the command line that is not there; only an image name can be made blank.
std::string NoSuchDisk(const std::string& item, std::string_view blank) {
  std::string text = item + ": no such disk image or directory";
  if (ImageFileName(item)) text += " (" + item + std::string(blank) + ", makes a blank one)";
  return text;
}

// The image file `item`, made blank by `make(why)` when it is missing and `may_make`: false with
// the reason when it is not there (`missing`), not a file, or cannot be made.
template <typename Make>
bool ImageFileThere(const std::string& item, bool may_make, std::string_view blank,
                    const std::string& refusal, std::string* error, Make make) {
  struct stat st {};
  std::string target;
  std::string why;
  if (stat(item.c_str(), &st) != 0) {
    int why_not = errno;
    if (why_not == ENOENT && DanglingLink(item, &target)) {
      *error = "no disk image '" + item + "': it is a symbolic link to '" + target +
               "', which does not exist";
      return false;
    }
    if (why_not != ENOENT) {
      *error = "no disk image or directory '" + item + "': " + std::strerror(why_not);
      return false;
    }
    if (!may_make) {
      *error = NoSuchDisk(item, blank);
      return false;
    }
    // Another machine may make the same blank at the same moment: then it is taken as made.
    if (!make(&why) && stat(item.c_str(), &st) != 0) {
      *error = "cannot make the disk image '" + item + "': " + why;
      return false;
    }
  } else if (!S_ISREG(st.st_mode)) {
    *error = refusal + "it is " + FileKind(st) + ", not an image file)";
    return false;
  }
  return true;
}

// One image disk of a floppy list: checked (or made blank, when `create` gives the format) and
// its format matched against the drive's.
bool TakeImage(const std::string& item, bool create, FloppyFormat* format, bool* format_known,
               std::string* canonical, std::string* error) {
  const std::string refusal = item + ": not a 360K, 720K, 1.2M or 1.44M FAT12 disk image (";
  std::string why;
  if (!ImageFileThere(item, create && ImageFileName(item), kBlankFloppy, refusal, error,
                      [&](std::string* failure) {
                        return image_drive::CreateBlankImage(item, *format, failure);
                      }))
    return false;
  FloppyFormat found{};
  if (!image_drive::CheckImage(item, &found, &why)) {
    *error = refusal + why + ")";
    return false;
  }
  if (*format_known && found != *format) {
    *error = item + ": a " + std::string(fat::FormatOf(found).name) + " image in a " +
             fat::FormatOf(*format).name + " drive";
    return false;
  }
  *format = found;
  *format_known = true;
  char resolved[PATH_MAX];
  if (realpath(item.c_str(), resolved) == nullptr ||
      std::strlen(resolved) >= static_cast<std::size_t>(kHostPathMax)) {
    *error = "the disk image name '" + item + "' is too long";
    return false;
  }
  *canonical = resolved;
  return OwnImage(item, *canonical, error);
}

// "20M": a hard-disk size from 10M to 2000M (other sizes are no hard disk's).
bool HardDiskSize(std::string_view text, std::uint64_t* bytes) {
  if (text.size() < 2 || (text.back() != 'M' && text.back() != 'm')) return false;
  std::uint64_t mib = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size() - 1, mib);
  if (ec != std::errc() || end != text.data() + text.size() - 1) return false;
  if (mib < 10 || mib > 2000) return false;
  *bytes = mib << 20;
  return true;
}

// L=FILE or L=FILE:SIZE: a hard-disk image, made a blank partitioned FAT16 disk of `make_bytes`
// when it is missing and a size is given.
bool ParseHardDiskImage(const std::string& file, std::uint64_t make_bytes, DriveEntry* e,
                        std::string* error) {
  const std::string refusal = file + ": not a FAT12 or FAT16 hard-disk image (";
  std::string why;
  if (!ImageFileThere(file, make_bytes != 0, kBlankHardDisk, refusal, error,
                      [&](std::string* failure) {
                        return image_drive::CreateBlankHardDisk(file, make_bytes, failure);
                      }))
    return false;
  if (!image_drive::CheckHardDisk(file, &why)) {
    *error = refusal + why + ")";
    return false;
  }
  char resolved[PATH_MAX];
  if (realpath(file.c_str(), resolved) == nullptr ||
      std::strlen(resolved) >= static_cast<std::size_t>(kHostPathMax)) {
    *error = "the disk image name '" + file + "' is too long";
    return false;
  }
  if (!OwnImage(file, resolved, error)) return false;
  e->kind = DriveKind::kHardDisk;
  e->root_image = 1;
  CopyText(e->root, sizeof e->root, resolved);
  return true;
}

// L=DIR:free=N: a directory that reports N free bytes at the start.
bool ParseBudgetDrive(const std::string& option, const std::string& dir, const std::string& digits,
                      DriveEntry* e, std::string* error) {
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 0) {
    *error = "bad free byte count in '" + option + "'";
    return false;
  }
  std::string canonical;
  if (!CanonicalDirectory(dir, &canonical, error)) return false;
  e->kind = DriveKind::kHardDisk;
  e->has_budget = 1;
  e->budget_bytes = n + TreeBytes(canonical);
  CopyText(e->root, sizeof e->root, canonical);
  return true;
}

// One disk of a floppy drive's list, number `index`: a directory, an image file, or "-".
bool ParseDisk(const std::string& option, const std::string& item, int index, bool has_format,
               FloppyFormat* format, bool* format_known, DriveEntry* e, std::string* error) {
  if (item.empty()) {
    *error = "an empty disk name in '" + option + "' (use - for an empty slot)";
    return false;
  }
  if (item == "-") return true;
  std::string canonical;
  struct stat st {};
  if (stat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!*format_known) {
      *error = "the directory disk '" + item + "' in '" + option +
               "' needs a disk format (L=DISKS:FORMAT)";
      return false;
    }
    if (!CanonicalDirectory(item, &canonical, error)) return false;
  } else {
    if (!TakeImage(item, has_format, format, format_known, &canonical, error)) return false;
    e->disk_image[index] = 1;
  }
  CopyText(e->disks[index], sizeof e->disks[index], canonical);
  return true;
}

// L=DISKS:FORMAT, or L=IMAGES with the format read from the images.
bool ParseFloppyDrive(const std::string& option, const std::string& list,
                      const std::string& format_text, DriveEntry* e, std::string* error) {
  bool has_format = !format_text.empty();
  FloppyFormat format{};
  if (has_format) {
    const fat::DiskFormat* named = fat::FindFormat(format_text);
    if (named == nullptr) {
      std::string names;
      for (const fat::DiskFormat& f : fat::kDiskFormats)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
      *error = "unknown disk format '" + format_text + "' in '" + option + "' (" + names + ")";
      return false;
    }
    format = named->id;
  }
  e->kind = DriveKind::kFloppy;
  bool format_known = has_format;
  std::size_t start = 0;
  int count = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    if (count == kMaxDisksPerDrive) {
      *error = "more than " + std::to_string(kMaxDisksPerDrive) + " disks in '" + option + "'";
      return false;
    }
    std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!ParseDisk(option, item, count, has_format, &format, &format_known, e, error)) return false;
    ++count;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!format_known) {
    *error = "no disk in '" + option + "' tells its format (L=DISKS:FORMAT)";
    return false;
  }
  e->format = format;
  e->disk_count = static_cast<std::uint8_t>(count);
  e->current_disk = 1;
  return true;
}

bool ParseDriveOption(const std::string& option, DriveEntry* e, int* drive, std::string* error) {
  if (option.size() < 3 || option[1] != '=') {
    *error = "bad drive option '" + option + "' (expected L=DIR, L=DIR:free=N or L=DISKS:FORMAT)";
    return false;
  }
  char letter = option[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') {
    *error = "bad drive letter in '" + option + "' (A-Z)";
    return false;
  }
  *drive = letter - 'A';
  std::string body = option.substr(2);
  std::size_t colon = body.rfind(':');
  std::string suffix = colon == std::string::npos ? "" : body.substr(colon + 1);
  if (suffix.rfind("free=", 0) == 0)
    return ParseBudgetDrive(option, body.substr(0, colon), suffix.substr(5), e, error);
  std::uint64_t disk_bytes = 0;
  if (colon != std::string::npos && HardDiskSize(suffix, &disk_bytes))
    return ParseHardDiskImage(body.substr(0, colon), disk_bytes, e, error);
  bool has_format = colon != std::string::npos && LooksLikeFormat(suffix);
  if (has_format) return ParseFloppyDrive(option, body.substr(0, colon), suffix, e, error);
  struct stat st {};
  bool is_dir = stat(body.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // One file in a drive from C: on that is no floppy image is a hard-disk image.
  FloppyFormat floppy{};
  std::string why;
  if (*drive >= 2 && !is_dir && body.find(',') == std::string::npos && S_ISREG(st.st_mode) &&
      !image_drive::CheckImage(body, &floppy, &why))
    return ParseHardDiskImage(body, 0, e, error);
  if (!is_dir && LooksLikeImageList(body)) return ParseFloppyDrive(option, body, "", e, error);
  std::string canonical;
  if (!CanonicalDirectory(body, &canonical, error, *drive >= 2 ? kBlankHardDisk : kBlankFloppy))
    return false;
  e->kind = DriveKind::kHardDisk;
  CopyText(e->root, sizeof e->root, canonical);
  return true;
}

bool MakeDirectories(const std::string& path) {
  std::string partial;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      partial = path.substr(0, i);
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool ConfigureDefaultDrives(DiskSharedState* disks, std::string* error) {
  std::string c_dir = DefaultHardDiskDirectory();
  if (c_dir.empty()) {
    *error = "no drive options, and neither XDG_DATA_HOME nor HOME names a directory for C:";
    return false;
  }
  if (!MakeDirectories(c_dir)) {
    *error = "cannot make '" + c_dir + "': " + std::strerror(errno);
    return false;
  }
  std::string canonical;
  if (!CanonicalDirectory(c_dir, &canonical, error)) return false;
  DriveEntry& c = disks->drives['C' - 'A'];
  disks->drives_set |= 1u << ('C' - 'A') | 1u << ('Z' - 'A');
  c.kind = DriveKind::kHardDisk;
  CopyText(c.root, sizeof c.root, canonical);
  DriveEntry& z = disks->drives['Z' - 'A'];
  z.kind = DriveKind::kHardDisk;
  CopyText(z.root, sizeof z.root, "/");
  disks->current_drive = 'Z' - 'A';
  // The host's current directory, as a current directory on Z:.
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    std::string dos;
    for (const char* p = cwd + 1; *p != '\0'; ++p) dos += *p == '/' ? '\\' : *p;
    if (dos.size() < static_cast<std::size_t>(kDosDirMax)) CopyText(z.cwd, sizeof z.cwd, dos);
  }
  return true;
}

// --cd: the machine's current drive and directory at start.
bool StartInDirectory(DiskSharedState* disks, const std::string& cd, std::string* error) {
  DiskResult r = ChangeDir(cd);
  // A floppy drive may start empty: its root can still be the current directory.
  bool empty_root = r == kDriveNotReady && cd.size() <= 3 && cd.size() >= 2 && cd[1] == ':';
  if (r == kDriveNotReady && empty_root) {
    disks->current_drive = static_cast<std::uint8_t>(PathDrive(cd));
    r = kDiskOk;
  }
  if (r != kDiskOk) {
    *error = "cannot make '" + cd + "' the current directory (" +
             (r == kInvalidDrive    ? "no such drive"
              : r == kDriveNotReady ? "no disk in the drive"
                                    : "no such directory") +
             ")";
    disks->configured = 0;
    return false;
  }
  return true;
}

}  // namespace

std::string disk_internal::DefaultHardDiskDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kalorix/c";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/kalorix/c";
  return {};
}

bool ConfigureDrives(const std::vector<std::string>& drive_options, const std::string& cd,
                     std::string* error) {
  MachineState* m = Machine();
  if (m == nullptr) {
    *error = "no machine for the drives";
    return false;
  }
  DiskSharedState* disks = &m->disk;
  // Only the drives given a kind before are cleared: a new machine's table, most of its shared
  // memory, stays untouched.
  disks->configured = 0;
  disks->current_drive = 0;
  disks->change_count = 0;
  for (int d = 0; d < kDriveLetters; ++d)
    if ((disks->drives_set >> d & 1) != 0) disks->drives[d] = DriveEntry{};
  disks->drives_set = 0;
  // image_writes goes on counting: what a program still keeps of an image is never taken for
  // the state of the new table's.
  ForgetDisks();
  ReleaseImages();
  int first = -1;
  for (const std::string& option : drive_options) {
    DriveEntry entry{};
    int drive = -1;
    if (!ParseDriveOption(option, &entry, &drive, error)) return false;
    if (disks->drives[drive].kind != DriveKind::kNone) {
      *error = std::string("drive ") + static_cast<char>('A' + drive) + ": is given twice";
      return false;
    }
    disks->drives[drive] = entry;
    disks->drives_set |= 1u << drive;
    if (first < 0) first = drive;
  }
  if (drive_options.empty()) {
    if (!ConfigureDefaultDrives(disks, error)) return false;
  } else {
    disks->current_drive = static_cast<std::uint8_t>(first);
  }
  disks->configured = 1;
  // A PC with a floppy drive B: has an A: too, whatever stands for A: here.
  int floppies = 0;
  for (int d = 0; d < 2; ++d)
    if (disks->drives[d].kind == DriveKind::kFloppy) floppies = d + 1;
  SetFloppyCount(*m, floppies);
  ForgetAllowances();
  return cd.empty() || StartInDirectory(disks, cd, error);
}

}  // namespace pc
