// Directory name indexes kept current by inotify: one index per directory inode that is large or
// looked up in often, built at a case-insensitive lookup and changed by the events of every
// create, rename and removal. Other directories are listed at every lookup.
#include "platform/dos/name_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/dos/disk_internal.h"

namespace pc::disk_internal {
namespace {

// Events that change which names a directory holds, or end the watch's worth: the directory
// itself removed or moved. (Attribute events would come for every file whose date is set;
// the directory's own permissions are compared at each lookup instead.)
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A directory is indexed once its listings have read this many names in all, in one listing or
// in many: until then listing costs less than a watch, whose removal when the program ends waits
// for the kernel's grace period (milliseconds). Unpacking into an empty directory so lists it
// for its first few files only.
constexpr std::size_t kIndexedNames = 128;
// Indexes kept at most; past this they are all dropped and built again as needed.
constexpr std::size_t kMaxIndexes = 32;

std::size_t FoldedHash(std::string_view name) {
  std::size_t h = 14695981039346656037ull;  // FNV-1a over the upper-cased bytes
  for (char c : name) h = (h ^ static_cast<unsigned char>(FoldCase(c))) * 1099511628211ull;
  return h;
}

// What a lookup compares of a directory: which inode the path leads to, and who may read it.
struct DirStamp {
  std::pair<dev_t, ino_t> id;
  // Who may read the directory: when that changes, a listing may no longer succeed.
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;

  bool SameReaders(const DirStamp& other) const {
    return mode == other.mode && uid == other.uid && gid == other.gid;
  }
};

// False unless `dir` is a directory. Taken at every lookup in an indexed directory: statx asked
// for these fields alone fills and copies less than a whole stat.
bool StampOf(const std::string& dir, DirStamp* out) {
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO;
  struct statx sx {};
  if (statx(AT_FDCWD, dir.c_str(), 0, kWanted, &sx) != 0 || (sx.stx_mask & kWanted) != kWanted ||
      !S_ISDIR(sx.stx_mode))
    return false;
  out->id = {makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino)};
  out->mode = sx.stx_mode;
  out->uid = sx.stx_uid;
  out->gid = sx.stx_gid;
  return true;
}

// One directory's names in a small hash table of its own: slots chained by the hash of the
// upper-cased name, freed slots reused.
struct DirIndex {
  int wd = -1;
  DirStamp stamp;                  // as the directory was when it was listed
  std::vector<std::string> names;  // "" marks a free slot (no name is empty)
  std::vector<int> next;           // per slot: the next slot in its chain, or -1
  std::vector<int> heads;          // per bucket: its first slot, or -1; a power of two
  int free_slots = -1;             // chained through `next`
  std::size_t used = 0;

  int& Head(std::string_view name) { return heads[FoldedHash(name) & (heads.size() - 1)]; }

  void Rechain() {
    heads.assign(heads.empty() ? 64 : heads.size() * 2, -1);
    free_slots = -1;
    for (int s = 0; s < static_cast<int>(names.size()); ++s) {
      int& list = names[static_cast<std::size_t>(s)].empty()
                      ? free_slots
                      : Head(names[static_cast<std::size_t>(s)]);
      next[static_cast<std::size_t>(s)] = list;
      list = s;
    }
  }
  void Add(const std::string& name) {
    if (used >= heads.size()) Rechain();
    int& head = Head(name);
    for (int s = head; s >= 0; s = next[static_cast<std::size_t>(s)])
      if (names[static_cast<std::size_t>(s)] == name) return;
    int slot = free_slots;
    if (slot >= 0) {
      free_slots = next[static_cast<std::size_t>(slot)];
      names[static_cast<std::size_t>(slot)] = name;
    } else {
      slot = static_cast<int>(names.size());
      names.push_back(name);
      next.push_back(-1);
    }
    next[static_cast<std::size_t>(slot)] = head;
    head = slot;
    ++used;
  }
  void Remove(const std::string& name) {
    if (heads.empty()) return;
    for (int* link = &Head(name); *link >= 0; link = &next[static_cast<std::size_t>(*link)]) {
      auto s = static_cast<std::size_t>(*link);
      if (names[s] != name) continue;
      *link = next[s];
      names[s].clear();
      next[s] = free_slots;
      free_slots = static_cast<int>(s);
      --used;
      return;
    }
  }
  // The names equal to `name` regardless of case, in bytewise order.
  void Variants(const std::string& name, std::vector<std::string>* out) {
    if (heads.empty()) return;
    for (int s = Head(name); s >= 0; s = next[static_cast<std::size_t>(s)]) {
      if (!EqualNoCase(names[static_cast<std::size_t>(s)], name)) continue;
      out->push_back(names[static_cast<std::size_t>(s)]);
      for (std::size_t i = out->size() - 1; i > 0 && (*out)[i] < (*out)[i - 1]; --i)
        std::swap((*out)[i], (*out)[i - 1]);
    }
  }
};

// Few directories are looked up in at a time: they are found by a walk along the list.
struct Indexes {
  int fd = -1;
  int keeper_pipe = -1;   // the write end of the keeper's pipe (see StartKeeper)
  int keeper_ready = -1;  // at its end once the keeper holds nothing but its two descriptors
  pid_t keeper = -1;
  bool unavailable = false;  // no inotify here: list every time
  std::vector<std::unique_ptr<DirIndex>> dirs;

