// DOS paths on host directories: resolution with case-insensitive names and containment,
// directory search with wildcards, path splitting.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/disk.h"
#include "platform/dos/disk_internal.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/name_index.h"
#include "platform/machine/machine.h"

namespace pc {
namespace disk_internal {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::vector<std::string> SplitComponents(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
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
// exists but is not usable.
bool FindEntry(const std::string& root, const std::string& dir, const std::string& name,
               std::string* found, bool* blocked) {
  *blocked = false;
  struct stat st {};
  std::string exact = Join(dir, name);
  if (lstat(exact.c_str(), &st) == 0) {
    if (Usable(root, exact, st)) {
      *found = name;
      return true;
    }
    *blocked = true;
  }
  std::vector<std::string> variants;  // in bytewise order
  if (!CaseVariants(dir, name, &variants)) return false;
  for (const std::string& candidate : variants) {
    if (candidate == name) continue;
    std::string full = Join(dir, candidate);
    if (lstat(full.c_str(), &st) != 0 || !Usable(root, full, st)) continue;
    *found = candidate;
    return true;
  }
  return false;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldCase(c);
  return out;
}

bool InsideRoot(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

int PathDrive(std::string_view dos_path) {
  DiskSharedState* disks = Disks();
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    char letter = FoldCase(dos_path[0]);
    return (letter >= 'A' && letter <= 'Z') ? letter - 'A' : -1;
  }
  return disks == nullptr ? -1 : disks->current_drive;
}

DiskResult ResolvePath(std::string_view dos_path, Resolved* out) {
  *out = Resolved{};
  // Host names end at a NUL byte: "..\0x" would be taken for "..", which may leave the drive.
  if (dos_path.find('\0') != std::string_view::npos) return kPathNotFound;
  DiskSharedState* disks = Disks();
  int drive = PathDrive(dos_path);
  if (disks == nullptr || drive < 0) return kInvalidDrive;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  DiskResult r = DriveRoot(drive, &out->root);
  if (r != kDiskOk) return r;
  out->drive = drive;

  // Names first, with '.' and '..' taken out; the current directory holds host names already.
  std::vector<std::string> names;
  if (rest.empty() || !IsSeparator(rest[0])) names = SplitComponents(disks->drives[drive].cwd);
  for (std::string& part : SplitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(std::move(part));
  }

  if (DiskIsImage(drive)) return image_drive::Resolve(names, out);

  std::string dir = out->root;
  out->exists = true;
  out->is_dir = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool last = i + 1 == names.size();
    std::string found;
    bool blocked = false;
    if (!FindEntry(out->root, dir, names[i], &found, &blocked)) {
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
    struct stat st {};
    bool is_dir = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!last && !is_dir) return kPathNotFound;
    out->is_dir = is_dir;
  }
  out->host_path = dir;
  return kDiskOk;
}

}  // namespace disk_internal

using namespace disk_internal;

namespace {

// One part (name or extension) against its pattern part.
bool MatchPart(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (t < text.size()) ++t;
      continue;
    }
    if (t >= text.size() || FoldCase(p) != FoldCase(text[t])) return false;
    ++t;
  }
  return t == text.size();
}

void SplitAtLastDot(std::string_view s, std::string_view* name, std::string_view* ext) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    *name = s;
    *ext = {};
  } else {
    *name = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

bool MatchName(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  std::string_view pn, pe, nn, ne;
  SplitAtLastDot(pattern, &pn, &pe);
  SplitAtLastDot(name, &nn, &ne);
  return MatchPart(pn, nn) && MatchPart(pe, ne);
}

bool Admitted(const SearchRec& rec, std::uint8_t attr) {
  std::uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolumeLabel);
  return (special & ~rec.mask) == 0;
}

// The same search on an image directory; `host_dir` holds '\' and its path on the image.
DiskResult SearchImage(SearchRec* rec, bool first, const std::string& image) {
  std::vector<image_drive::Listed> entries;
  DiskResult r = image_drive::ListDir(image, rec->host_dir.substr(1), &entries);
  if (r != kDiskOk) return r == kPathNotFound ? r : kNoMoreFiles;
  const image_drive::Listed* best = nullptr;
  for (const image_drive::Listed& e : entries) {
    if (!first && e.name <= rec->name) continue;
    if (best != nullptr && e.name >= best->name) continue;
    if (!MatchName(rec->pattern, e.name) || !Admitted(*rec, e.attr)) continue;
    best = &e;
  }
  if (best == nullptr) return kNoMoreFiles;
  rec->name = best->name;
  rec->attr = best->attr;
  rec->size = best->size;
  rec->time = best->time;
  return kDiskOk;
}

