// kalorix-archive: packs files into a self-extracting archive for the machine.
//
//   kalorix-archive EXTRACTOR OUT FILE...
//
// EXTRACTOR is the extractor program (SFXSTUB.EXE of the build's dist directory); each FILE
// goes in under its upper-cased file name with its modification date.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/disk.h"
#include "tools/archive/archive_format.h"

namespace fs = std::filesystem;

namespace {

// Takes the size first and fills a buffer of that length in one read. An empty file gives an empty
// string and true, since reading zero bytes leaves the stream good.
bool ReadWhole(const std::string& path, std::string* bytes) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return false;
  bytes->assign(size, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  // A file that did not open and a read that came up short both leave the stream failed, so this
  // one test covers the two.
  return static_cast<bool>(in);
}

}  // namespace

const char kUsage[] =
    "Usage: kalorix-archive EXTRACTOR OUT FILE...\n"
    "Pack FILEs, under their upper-cased names and with their dates, into the self-extracting\n"
    "archive OUT that starts with the extractor program EXTRACTOR (SFXSTUB.EXE).\n"
    "\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when written, 1 when a file cannot be read or written, 2 for bad usage.\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("kalorix-archive " KALORIX_VERSION);
    return 0;
  }
  // Every argument is checked before any file is touched, so a dash word even after the FILEs ends
  // the run with 2. A lone "-" passes and counts as a file name.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "kalorix-archive: unknown option '%s' (see kalorix-archive --help)\n",
                   argv[i]);
      return 2;
    }
  }
  // The program's name, EXTRACTOR, OUT and one FILE make four.
  if (argc < 4) {
    std::fprintf(stderr,
                 "kalorix-archive: needs EXTRACTOR, OUT and a FILE (see kalorix-archive --help)\n");
    return 2;
  }
  std::string extractor;
  if (!ReadWhole(argv[1], &extractor)) {
    std::fprintf(stderr, "kalorix-archive: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<archive::Member> members;
  // All inputs are held in memory before OUT is opened, so one that cannot be read leaves an
  // existing OUT as it was.
  for (int i = 3; i < argc; ++i) {
    archive::Member m;
    struct stat st {};
    if (stat(argv[i], &st) != 0 || !ReadWhole(argv[i], &m.bytes)) {
      std::fprintf(stderr, "kalorix-archive: cannot read %s\n", argv[i]);
      return 1;
    }
    m.name = fs::path(argv[i]).filename().string();
    // Only a to z change, whatever the locale: 'a' (97) becomes 'A' (65), while digits, dots and
    // bytes above 127 stay. The directory part is already gone, so dist/nutrix3.exe goes in as
    // NUTRIX3.EXE.
    for (char& c : m.name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    m.dos_time = pc::PackDosTime(st.st_mtime);
    members.push_back(std::move(m));
  }
  std::string image;
  std::string error;
  if (!archive::Pack(extractor, members, &image, &error)) {
    std::fprintf(stderr, "kalorix-archive: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  // Tested after close, because the last buffered bytes go out there and a full disk may show only
  // then.
  if (!out) {
    std::fprintf(stderr, "kalorix-archive: cannot write %s\n", argv[2]);
    return 1;
  }
  // A new file from the stream has no execute bits, and the archive must run as a program; `add`
  // keeps the permissions it has.
  fs::permissions(argv[2], fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  return 0;
}
