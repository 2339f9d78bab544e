// kalorix-sample: makes the sample machine of the demo and the end-to-end tests: a plain
// distribution (dist/, and dist.img), an archive distribution (archive/), blank floppy disks, and
// a hard disk holding an earlier installation with a few user-created food records (hd/, and the
// same as a partitioned hard-disk image, hd.img).
//
//   kalorix-sample [--programs DIR] [--extractor FILE] OUTDIR
//
// DIR holds INSTALL.EXE, RESPACK.EXE and LOOKUP.EXE (default: the dist directory of the build).
// FILE is the archives' extractor (default: SFXSTUB.EXE in DIR, else in the build's dist).
// OUTDIR is made afresh; an existing one is replaced only when an earlier run made it.
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fooddb/food_record.h"
#include "platform/dos/disk.h"
#include "platform/dos/fat_disk.h"
#include "platform/machine/machine.h"
#include "tools/archive/archive_format.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".kalorix-sample";

// File sizes chosen so that the groups of the floppy plan fill the disks as the package's
// instructions say: three 360K disks, two 720K disks, or one 1.2M or 1.44M disk.
constexpr std::size_t kGroup1Bytes = 300000;  // NUTRIX3.EXE .. NOTICE.DOC
constexpr std::size_t kGroup2Bytes = 280000;  // MEAL.DAT .. RESPACK.EXE, without the help file
constexpr std::size_t kHelpBytes = 64000;
constexpr std::size_t kManualBytes = 120000;
constexpr int kPackageFoods = 550;
// REFRAME.EXE makes up the rest of group 2 after the database and the two programs: it needs to
// be a file, not to have a size of its own, so the programs may take all but this much.
constexpr std::size_t kMinimumFillerBytes = 1024;

// clang-format off
const char* const kFoods[] = {
    "apple, raw", "apple, baked", "apricot, dried", "avocado", "bacon, fried", "bagel, plain",
    "banana", "barley, pearled", "beans, kidney", "beans, green", "beef, ground lean",
    "beef, sirloin steak", "beet, boiled", "blackberries", "blueberries", "bread, rye",
    "bread, white", "bread, whole wheat", "broccoli, steamed", "brussels sprouts", "butter",
    "buttermilk", "cabbage, raw", "cantaloupe", "carrot, raw", "cashews", "cauliflower",
    "celery", "cheddar cheese", "cherries, sweet", "chicken breast, roasted", "chickpeas",
    "chocolate, dark", "clams, steamed", "cod, baked", "corn, sweet", "cottage cheese",
    "crackers, saltine", "cranberry sauce", "cream cheese", "cucumber", "dates", "egg, boiled",
    "egg, scrambled", "eggplant", "figs, dried", "flounder, baked", "garlic", "grapefruit",
    "grapes", "haddock", "ham, lean", "honey", "ice cream, vanilla", "kale", "kiwi fruit",
    "lamb chop", "leek", "lemon", "lentils, boiled", "lettuce, iceberg", "lima beans",
    "liver, beef", "macaroni", "mango", "margarine", "milk, skim", "milk, whole", "mushrooms",
    "oatmeal", "olive oil", "olives", "onion", "orange", "orange juice", "oysters", "pancake",
    "papaya", "parsnip", "peach", "peanut butter", "pear", "peas, green", "pecans",
    "pepper, green", "pineapple", "plum", "popcorn", "pork chop", "potato, baked",
    "potato, mashed", "prunes", "pumpkin", "radish", "raisins", "raspberries", "rice, brown",
    "rice, white", "salmon, baked", "sardines", "shrimp", "spaghetti", "spinach", "squash",
    "strawberries", "sugar", "sunflower seeds", "sweet potato", "tofu", "tomato", "tuna",
    "turkey, roasted", "turnip", "walnuts", "watermelon", "yogurt, plain", "zucchini",
};
// clang-format on
constexpr int kFoodNames = sizeof kFoods / sizeof kFoods[0];
const char* const kForms[] = {"", ", small", ", large", ", 1 cup", ", 100 g", ", canned"};

struct Rng {
  std::uint32_t state;
  std::uint8_t Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  }
};