// The next entry after `after` (all when empty) in bytewise order that the search admits.
DiskResult SearchFrom(SearchRec* rec, bool first) {
  std::string root;
  if (rec->drive < 0 || DriveRoot(rec->drive, &root) != kDiskOk) return kNoMoreFiles;
  if (rec->host_dir[0] == '\\') return SearchImage(rec, first, root);
  DIR* d = opendir(rec->host_dir.c_str());
  if (d == nullptr) return kPathNotFound;
  std::string best;
  bool have = false;
  std::uint8_t best_attr = 0;
  struct stat best_st {};
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!first && name <= std::string_view(rec->name)) continue;
    if (have && name >= std::string_view(best)) continue;
    if (!MatchName(rec->pattern, name)) continue;
    std::string full = rec->host_dir + "/" + std::string(name);
    struct stat lst {};
    struct stat st {};
    if (lstat(full.c_str(), &lst) != 0 || stat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(lst.st_mode)) {
      char resolved[PATH_MAX];
      if (realpath(full.c_str(), resolved) == nullptr || !InsideRoot(root, resolved)) continue;
    }
    std::uint8_t attr = 0;
    if (S_ISDIR(st.st_mode)) {
      attr = kAttrDirectory;
    } else if (S_ISREG(st.st_mode)) {
      attr = kAttrArchive;
    } else {
      continue;  // devices, sockets and pipes are not files of the drive
    }
    if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
    if (name[0] == '.') attr |= kAttrHidden;
    std::uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    if ((special & ~rec->mask) != 0) continue;
    best = std::string(name);
    best_attr = attr;
    best_st = st;
    have = true;
  }
  closedir(d);
  if (!have) return kNoMoreFiles;
  rec->name = best;
  rec->attr = best_attr;
  rec->size = (best_attr & kAttrDirectory) != 0 ? 0 : static_cast<std::int64_t>(best_st.st_size);
  rec->time = PackDosTime(static_cast<std::int64_t>(best_st.st_mtime));
  return kDiskOk;
}

}  // namespace

DiskResult FindFirst(std::string_view path, std::uint8_t mask, SearchRec* rec) {
  *rec = SearchRec{};
  std::string dir;
  std::string name;
  std::string ext;
  SplitPath(path, &dir, &name, &ext);
  rec->pattern = name + ext;
  rec->mask = mask;
  if (rec->pattern.empty()) return kNoMoreFiles;
  // The directory part names a directory; "X:" and "" are the drive's current one.
  std::string dir_path = dir;
  if (dir_path.empty() || (dir_path.size() == 2 && dir_path[1] == ':')) dir_path += ".";
  Resolved where;
  DiskResult r = ResolvePath(dir_path, &where);
  if (r != kDiskOk) return r;
  if (!where.exists || !where.is_dir) return kPathNotFound;
  rec->host_dir = where.host_path;
  if (where.image) {
    rec->host_dir = "\\";
    for (const std::string& c : where.components) rec->host_dir += c + "\\";
  }
  rec->drive = where.drive;
  return SearchFrom(rec, true);
}

DiskResult FindNext(SearchRec* rec) {
  if (rec->host_dir.empty()) return kNoMoreFiles;
  return SearchFrom(rec, false);
}

void SplitPath(std::string_view path, std::string* dir, std::string* name, std::string* ext) {
  std::size_t cut = path.find_last_of("\\/:");
  std::size_t name_start = cut == std::string_view::npos ? 0 : cut + 1;
  *dir = std::string(path.substr(0, name_start));
  std::string_view rest = path.substr(name_start);
  std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) {
    *name = std::string(rest);
    ext->clear();
  } else {
    *name = std::string(rest.substr(0, dot));
    *ext = std::string(rest.substr(dot));
  }
}

}  // namespace pc
