// DOS paths: resolution through the disk in the drive, directory search with wildcards, path
// splitting.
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
#include "platform/dos/drive_backend.h"
#include "platform/machine/machine.h"

namespace pc {
namespace disk_internal {
namespace {

// Turns DOS path text into names that the disk in the drive resolves, and runs wildcard searches
// over its directories. FindFirst cuts the path into directory and pattern, resolves the directory
// and records both in the SearchRec; SearchFrom then finds the first match. FindNext continues
// from that same record, so FindFirst must have filled it before. The position in a search is the
// last name returned, with later matches buffered in the record while the disk's listing stamp
// stays the same.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Empty pieces are dropped, so leading, doubled and trailing separators have no effect: "\A\\B/"
// gives A and B. The loop runs one step past the end to collect the last piece.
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
  // The boundary test below would look for a second slash after "/", so the host root needs its
  // own rule.
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  // The match must end at a component boundary: "/d/c" contains "/d/c/x" but not "/d/cd".
  return path.size() == root.size() || path[root.size()] == '/';
}

int PathDrive(std::string_view dos_path) {
  DiskSharedState* disks = Disks();
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    char letter = FoldCase(dos_path[0]);
    // Only the letter is checked here; whether such a drive exists is left to the caller.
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
  DiskResult r = kDiskOk;
  out->disk = BackendOf(drive, &r);
  if (out->disk == nullptr) return r;
  out->drive = drive;

  // Names first, with '.' and '..' taken out; the current directory holds the disk's names.
  std::vector<std::string> names;
  // Without a leading separator the path starts from that drive's own current directory, even if
  // another drive is current: "C:X" with "A\B" as C:'s directory gives A, B, X.
  if (rest.empty() || !IsSeparator(rest[0])) names = SplitComponents(disks->drives[drive].cwd);
  for (std::string& part : SplitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so extra ".." parts stay at the root and cannot
      // climb above it.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(std::move(part));
  }
  return out->disk->Resolve(names, out);
}

}  // namespace disk_internal

using namespace disk_internal;

namespace {

// One part (name or extension) against its pattern part.
bool MatchPart(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (char p : pattern) {
    // A star accepts the rest of the part and ends the comparison, so pattern characters after it
    // are ignored: "A*B" matches "AX".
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

// The dot goes to neither part, so a name without one and a name ending in one both have an empty
// extension. SplitPath, in contrast, keeps the dot.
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
  // A lone "*" has an empty extension pattern and would otherwise match only names without an
  // extension.
  if (pattern == "*" || pattern == "*.*") return true;
  std::string_view pn, pe, nn, ne;
  SplitAtLastDot(pattern, &pn, &pe);
  SplitAtLastDot(name, &nn, &ne);
  return MatchPart(pn, nn) && MatchPart(pe, ne);
}

bool Admitted(const SearchRec& rec, std::uint8_t attr) {
  // Only these four attributes can keep an entry out, and each one it has must be in the mask: a
  // hidden directory needs both bits. Other attributes are ignored.
  std::uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolumeLabel);
  return (special & ~rec.mask) == 0;
}

// How many entries one listing keeps for the next steps of a search, where the disk can tell
// that its directories stay the same.
constexpr std::size_t kSearchAhead = 64;

// The next entry after `rec->name` (all when `first`) in bytewise order that the search
// admits.
DiskResult SearchFrom(SearchRec* rec, bool first) {
  DiskResult r = kDiskOk;
  DriveBackend* disk = rec->drive < 0 ? nullptr : BackendOf(rec->drive, &r);
  if (disk == nullptr) return kNoMoreFiles;
  std::optional<std::uint64_t> stamp = disk->ListingStamp();
  // Buffered entries are used only while the stamp is unchanged; otherwise the directory is listed
  // again from the last name returned.
  if (!first && stamp && *stamp == rec->ahead_stamp && !rec->ahead.empty()) {
    static_cast<SearchEntry&>(*rec) = std::move(rec->ahead.back());
    rec->ahead.pop_back();
    return kDiskOk;
  }
  rec->ahead.clear();
  // Without a stamp nothing proves a buffered entry still current, so only the one to be returned
  // is kept.
  const std::size_t keep = stamp ? kSearchAhead : 1;
  // The first `keep` admitted names after rec->name, in order; names that sort after the last
  // of a full set are not read further.
  std::vector<SearchEntry> kept;
  // Called with a null entry to reject by name alone, then again with the entry read. Resuming
  // strictly after the last name, not at a position, keeps the search in step when entries come or
  // go between calls.
  auto wanted = [&](std::string_view name, const Listed* entry) {
    if ((!first && name <= std::string_view(rec->name)) ||
        (kept.size() == keep && name >= std::string_view(kept.back().name)) ||
        !MatchName(rec->pattern, name))
      return false;
    if (entry == nullptr) return true;
    if (!Admitted(*rec, entry->attr)) return false;
    SearchEntry e{entry->name, entry->attr, entry->time,
                  (entry->attr & (kAttrDirectory | kAttrVolumeLabel)) != 0 ? 0 : entry->size};
    auto at =
        std::lower_bound(kept.begin(), kept.end(), e.name,
                         [](const SearchEntry& k, const std::string& n) { return k.name < n; });
    kept.insert(at, std::move(e));
    // The new entry went in at its sorted place, so the one dropped is the last in order; a later
    // listing finds it again.
    if (kept.size() > keep) kept.pop_back();
    return true;
  };
  std::vector<Listed> entries;
  r = disk->List(SplitComponents(rec->dir_names), wanted, &entries);
  if (r != kDiskOk) return r == kPathNotFound ? r : kNoMoreFiles;
  if (kept.empty()) return kNoMoreFiles;
  static_cast<SearchEntry&>(*rec) = std::move(kept.front());
  if (stamp) {
    // Stored in reverse so that the next entry comes off the back cheaply. With A, B, C kept, A is
    // returned and the buffer holds C, B; stopping before rend leaves out the front, already moved
    // from.
    rec->ahead.assign(std::make_move_iterator(kept.rbegin()),
                      std::make_move_iterator(kept.rend() - 1));
    rec->ahead_stamp = *stamp;
  }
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
  // The added dot makes a resolvable path of the current directory: "C:" becomes "C:.".
  if (dir_path.empty() || (dir_path.size() == 2 && dir_path[1] == ':')) dir_path += ".";
  Resolved where;
  DiskResult r = ResolvePath(dir_path, &where);
  if (r != kDiskOk) return r;
  if (!where.exists || !where.is_dir) return kPathNotFound;
  // The leading backslash keeps this text non-empty even for the root, which is how FindNext tells
  // a started search from a blank record.
  std::string dir_names(1, '\\');
  for (const std::string& c : where.components) dir_names += c + "\\";
  rec->dir_names = std::move(dir_names);
  rec->drive = where.drive;
  return SearchFrom(rec, true);
}

DiskResult FindNext(SearchRec* rec) {
  if (rec->dir_names.empty()) return kNoMoreFiles;
  return SearchFrom(rec, false);
}

// The three parts joined give the path back: "C:\A\B.TXT" splits into "C:\A\", "B" and ".TXT". A
// colon also ends the directory part, so "C:X" gives "C:" and "X".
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
