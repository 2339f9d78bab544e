// Fuzz target: the disk services on a damaged FAT12 image. The input's first byte picks the
// format, the rest overlays the system area of a blank image (from the FATs on, or from the
// boot sector when the byte's top bit is set). Every directory is walked and every file read,
// then files are made, grown, renamed and erased: nothing may crash or hang, the image keeps its
// size, and nothing is written beside it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "platform/dos/fat_volume.h"
#include "platform/machine/machine.h"
#include "tests/support/files.h"

namespace {

int EntriesIn(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) std::abort();
  int n = 0;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  closedir(d);
  return n;
}

void ReadWhole(const std::string& path) {
  pc::DiskFile f;
  if (pc::OpenFileReadOnly(path, 1, &f) != pc::kDiskOk) return;
  std::uint8_t buffer[4096];
  std::uint32_t got = 0;
  for (int i = 0; i < 400; ++i) {
    if (pc::ReadRecords(f, buffer, sizeof buffer, &got) != pc::kDiskOk || got == 0) break;
  }
  pc::CloseFile(&f);
}

// Walks a directory and its subdirectories (a few levels: a damaged one may point back up).
void Walk(const std::string& dir, int depth, int* budget) {
  pc::SearchRec rec;
  std::vector<std::string> subdirs;
  for (pc::DiskResult r = pc::FindFirst(dir + "*.*", pc::kAttrAny, &rec);
       r == pc::kDiskOk && --*budget > 0; r = pc::FindNext(&rec)) {
    if ((rec.attr & pc::kAttrDirectory) != 0)
      subdirs.push_back(rec.name);
    else
      ReadWhole(dir + rec.name);
  }
  if (depth >= 3) return;
  for (const std::string& s : subdirs) {
    std::string sub = dir + s + "\\";
    if (pc::ChangeDir(dir + s) == pc::kDiskOk) pc::ChangeDir("A:\\");
    Walk(sub, depth + 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const testing_support::TempDir kDir;
  if (kDir.Path().empty()) std::abort();
  const std::string& dir = kDir.Path();
  static const pc::FloppyFormat kFormats[] = {pc::FloppyFormat::k360K, pc::FloppyFormat::k720K,
                                              pc::FloppyFormat::k1200K, pc::FloppyFormat::k1440K};
  std::vector<std::uint8_t> image = pc::fat::FormatFloppy(kFormats[data[0] & 3], 1);
  std::size_t at = (data[0] & 0x80) != 0 ? 0 : 512;
  std::size_t n = size - 1 < image.size() - at ? size - 1 : image.size() - at;
  std::memcpy(image.data() + at, data + 1, n);
  std::string path = dir + "/disk.img";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size())
    std::abort();
  std::fclose(out);

  pc::UseLocalMachine(pc::kColourMode);
  std::string error;
  if (pc::ConfigureDrives({"A=" + path}, "A:\\", &error)) {
    int budget = 2000;
    Walk("A:\\", 0, &budget);
    pc::DiskFree();
    // Writes on the damaged disk.
    std::vector<std::uint8_t> bytes(5000, 0x5A);
    for (const char* name : {"NEW.DAT", "A:\\SUB\\NEW.DAT"}) {
      pc::DiskFile f;
      if (pc::CreateFile(name, 1, &f) == pc::kDiskOk) {
        pc::WriteRecords(f, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr);
        pc::CloseFile(&f);
      }
    }
    pc::SearchRec rec;
    if (pc::FindFirst("*.*", 0, &rec) == pc::kDiskOk) {
      pc::DiskFile f;
      if (pc::OpenFile(rec.name, 1, &f) == pc::kDiskOk) {
        std::int32_t records = 0;
        pc::FileSize(f, &records);
        pc::Seek(f, records);
        pc::WriteRecords(f, bytes.data(), 3000, nullptr);
        pc::CloseFile(&f);
      }
      pc::RenameFile(rec.name, "MOVED.X");
      pc::EraseFile("MOVED.X");
    }
    pc::MakeDir("NEWDIR");
    ReadWhole("NEW.DAT");
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != image.size())
    std::abort();                         // grown or cut: written outside the image
  if (EntriesIn(dir) != 1) std::abort();  // something written beside it
  return 0;
}