fooddb::FoodRecord MakeRecord(const std::string& name, std::uint8_t user_created,
                              std::uint16_t number, Rng& rng) {
  fooddb::FoodRecord r;
  for (auto& b : r.bytes) b = rng.Next();  // the package's own nutrient data
  std::size_t n = name.size() < fooddb::kNameCapacity ? name.size() : fooddb::kNameCapacity;
  r.bytes[0] = static_cast<std::uint8_t>(n);
  std::memcpy(r.bytes.data() + 1, name.data(), n);
  r.bytes[fooddb::kUserCreatedOffset] = user_created;
  fooddb::SetRecordNumber(r, number);
  return r;
}

std::string PackageFoodName(int i) {
  return std::string(kFoods[i % kFoodNames]) + kForms[(i / kFoodNames) % 6];
}

bool WriteBytes(const fs::path& path, const std::string& bytes, std::time_t stamp) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "kalorix-sample: cannot write %s\n", path.c_str());
    return false;
  }
  utimbuf times{stamp, stamp};
  utime(path.c_str(), &times);
  return true;
}

// The directory and its parents; false, having said why, when it cannot be made.
bool MakeDirectory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "kalorix-sample: cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// Marks the named files in `dir` executable, as a host runs the machine's programs.
bool MakeExecutable(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::error_code ec;
    fs::permissions(dir / name,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (ec) {
      std::fprintf(stderr, "kalorix-sample: cannot make %s executable: %s\n", (dir / name).c_str(),
                   ec.message().c_str());
      return false;
    }
  }
  return true;
}

std::string Filler(std::size_t size, std::uint32_t seed, const char* text) {
  std::string s;
  s.reserve(size);
  Rng rng{seed};
  std::size_t text_len = std::strlen(text);
  while (s.size() < size) {
    if (text_len > 0 && rng.Next() < 32) {
      s.append(text, std::min(text_len, size - s.size()));
    } else {
      s.push_back(static_cast<char>(rng.Next()));
    }
  }
  return s;
}

std::string Database(int package_foods, const std::vector<std::pair<std::string, int>>& extra,
                     std::uint32_t seed) {
  Rng rng{seed};
  std::string bytes;
  int number = 0;
  auto add = [&](const fooddb::FoodRecord& r) {
    bytes.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  };
  for (int i = 0; i < package_foods; ++i) {
    add(MakeRecord(PackageFoodName(i), 0, static_cast<std::uint16_t>(number++), rng));
    // The user's own foods lie scattered among the package's.
    for (const auto& [name, flag] : extra) {
      if (i + 1 == package_foods / 2 + static_cast<int>(name.size())) {
        add(MakeRecord(name, static_cast<std::uint8_t>(flag), static_cast<std::uint16_t>(number++),
                       rng));
      }
    }
  }
  return bytes;
}