  DirIndex* Watched(int wd) {
    for (auto& d : dirs)
      if (d->wd == wd) return d.get();
    return nullptr;
  }
  DirIndex* Known(std::pair<dev_t, ino_t> id) {
    for (auto& d : dirs)
      if (d->stamp.id == id) return d.get();
    return nullptr;
  }
  void Drop(DirIndex* d) {
    inotify_rm_watch(fd, d->wd);  // one already gone is no error worth knowing
    for (auto& slot : dirs) {
      if (slot.get() == d) {
        slot = std::move(dirs.back());
        dirs.pop_back();
        return;
      }
    }
  }
  void DropAll() {
    for (auto& d : dirs) inotify_rm_watch(fd, d->wd);
    dirs.clear();
  }
};

Indexes g_indexes;

// A forked child shares the notification queue with its parent until it execs: whatever it
// read would be lost to the parent. It starts over with a queue of its own, told so by a fork
// handler (asking for the process id at every lookup would cost a system call each).
bool g_forked = false;

void NoteFork() { g_forked = true; }

bool g_keeper_wanted = true;  // StartNameIndexKeepers

// Closes every descriptor but those in `keep` (ascending).
void CloseAllBut(std::initializer_list<int> keep) {
  unsigned from = 0;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0U, 0);
}

// The kernel frees a descriptor's watches when its last holder closes it, and that waits for a
// grace period: often a fraction of a millisecond, but 5 to 25 ms where other watches came and
// went meanwhile (the machine's other programs), and at a program's end that wait is the
// program's. A keeper process holds the descriptor too, and nothing else, and ends when this
// process has: it reads a pipe whose only write end is this process's, which the kernel closes
// at the end (and an exec, by O_CLOEXEC), so the freeing happens in the keeper, which nobody
// waits for. The keeper never reads the notifications, so no event is lost to this process.
// Without one (a failed start) the end waits as it would.
// What the keeper is given.
struct KeeperEnds {
  int wait_end = -1;   // it ends when this reads its end
  int ready_end = -1;  // closed once it holds nothing else
  int notify_fd = -1;
};

// The keeper's life: it holds the notification descriptor and its wait end alone, tells so by
// closing its ready end, and ends when the wait end reads its end. It starts with every signal
// blocked (see StartKeeper), so none of this program's handlers (the terminal's restore among
// them) runs in its copy of the program; SIGKILL ends it.
[[noreturn]] void RunKeeper(const KeeperEnds& ends) {
  if (chdir("/") != 0) _exit(1);  // holding no directory of a drive busy
  int keep[3] = {ends.wait_end, ends.ready_end, ends.notify_fd};
  std::sort(keep, keep + 3);
  CloseAllBut({keep[0], keep[1], keep[2]});
  close(ends.ready_end);
  char byte = 0;
  ssize_t ignored = read(ends.wait_end, &byte, 1);
  (void)ignored;
  _exit(0);
}

// The keeper is a fork: the copy costs page tables and a fault at this process's next write of
// each page (about 0.2 ms of a 100-file read-back's 4 ms), against the 5 to 25 ms it spares.
pid_t ForkKeeper(const KeeperEnds& ends) {
  pid_t pid = fork();
  if (pid == 0) RunKeeper(ends);
  return pid;
}

void StartKeeper() {
  if (!g_keeper_wanted) return;
  int ends[2];
  int ready[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ForkKeeper({ends[0], ready[1], g_indexes.fd});
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(ends[0]);
  close(ready[1]);
  if (pid < 0) {
    close(ends[1]);
    close(ready[0]);
    return;
  }
  g_indexes.keeper_pipe = ends[1];
  g_indexes.keeper_ready = ready[0];
  g_indexes.keeper = pid;
}

bool ListDirectory(const std::string& dir, DirIndex* index) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = readdir(d)) {
    std::string name(e->d_name);
    if (name != "." && name != "..") index->Add(name);
  }
  closedir(d);
  return true;
}

// Applies every event queued since the last call. Events are queued by the kernel before the
// call that caused them returns, so after this the indexes match the directories.
void ApplyEvents() {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = read(g_indexes.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        g_indexes.DropAll();  // events were lost: nothing indexed can be trusted
        continue;
      }
      DirIndex* d = g_indexes.Watched(event->wd);
      if (d == nullptr) continue;
      if (event->len == 0) {
        // About the directory itself: removed, moved, or no longer watched.
        g_indexes.Drop(d);
      } else if ((event->mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
        // The names of an exchange are each moved away and back, in an order that says
        // nothing about which is there at the end: the directory is listed again.
        g_indexes.Drop(d);
      } else if ((event->mask & IN_CREATE) != 0) {
        d->Add(event->name);
      } else if ((event->mask & IN_DELETE) != 0) {
        d->Remove(event->name);
      }
    }
    // Room for one more event of any name was left: the queue is empty now.
    if (static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
  }
}

