// The runner's drive options: hard disks on host directories, free=N budgets, floppy drives
// with lists of directory and image disks, blank images made on request, the default drives.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/fat_volume.h"
#include "platform/dos/image_drive.h"
#include "platform/machine/file_kind.h"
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
  struct stat held {};  // the file when it was locked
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
  if (!disk_internal::LockImageFile(fd, writable)) {
    int why = errno;
    close(fd);
    *error = item + (why == EAGAIN || why == EACCES
                         ? std::string(": in use by another machine")
                         : ": cannot lock it: " + std::string(std::strerror(why)));
    return false;
  }
  OwnedImage owned{canonical, fd};
  fstat(fd, &owned.held);
  g_owned.push_back(owned);
  return true;
}

std::string FileKind(const struct stat& st) { return FileKindName(st.st_mode); }

// One pass over the drive options. The check pass makes, locks and mounts nothing and collects
// the image files named, so that every option is checked before anything is made; the mount
// pass makes the blanks (remembered, to be removed when a later option fails) and locks.
struct DrivePass {
  bool check_only = false;
  int drive = -1;  // the drive of the option being read
  std::vector<DriveImageFile> images;
  std::vector<std::string> made;
};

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
  if (access(resolved, R_OK | X_OK) != 0) {
    *error = "cannot read the directory '" + path + "': " + std::strerror(errno);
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

// The host path of an image file, whole, for the drive table.
bool ImagePath(const std::string& item, std::string* canonical, std::string* error) {
  char resolved[PATH_MAX];
  if (realpath(item.c_str(), resolved) == nullptr ||
      std::strlen(resolved) >= static_cast<std::size_t>(kHostPathMax)) {
    *error = "the disk image name '" + item + "' is too long";
    return false;
  }
  *canonical = resolved;
  return true;
}

// A blank this machine just made: owned through the descriptor it was made with, locked since
// before the blank had its name, so that no other machine starting at the same moment takes it.
bool AdoptBlank(const std::string& item, int fd, std::string* error) {
  std::string canonical;
  if (!ImagePath(item, &canonical, error)) {
    close(fd);
    return false;
  }
  OwnedImage owned{canonical, fd};
  fstat(fd, &owned.held);
  g_owned.push_back(owned);
  return true;
}

// How an image file named on the command line stands: there (and readable), missing but to be
// made blank by the mount pass, or refused with the reason.
enum class ImageThere { kThere, kToBeMade, kRefused };

// The image file `item`, made blank by `make(why)` when it is missing and `may_make` (in the
// mount pass; the check pass only notes it).
template <typename Make>
ImageThere ImageFileThere(DrivePass* pass, const std::string& item, bool may_make,
                          std::string_view blank, const std::string& refusal, std::string* error,
                          Make make) {
  struct stat st {};
  std::string target;
  std::string why;
  const char letter = static_cast<char>('A' + pass->drive);
  if (stat(item.c_str(), &st) != 0) {
    int why_not = errno;
    if (why_not == ENOENT && DanglingLink(item, &target)) {
      *error = "no disk image '" + item + "': it is a symbolic link to '" + target +
               "', which does not exist";
      return ImageThere::kRefused;
    }
    if (why_not != ENOENT) {
      *error = "no disk image or directory '" + item + "': " + std::strerror(why_not);
      return ImageThere::kRefused;
    }
    if (!may_make) {
      *error = NoSuchDisk(item, blank);
      return ImageThere::kRefused;
    }
    if (pass->check_only) {
      pass->images.push_back({letter, item, true});
      return ImageThere::kToBeMade;
    }
    // Another machine may make the same blank at the same moment: it is that machine's.
    int made = make(&why);
    if (made >= 0) {
      pass->made.push_back(item);
      if (!AdoptBlank(item, made, error)) return ImageThere::kRefused;
    } else {
      *error = stat(item.c_str(), &st) == 0 ? item + ": in use by another machine"
                                            : "cannot make the disk image '" + item + "': " + why;
      return ImageThere::kRefused;
    }
  } else if (!S_ISREG(st.st_mode)) {
    *error = refusal + "it is " + FileKind(st) + ", not an image file)";
    return ImageThere::kRefused;
  } else if (access(item.c_str(), R_OK) != 0) {
    *error = "cannot read the disk image '" + item + "': " + std::strerror(errno);
    return ImageThere::kRefused;
  }
  if (pass->check_only) pass->images.push_back({letter, item, false});
  return ImageThere::kThere;
}

// One image disk of a floppy list: checked (or made blank, when `create` gives the format) and
// its format matched against the drive's.
bool TakeImage(DrivePass* pass, const std::string& item, bool create, FloppyFormat* format,
               bool* format_known, std::string* canonical, std::string* error) {
  const std::string refusal = item + ": not a 360K, 720K, 1.2M or 1.44M FAT12 disk image (";
  std::string why;
  ImageThere there = ImageFileThere(
      pass, item, create && ImageFileName(item), kBlankFloppy, refusal, error,
      [&](std::string* failure) { return image_drive::CreateBlankImage(item, *format, failure); });
  if (there != ImageThere::kThere) return there == ImageThere::kToBeMade;
  FloppyFormat found{};
  if (!image_drive::CheckImage(item, &found, &why)) {
    std::string ignored;
    *error = image_drive::CheckHardDisk(item, &ignored)
                 ? item + ": a hard-disk image, not a floppy disk: hard disks go on drives C: " +
                       "to Z: (--drive C=" + item + ")"
                 : refusal + why + ")";
    return false;
  }
  if (*format_known && found != *format) {
    *error = item + ": a " + std::string(fat::FormatOf(found).name) + " image in a " +
             fat::FormatOf(*format).name + " drive";
    return false;
  }
  *format = found;
  *format_known = true;
  if (!ImagePath(item, canonical, error)) return false;
  return pass->check_only || OwnImage(item, *canonical, error);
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

// Text after a drive option's last colon that reads as a size (a sign, digits, a point, a unit
// of up to two letters: "5M", "-5M", "20MB", "1G", "2.88M"), not as part of a file name.
bool LooksLikeSize(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'); ++i)
    digits += text[i] != '.' ? 1 : 0;
  std::size_t unit = text.size() - i;
  for (; i < text.size(); ++i)
    if (std::string_view("KkMmGgTtBb").find(text[i]) == std::string_view::npos) return false;
  return digits > 0 && unit <= 2;
}

// A size that is neither a floppy format nor a hard disk's: what each drive takes.
std::string BadDiskSize(int drive, const std::string& option, const std::string& size) {
  if (drive < 2) {
    std::uint64_t bytes = 0;
    if (HardDiskSize(size, &bytes))
      return "'" + option + "': hard disks go on drives C: to Z: (a floppy drive takes 360K, " +
             "720K, 1.2M or 1.44M)";
    return "unknown disk format '" + size + "' in '" + option + "' (360K, 720K, 1.2M, 1.44M)";
  }
  return "bad disk size '" + size + "' in '" + option +
         "': a hard disk takes 10M to 2000M (such as :20M), a floppy drive 360K, 720K, 1.2M or "
         "1.44M";
}

// L=FILE or L=FILE:SIZE: a hard-disk image, made a blank partitioned FAT16 disk of `make_bytes`
// when it is missing and a size is given.
bool ParseHardDiskImage(DrivePass* pass, const std::string& file, std::uint64_t make_bytes,
                        DriveEntry* e, std::string* error) {
  const std::string refusal = file + ": not a FAT12 or FAT16 hard-disk image (";
  std::string why;
  ImageThere there = ImageFileThere(
      pass, file, make_bytes != 0, kBlankHardDisk, refusal, error, [&](std::string* failure) {
        return image_drive::CreateBlankHardDisk(file, make_bytes, failure);
      });
  if (there != ImageThere::kThere) return there == ImageThere::kToBeMade;
  if (!image_drive::CheckHardDisk(file, &why)) {
    *error = refusal + why + ")";
    return false;
  }
  std::string resolved;
  if (!ImagePath(file, &resolved, error)) return false;
  if (!pass->check_only && !OwnImage(file, resolved, error)) return false;
  e->kind = DriveKind::kHardDisk;
  e->root_image = 1;
  CopyText(e->root, sizeof e->root, resolved);
  return true;
}

// L=DIR:free=N: a directory that reports N free bytes at the start.
bool ParseBudgetDrive(const DrivePass& pass, const std::string& option, const std::string& dir,
                      const std::string& digits, DriveEntry* e, std::string* error) {
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 0) {
    *error = "bad free byte count in '" + option + "'";
    return false;
  }
  std::string canonical;
  if (!CanonicalDirectory(dir, &canonical, error)) return false;
  if (pass.check_only) return true;
  e->kind = DriveKind::kHardDisk;
  e->has_budget = 1;
  e->budget_bytes = n + TreeBytes(canonical);
  CopyText(e->root, sizeof e->root, canonical);
  return true;
}

// One disk of a floppy drive's list, number `index`: a directory, an image file, or "-".
bool ParseDisk(DrivePass* pass, const std::string& option, const std::string& item, int index,
               bool has_format, FloppyFormat* format, bool* format_known, DriveEntry* e,
               std::string* error) {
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
    if (!TakeImage(pass, item, has_format, format, format_known, &canonical, error)) return false;
    e->disk_image[index] = 1;
  }
  CopyText(e->disks[index], sizeof e->disks[index], canonical);
  return true;
}