std::string Resources(const std::string& database) {
  std::string out;
  for (std::size_t off = 0; off + fooddb::kFoodRecordBytes <= database.size();
       off += fooddb::kFoodRecordBytes) {
    fooddb::FoodRecord r;
    std::memcpy(r.bytes.data(), database.data() + off, fooddb::kFoodRecordBytes);
    auto e = fooddb::EncodeEntry(fooddb::EntryFor(r));
    out.append(reinterpret_cast<const char*>(e.data()), e.size());
  }
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return {};
  std::string bytes(size, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in ? bytes : std::string();
}

std::time_t Stamp(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

struct File {
  const char* name;
  std::string bytes;
};

// The package's twelve files and INSTALL.EXE, as the plain distribution holds them.
bool DistributionFiles(const fs::path& programs, std::vector<File>* out) {
  std::string respack = ReadFile(programs / "RESPACK.EXE");
  std::string lookup = ReadFile(programs / "LOOKUP.EXE");
  std::string installer = ReadFile(programs / "INSTALL.EXE");
  if (respack.empty() || lookup.empty() || installer.empty()) {
    std::fprintf(stderr, "kalorix-sample: INSTALL.EXE, RESPACK.EXE and LOOKUP.EXE must be in %s\n",
                 programs.c_str());
    return false;
  }
  std::string meal = Database(kPackageFoods, {}, 7);
  std::string res = Resources(meal);
  std::size_t fixed = meal.size() + res.size() + respack.size() + lookup.size();
  if (fixed + kMinimumFillerBytes > kGroup2Bytes) {
    std::fprintf(stderr,
                 "kalorix-sample: the programs are too large for the sample disks "
                 "(%zu bytes; build without sanitizers)\n",
                 respack.size() + lookup.size());
    return false;
  }
  *out = {
      {"NUTRIX3.EXE", Filler(kGroup1Bytes - kHelpBytes - 22000 - 9500 - 3200 - 5300, 1, "NUTRIX")},
      {"NUTRIX.HLP", Filler(kHelpBytes, 2, "Press F1 for help on the current screen. ")},
      {"MEAL.IDX", Filler(22000, 3, "")},
      {"MEAL.AUX", Filler(9500, 4, "")},
      {"ORDERING.FRM", Filler(3200, 5, "Kalorix order form. Name: ____ Address: ____\r\n")},
      {"NOTICE.DOC", Filler(5300, 6, "Kalorix 3. Read this notice before you install.\r\n")},
      {"MEAL.DAT", meal},
      {"MEAL.RES", res},
      {"LOOKUP.EXE", lookup},
      {"REFRAME.EXE", Filler(kGroup2Bytes - fixed, 8, "REFRAME")},
      {"RESPACK.EXE", respack},
      {"GUIDES3.DOC", Filler(kManualBytes, 9, "Chapter. Planning your meals with Kalorix.\r\n")},
      {"INSTALL.EXE", installer},
  };
  return true;
}

bool MakeDistribution(const fs::path& dir, const std::vector<File>& files) {
  std::time_t stamp = Stamp(1993, 6, 15);
  if (!MakeDirectory(dir)) return false;
  for (const File& f : files) {
    if (!WriteBytes(dir / f.name, f.bytes, stamp)) return false;
  }
  return MakeExecutable(dir,
                        {"INSTALL.EXE", "RESPACK.EXE", "LOOKUP.EXE", "NUTRIX3.EXE", "REFRAME.EXE"});
}

// The archive distribution: the package's files in four self-extracting archives made from
// the extractor SFXSTUB.EXE, the two documents, and INSTALL.EXE.
bool MakeArchiveDistribution(const fs::path& dir, const std::vector<File>& files,
                             const fs::path& extractor_path) {
  std::string extractor = ReadFile(extractor_path);
  if (extractor.empty()) {
    std::fprintf(stderr, "kalorix-sample: the extractor %s is missing\n", extractor_path.c_str());
    return false;
  }
  std::time_t stamp = Stamp(1993, 6, 15);
  std::uint32_t dos_time = pc::PackDosTime(stamp);
  auto bytes_of = [&](const char* name) {
    for (const File& f : files)
      if (std::strcmp(f.name, name) == 0) return f.bytes;
    return std::string();
  };
  struct Archive {
    const char* name;
    std::vector<const char*> members;
  };
  // The database first in its archive: an archive that fails at once leaves an old one alone.
  const Archive archives[] = {
      {"KLXMAIN.EXE", {"NUTRIX3.EXE", "MEAL.IDX", "MEAL.AUX", "ORDERING.FRM"}},
      {"KLXHLP.EXE", {"NUTRIX.HLP"}},
      {"KLXUTIL.EXE", {"MEAL.DAT", "MEAL.RES", "LOOKUP.EXE", "REFRAME.EXE", "RESPACK.EXE"}},
      {"KLXMAN.EXE", {"GUIDES3.DOC"}},
  };
  if (!MakeDirectory(dir)) return false;
  for (const Archive& a : archives) {
    std::vector<archive::Member> members;
    for (const char* name : a.members) members.push_back({name, dos_time, bytes_of(name)});
    std::string image;
    std::string error;
    if (!archive::Pack(extractor, members, &image, &error)) {
      std::fprintf(stderr, "kalorix-sample: %s: %s\n", a.name, error.c_str());
      return false;
    }
    if (!WriteBytes(dir / a.name, image, stamp)) return false;
  }
  if (!WriteBytes(dir / "NOTICE.DOC", bytes_of("NOTICE.DOC"), stamp) ||
      !WriteBytes(dir / "PREPARE.DOC",
                  Filler(2400, 10, "Prepare three formatted disks before you install.\r\n"),
                  stamp) ||
      !WriteBytes(dir / "INSTALL.EXE", bytes_of("INSTALL.EXE"), stamp))
    return false;
  return MakeExecutable(dir,
                        {"INSTALL.EXE", "KLXMAIN.EXE", "KLXHLP.EXE", "KLXUTIL.EXE", "KLXMAN.EXE"});
}

// The hard disk's files: an earlier installation in \DIET whose database holds the user's own
// foods.
std::vector<File> HardDiskFiles(const fs::path& programs) {
  std::string meal = Database(650,
                              {{"grandma's apple pie", 1},
                               {"lentil soup, my recipe", 1},
                               {"protein shake, homemade", 1},
                               {"whale blubber", 1},
                               {"trail mix (shop)", 2}},
                              11);
  return {
      {"NUTRIX3.EXE", Filler(150000, 21, "NUTRIX")},
      {"NUTRIX.HLP", Filler(50000, 22, "")},
      {"MEAL.IDX", Filler(20000, 23, "")},
      {"MEAL.AUX", Filler(9000, 24, "")},
      {"ORDERING.FRM", Filler(3000, 25, "")},
      {"NOTICE.DOC", Filler(4000, 26, "")},
      {"MEAL.DAT", meal},
      {"MEAL.RES", Resources(meal)},
      {"LOOKUP.EXE", ReadFile(programs / "LOOKUP.EXE")},
      {"REFRAME.EXE", Filler(40000, 28, "")},
      {"RESPACK.EXE", ReadFile(programs / "RESPACK.EXE")},
      {"GUIDES3.DOC", Filler(100000, 30, "")},
  };
}

std::time_t HardDiskStamp() { return Stamp(1991, 3, 2); }

// The hard disk as a host directory.
bool MakeHardDisk(const fs::path& dir, const std::vector<File>& files) {
  fs::path diet = dir / "DIET";
  if (!MakeDirectory(diet)) return false;
  for (const File& f : files) {
    if (!WriteBytes(diet / f.name, f.bytes, HardDiskStamp())) return false;
  }
  return MakeExecutable(diet, {"LOOKUP.EXE", "RESPACK.EXE"});
}

// Writes `files` into the directory `dir` ("A:\\", "C:\\DIET\\", made first unless it is a
// root) of the disk image `image` through the disk services, every date `stamp`: also the
// directory's, through SOURCE_DATE_EPOCH, so that every run makes the same bytes.
bool WriteThroughServices(const fs::path& image, const std::string& drive, const std::string& dir,
                          const std::vector<File>& files, std::time_t stamp) {
  pc::UseLocalMachine(pc::kColourMode);
  std::string error;
  std::string epoch = std::to_string(static_cast<long long>(stamp));
  setenv("SOURCE_DATE_EPOCH", epoch.c_str(), 1);
  bool ok = pc::ConfigureDrives({drive + "=" + image.string()}, drive + ":\\", &error);
  if (!ok) std::fprintf(stderr, "kalorix-sample: %s\n", error.c_str());
  std::string where = drive + ":\\" + dir;
  if (ok && !dir.empty() && pc::MakeDir(where) != pc::kDiskOk) ok = false;
  if (!dir.empty()) where += "\\";
  std::uint32_t packed = pc::PackDosTime(stamp);
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    const File& f = files[i];
    pc::DiskFile file;
    ok = pc::CreateFile(where + f.name, 1, &file) == pc::kDiskOk;
    if (ok && !f.bytes.empty())
      ok = pc::WriteRecords(file, f.bytes.data(), static_cast<std::uint32_t>(f.bytes.size()),
                            nullptr) == pc::kDiskOk;
    if (ok) ok = pc::SetFileTime(file, packed) == pc::kDiskOk;
    ok = pc::CloseFile(&file) == pc::kDiskOk && ok;
    if (!ok) std::fprintf(stderr, "kalorix-sample: cannot write %s on %s\n", f.name, image.c_str());
  }
  // The batch of files held back goes onto the image here, where its failure can be told.
  if (ok && pc::CommitDisks() != pc::kDiskOk) {
    std::fprintf(stderr, "kalorix-sample: cannot write %s\n", image.c_str());
    ok = false;
  }
  unsetenv("SOURCE_DATE_EPOCH");
  return ok;
}

// The hard disk once more, as a partitioned 20M FAT16 image with the same files in \DIET.
bool MakeHardDiskImage(const fs::path& image, const std::vector<File>& files) {
  // A fixed volume serial, so that every sample's image has the same bytes.
  std::optional<pc::fat::BlankDisk> blank = pc::fat::FormatHardDisk(20u << 20, 0x4B4C5848);
  if (!blank) return false;
  std::string bytes(blank->head.begin(), blank->head.end());
  bytes.resize(blank->file_bytes, '\0');
  return WriteBytes(image, bytes, HardDiskStamp()) &&
         WriteThroughServices(image, "C", "DIET", files, HardDiskStamp());
}

// The plain distribution once more, as a 1.44M disk image written through the disk services.
bool MakeDistributionImage(const fs::path& image, const std::vector<File>& files) {
  // A fixed volume serial, so that every sample's image has the same bytes.
  std::vector<std::uint8_t> blank = pc::fat::FormatFloppy(pc::FloppyFormat::k1440K, 0x4B4C5831);
  std::string bytes(blank.begin(), blank.end());
  return WriteBytes(image, bytes, Stamp(1993, 6, 15)) &&
         WriteThroughServices(image, "A", "", files, Stamp(1993, 6, 15));
}

// The build's dist/ beside bin/, or an installation's lib/kalorix/dist.
fs::path DefaultPrograms() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path prefix = self.parent_path().parent_path();
  fs::path dist = prefix / "dist";
  if (!fs::exists(dist / "INSTALL.EXE", ec)) dist = prefix / "lib" / "kalorix" / "dist";
  return dist;
}