// A fresh listing of `dir`: the variants of `name`, and how many names it holds.
bool ListVariants(const std::string& dir, const std::string& name,
                  std::vector<std::string>* variants, std::size_t* count) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  *count = 0;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    ++*count;
    if (!EqualNoCase(entry, name)) continue;
    variants->emplace_back(entry);
    for (std::size_t i = variants->size() - 1; i > 0 && (*variants)[i] < (*variants)[i - 1]; --i)
      std::swap((*variants)[i], (*variants)[i - 1]);
  }
  closedir(d);
  return true;
}

// Whether the kernel hears of every change to the directory: not so where other machines
// change it (network file systems, FUSE, 9p), which are listed every time.
bool Local(const std::string& dir) {
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (virtiofs too)
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x6B414653:  // AFS
    case 0x73757245:  // Coda
      return false;
    default:
      return true;
  }
}

// Whether this process has indexes of its own: a forked child starts over without any.
bool HasIndexes() {
  if (g_forked) {
    if (g_indexes.fd >= 0) close(g_indexes.fd);
    // The parent's keeper is not this process's.
    if (g_indexes.keeper_pipe >= 0) close(g_indexes.keeper_pipe);
    if (g_indexes.keeper_ready >= 0) close(g_indexes.keeper_ready);
    g_indexes = Indexes{};
    g_forked = false;
  }
  return !g_indexes.dirs.empty();
}

// The names read by the listings of the directory listed last, since it became the last.
struct ListingTally {
  std::string dir;
  std::size_t names = 0;
};

ListingTally g_tally;

// The index of `dir` when it has one, kept current; null otherwise.
DirIndex* KnownIndex(const std::string& dir) {
  if (!HasIndexes()) return nullptr;
  ApplyEvents();
  // The path may lead to another directory than before: the index belongs to the inode.
  DirStamp now;
  if (!StampOf(dir, &now)) return nullptr;
  DirIndex* known = g_indexes.Known(now.id);
  if (known == nullptr) return nullptr;
  if (known->stamp.SameReaders(now)) return known;
  g_indexes.Drop(known);
  return nullptr;
}

// Builds the index of `dir`, which has none yet.
void BuildIndex(const std::string& dir) {
  HasIndexes();
  if (g_indexes.unavailable) return;
  if (g_indexes.fd < 0) {
    static bool told_of_forks = pthread_atfork(nullptr, nullptr, NoteFork) == 0;
    g_indexes.fd = told_of_forks ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    if (g_indexes.fd < 0) {
      g_indexes.unavailable = true;
      return;
    }
    StartKeeper();
  }
  DirStamp st;
  if (!StampOf(dir, &st)) return;
  if (g_indexes.Known(st.id) != nullptr || !Local(dir)) return;
  if (g_indexes.dirs.size() >= kMaxIndexes) g_indexes.DropAll();
  // Watched first, then listed: a change while listing is in the queue for the next call.
  int wd = inotify_add_watch(g_indexes.fd, dir.c_str(), kWatchMask);
  if (wd < 0) return;
  if (DirIndex* stale = g_indexes.Watched(wd)) {
    // The inode was watched under an identity that did not last (the path raced a change).
    g_indexes.Drop(stale);
    return;
  }
  DirIndex& index = *g_indexes.dirs.emplace_back(std::make_unique<DirIndex>());
  index.wd = wd;
  index.stamp = st;
  if (!ListDirectory(dir, &index)) g_indexes.Drop(&index);
}

}  // namespace

bool IndexedVariants(const std::string& dir, const std::string& name,
                     std::vector<std::string>* variants) {
  variants->clear();
  DirIndex* index = KnownIndex(dir);
  if (index == nullptr) return false;
  index->Variants(name, variants);
  return true;
}

bool ListedVariants(const std::string& dir, const std::string& name,
                    std::vector<std::string>* variants) {
  variants->clear();
  std::size_t count = 0;
  if (!ListVariants(dir, name, variants, &count)) return false;
  if (g_tally.dir != dir) {
    g_tally.dir = dir;
    g_tally.names = 0;
  }
  g_tally.names += count;
  if (g_tally.names >= kIndexedNames) {
    g_tally.names = 0;
    BuildIndex(dir);
  }
  return true;
}

bool CaseVariants(const std::string& dir, const std::string& name,
                  std::vector<std::string>* variants) {
  return IndexedVariants(dir, name, variants) || ListedVariants(dir, name, variants);
}

pid_t NameIndexKeeper() {
  HasIndexes();
  if (g_indexes.keeper_ready >= 0) {
    char byte = 0;
    while (read(g_indexes.keeper_ready, &byte, 1) != 0 && errno == EINTR) {
    }
    close(g_indexes.keeper_ready);
    g_indexes.keeper_ready = -1;
  }
  return g_indexes.keeper;
}

void StartNameIndexKeepers(bool on) { g_keeper_wanted = on; }

std::size_t IndexedNameSlots(const std::string& dir) {
  DirIndex* index = KnownIndex(dir);
  return index == nullptr ? 0 : index->names.size() + index->heads.size();
}

}  // namespace pc::disk_internal
