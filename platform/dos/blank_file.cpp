// The file of a new blank disk image: O_TMPFILE and linkat, or a locked temporary name and
// renameat2 where the host has no unnamed files; the volume serial of each blank.
#include "platform/dos/blank_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos/disk_internal.h"

namespace pc::blank_file {
namespace {

struct Place {
  std::string dir;   // "." for a bare name
  std::string base;  // the file's name
};

Place PlaceOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// ".NAME." and six characters of mkostemp's: a temporary name of a blank for NAME.
std::string TemporaryPrefix(const Place& p) { return "." + p.base + "."; }

bool Fail(std::string* why) {
  *why = std::strerror(errno);
  return false;
}

}  // namespace

int OpenUnnamed(const std::string& path, std::string* temporary, std::string* why) {
  temporary->clear();
  mode_t mask = umask(0);
  umask(mask);
  Place p = PlaceOf(path);
  // Tests take the other road where the host has unnamed files.
  bool unnamed = std::getenv("KALORIX_BLANK_TEMPORARY_NAME") == nullptr;
  int fd = unnamed ? open(p.dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 & ~mask) : -1;
  if (fd >= 0) return fd;
  // A file system without unnamed files: a name of its own, locked while the blank is made so
  // that the next start tells a maker's file from one a cut-off run left. Another maker's clean-up
  // may take the name between its making and its lock: then it is that one's to remove, and this
  // maker takes another.
  for (int tries = 0; tries < 8; ++tries) {
    std::string name = (path.find('/') == std::string::npos ? std::string() : p.dir + "/") +
                       TemporaryPrefix(p) + "XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      Fail(why);
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    struct stat mine {};
    struct stat named {};
    if (fstat(fd, &mine) != 0 || stat(name.c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
        mine.st_dev != named.st_dev) {
      close(fd);
      continue;
    }
    if (fchmod(fd, 0666 & ~mask) != 0) {
      Fail(why);
      unlink(name.c_str());
      close(fd);
      return -1;
    }
    *temporary = name;
    return fd;
  }
  *why = "its temporary name was taken each time";
  return -1;
}

int NameWhenWhole(int fd, const std::string& temporary, const std::string& path, std::string* why) {
  auto fail = [&] {
    Fail(why);
    if (!temporary.empty()) unlink(temporary.c_str());
    close(fd);
    return -1;
  };
  // On the disk before it has a name: a power cut never leaves a name on a blank's zeros.
  if (fdatasync(fd) != 0 || !disk_internal::LockImageFile(fd, true)) return fail();
  bool named = false;
  if (temporary.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    named = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0);
  } else {
    named = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
  }
  return named ? fd : fail();
}

void RemoveLeftovers(const std::string& path) {
  Place p = PlaceOf(path);
  std::string prefix = TemporaryPrefix(p);
  DIR* d = opendir(p.dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(dirfd(d), e->d_name, 0);
    close(fd);
  }
  closedir(d);
}

std::uint32_t NewVolumeSerial() {
  static std::uint32_t made = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto micros = static_cast<std::uint32_t>(now.tv_nsec / 1000);
  return ((static_cast<std::uint32_t>(now.tv_sec) << 20) | micros) + made++;
}

}  // namespace pc::blank_file