// An earlier sample in `out` goes; anything else there stays and is refused. The exit status,
// 0 when `out` is free.
int RemoveEarlierSample(const fs::path& out) {
  std::error_code ec;
  fs::file_status status = fs::status(out, ec);
  if (!fs::exists(status)) return 0;
  if (!fs::exists(out / kMarker, ec)) {
    std::fprintf(stderr, "kalorix-sample: %s exists and was not made by kalorix-sample\n",
                 out.c_str());
    return 2;
  }
  fs::remove_all(out, ec);
  if (ec) {
    std::fprintf(stderr, "kalorix-sample: cannot remove the earlier %s: %s\n", out.c_str(),
                 ec.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

const char kUsage[] =
    "Usage: kalorix-sample [--programs DIR] [--extractor FILE] OUTDIR\n"
    "Make a sample machine in OUTDIR (made afresh when an earlier kalorix-sample made it):\n"
    "dist/ the plain distribution (and dist.img, the same as a 1.44M disk image), archive/\n"
    "the archive distribution, floppy1-3/ blank disks, hd/ a hard disk with an earlier\n"
    "installation in DIET, and hd.img the same as a partitioned FAT16 hard-disk image.\n"
    "\n"
    "  --programs DIR    INSTALL.EXE, RESPACK.EXE and LOOKUP.EXE (default: the build's dist/\n"
    "                    or the installation's lib/kalorix/dist)\n"
    "  --extractor FILE  the archives' extractor (default: SFXSTUB.EXE beside the programs)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when made, 1 when a file cannot be read or written, 2 for bad usage.\n";

int main(int argc, char** argv) {
  fs::path programs;
  fs::path extractor;
  fs::path out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--programs" && i + 1 < argc) {
      programs = argv[++i];
    } else if (arg == "--extractor" && i + 1 < argc) {
      extractor = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("kalorix-sample " KALORIX_VERSION);
      return 0;
    } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
      out = arg;
    } else {
      std::fprintf(stderr, "kalorix-sample: unknown argument '%s'\n", arg.c_str());
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "kalorix-sample: no output directory (see --help)\n");
    return 2;
  }
  fs::path dist = DefaultPrograms();
  if (programs.empty()) programs = dist;
  std::error_code ec;
  if (extractor.empty())
    extractor =
        fs::exists(programs / "SFXSTUB.EXE", ec) ? programs / "SFXSTUB.EXE" : dist / "SFXSTUB.EXE";
  if (int status = RemoveEarlierSample(out); status != 0) return status;
  if (!MakeDirectory(out) || !WriteBytes(out / kMarker, "", std::time(nullptr))) return 1;
  std::vector<File> files;
  std::vector<File> hard_disk = HardDiskFiles(programs);
  if (!DistributionFiles(programs, &files) || !MakeDistribution(out / "dist", files) ||
      !MakeDistributionImage(out / "dist.img", files) ||
      !MakeArchiveDistribution(out / "archive", files, extractor) ||
      !MakeHardDisk(out / "hd", hard_disk) || !MakeHardDiskImage(out / "hd.img", hard_disk))
    return 1;
  for (const char* disk : {"floppy1", "floppy2", "floppy3"})
    if (!MakeDirectory(out / disk)) return 1;
  std::printf("sample machine made in %s\n", out.c_str());
  return 0;
}