// L=DISKS:FORMAT, or L=IMAGES with the format read from the images.
bool ParseFloppyDrive(DrivePass* pass, const std::string& option, const std::string& list,
                      const fat::DiskFormat* named, DriveEntry* e, std::string* error) {
  bool has_format = named != nullptr;
  FloppyFormat format = has_format ? named->id : FloppyFormat{};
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
    if (!ParseDisk(pass, option, item, count, has_format, &format, &format_known, e, error))
      return false;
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

// What follows the body's last colon, when it says what the drive is: a budget, a floppy
// format, a hard disk's size, or a size that is none of these (refused).
// Nothing when the suffix does not say (it is part of a name).
std::optional<bool> ParseSuffixedDrive(DrivePass* pass, const std::string& option,
                                       const std::string& body, DriveEntry* e, std::string* error) {
  std::size_t colon = body.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string head = body.substr(0, colon);
  std::string suffix = body.substr(colon + 1);
  if (suffix.rfind("free=", 0) == 0)
    return ParseBudgetDrive(*pass, option, head, suffix.substr(5), e, error);
  if (const fat::DiskFormat* named = fat::FindFormat(suffix))
    return ParseFloppyDrive(pass, option, head, named, e, error);
  std::uint64_t disk_bytes = 0;
  if (pass->drive >= 2 && HardDiskSize(suffix, &disk_bytes))
    return ParseHardDiskImage(pass, head, disk_bytes, e, error);
  if (!LooksLikeSize(suffix)) return std::nullopt;
  *error = BadDiskSize(pass->drive, option, suffix);
  return false;
}

bool ParseDriveOption(DrivePass* pass, const std::string& option, DriveEntry* e, int* drive,
                      std::string* error) {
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
  pass->drive = *drive;
  std::string body = option.substr(2);
  if (std::optional<bool> parsed = ParseSuffixedDrive(pass, option, body, e, error)) return *parsed;
  struct stat st {};
  bool is_dir = stat(body.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // One file in a drive from C: on that is no floppy image is a hard-disk image.
  FloppyFormat floppy{};
  std::string why;
  if (*drive >= 2 && !is_dir && body.find(',') == std::string::npos && S_ISREG(st.st_mode) &&
      !image_drive::CheckImage(body, &floppy, &why))
    return ParseHardDiskImage(pass, body, 0, e, error);
  if (!is_dir && LooksLikeImageList(body))
    return ParseFloppyDrive(pass, option, body, nullptr, e, error);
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

// Reads every option in `pass`; the mount pass puts the entries into `disks`.
bool ReadDriveOptions(DrivePass* pass, const std::vector<std::string>& drive_options,
                      DiskSharedState* disks, std::string* error) {
  std::uint32_t given = 0;
  for (const std::string& option : drive_options) {
    DriveEntry entry{};
    int drive = -1;
    if (!ParseDriveOption(pass, option, &entry, &drive, error)) return false;
    if ((given >> drive & 1) != 0) {
      *error = std::string("drive ") + static_cast<char>('A' + drive) + ": is given twice";
      return false;
    }
    if (disks != nullptr && given == 0) disks->current_drive = static_cast<std::uint8_t>(drive);
    given |= 1u << drive;
    if (disks == nullptr) continue;
    disks->drives[drive] = entry;
    disks->drives_set |= 1u << drive;
  }
  return true;
}

bool ChangeToStartDirectory(DiskSharedState* disks, const std::string& cd, std::string* error) {
  DiskResult r = ChangeDir(cd);
  // A floppy drive may start empty: its root can still be the current directory.
  bool empty_root = r == kDriveNotReady && cd.size() <= 3 && cd.size() >= 2 && cd[1] == ':';
  if (r == kDriveNotReady && empty_root) {
    disks->current_drive = static_cast<std::uint8_t>(PathDrive(cd));
    r = kDiskOk;
  }
  if (r == kDiskOk) return true;
  *error = "cannot make '" + cd + "' the current directory (" +
           (r == kInvalidDrive    ? "no such drive"
            : r == kDriveNotReady ? "no disk in the drive"
                                  : "no such directory") +
           ")";
  disks->configured = 0;
  return false;
}

// The mount pass: the table cleared and filled, the blanks made, the images locked.
bool MountDrives(DrivePass* pass, MachineState& m, const std::vector<std::string>& drive_options,
                 const std::string& cd, std::string* error) {
  DiskSharedState* disks = &m.disk;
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
  if (!ReadDriveOptions(pass, drive_options, disks, error)) return false;
  if (drive_options.empty() && !ConfigureDefaultDrives(disks, error)) return false;
  disks->configured = 1;
  // A PC with a floppy drive B: has an A: too, whatever stands for A: here.
  int floppies = 0;
  for (int d = 0; d < 2; ++d)
    if (disks->drives[d].kind == DriveKind::kFloppy) floppies = d + 1;
  SetFloppyCount(m, floppies);
  ForgetAllowances();
  return cd.empty() || ChangeToStartDirectory(disks, cd, error);
}

}  // namespace

std::string disk_internal::DefaultHardDiskDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kalorix/c";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/kalorix/c";
  return {};
}

std::vector<std::string> HeldImagesChanged() {
  std::vector<std::string> changed;
  for (const OwnedImage& image : g_owned) {
    struct stat now {};
    struct stat named {};
    bool same_file = stat(image.canonical.c_str(), &named) == 0 &&
                     named.st_dev == image.held.st_dev && named.st_ino == image.held.st_ino;
    if (!same_file) {
      changed.push_back("the disk image '" + image.canonical +
                        "' was removed or replaced while the machine held it");
    } else if (fstat(image.fd, &now) == 0 && now.st_size < image.held.st_size) {
      changed.push_back("the disk image '" + image.canonical +
                        "' was cut short while the machine held it (" +
                        std::to_string(now.st_size) + " of its " +
                        std::to_string(image.held.st_size) + " bytes are left)");
    }
  }
  return changed;
}

bool CheckDriveOptions(const std::vector<std::string>& drive_options,
                       std::vector<DriveImageFile>* images, std::string* error) {
  DrivePass pass;
  pass.check_only = true;
  if (!ReadDriveOptions(&pass, drive_options, nullptr, error)) return false;
  *images = std::move(pass.images);
  return true;
}

bool ConfigureDrives(const std::vector<std::string>& drive_options, const std::string& cd,
                     std::string* error, std::vector<std::string>* made_blanks) {
  MachineState* m = Machine();
  if (m == nullptr) {
    *error = "no machine for the drives";
    return false;
  }
  std::vector<DriveImageFile> images;
  if (!CheckDriveOptions(drive_options, &images, error)) return false;
  DrivePass pass;
  if (!MountDrives(&pass, *m, drive_options, cd, error)) {
    // A refused command line leaves nothing behind: the blanks it made go again.
    ReleaseImages();
    for (const std::string& path : pass.made) unlink(path.c_str());
    return false;
  }
  if (made_blanks != nullptr) *made_blanks = std::move(pass.made);
  return true;
}

}  // namespace pc
