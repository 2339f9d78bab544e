// Command-line parsing of the runner.
#include "tools/runner/options.h"

#include <charconv>
#include <cstring>

#include "platform/dos/faults.h"

namespace runner {
namespace {

// --name VALUE or --name=VALUE; advances `i` past what it took.
bool TakeValue(int argc, char** argv, int* i, const char* name, std::string* value,
               std::string* error) {
  const char* arg = argv[*i];
  std::size_t len = std::strlen(name);
  if (arg[len] == '=') {
    *value = arg + len + 1;
    return true;
  }
  if (*i + 1 >= argc) {
    *error = std::string("option '") + name + "' needs a value";
    return false;
  }
  *value = argv[++*i];
  return true;
}

bool Matches(const char* arg, const char* name) {
  std::size_t len = std::strlen(name);
  return std::strncmp(arg, name, len) == 0 && (arg[len] == '\0' || arg[len] == '=');
}

}  // namespace

bool ParseRunnerOptions(int argc, char** argv, RunnerOptions* o, std::string* error) {
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (arg[0] != '-' || arg[1] == '\0') break;
    std::string value;
    if (std::strcmp(arg, "--mono") == 0) {
      o->mono = true;
    } else if (std::strcmp(arg, "--real-time") == 0) {
      o->real_time = true;
    } else if (std::strcmp(arg, "--outcome-status") == 0) {
      o->outcome_status = true;
    } else if (std::strcmp(arg, "--snapshot-typed-ahead") == 0) {
      o->snapshot_typed_ahead = true;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      o->help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      o->version = true;
    } else if (Matches(arg, "--keys")) {
      if (!TakeValue(argc, argv, &i, "--keys", &o->keys_file, error)) return false;
    } else if (Matches(arg, "--transcript")) {
      if (!TakeValue(argc, argv, &i, "--transcript", &o->transcript, error)) return false;
    } else if (Matches(arg, "--record")) {
      if (!TakeValue(argc, argv, &i, "--record", &o->record, error)) return false;
    } else if (Matches(arg, "--drive")) {
      if (!TakeValue(argc, argv, &i, "--drive", &value, error)) return false;
      o->drives.push_back(value);
    } else if (Matches(arg, "--cd")) {
      if (!TakeValue(argc, argv, &i, "--cd", &o->cd, error)) return false;
    } else if (Matches(arg, "--resolve")) {
      if (!TakeValue(argc, argv, &i, "--resolve", &o->resolve, error)) return false;
    } else if (Matches(arg, "--fail")) {
      if (!TakeValue(argc, argv, &i, "--fail", &value, error)) return false;
      pc::FaultSetting setting;
      if (!pc::ParseFaultSetting(value, &setting, error)) return false;
      o->faults.push_back(value);
    } else if (Matches(arg, "--fault-report")) {
      if (!TakeValue(argc, argv, &i, "--fault-report", &o->fault_report, error)) return false;
    } else if (Matches(arg, "--summary")) {
      if (!TakeValue(argc, argv, &i, "--summary", &o->summary, error)) return false;
    } else if (Matches(arg, "--heap")) {
      if (!TakeValue(argc, argv, &i, "--heap", &value, error)) return false;
      long n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n <= 0 || n > 0x7FFFFFFF) {
        *error = "--heap takes a positive number of bytes, not '" + value + "'";
        return false;
      }
      o->heap_bytes = n;
    } else {
      *error = std::string("unknown option '") + arg + "' (see kalorix-pc --help)";
      return false;
    }
  }
  if (o->help || o->version || !o->resolve.empty()) return true;
  if (!o->record.empty() && !o->keys_file.empty()) {
    *error = "--record records a terminal run; it does not go with --keys";
    return false;
  }
  if (i >= argc) {
    *error = "no program to run (see kalorix-pc --help)";
    return false;
  }
  o->program = argv[i++];
  for (; i < argc; ++i) o->program_args.emplace_back(argv[i]);
  return true;
}

std::string UsageText() {
  return "Usage: kalorix-pc [OPTION]... PROGRAM [ARGUMENT]...\n"
         "Start PROGRAM on a new virtual PC and exit with its exit code.\n"
         "PROGRAM is a host path when it contains '/', otherwise a path inside the machine.\n"
         "\n"
         "  --mono               monochrome display (video mode 7); default colour (mode 3)\n"
         "  --keys FILE          run headless: nothing is drawn, keys come from FILE\n"
         "  --transcript FILE    write screen snapshots and events to FILE (JSON Lines)\n"
         "  --real-time          in a headless run, delays and tones take their real time\n"
         "  --record FILE        in a terminal run, write the keys the programs read to FILE\n"
         "                       as a key file that --keys replays\n"
         "  --snapshot-typed-ahead  in a headless run, a key read that finds its key already\n"
         "                       in the buffer also writes a snapshot (why \"typed ahead\")\n"
         "  --drive L=DIR        drive L is a hard disk on host directory DIR\n"
         "  --drive L=DIR:free=N the same, reporting N free bytes at start\n"
         "  --drive L=DISKS:FMT  a floppy drive (FMT 360K, 720K, 1.2M, 1.44M); DISKS is a\n"
         "                       comma-separated list of host directories and FAT12 disk\n"
         "                       images, '-' for none; a missing NAME.img (.ima, .dsk,\n"
         "                       .vfd, .flp) is made a blank formatted disk\n"
         "  --drive L=IMAGES     a floppy drive of disk images (FILE or A.img,B.img,...),\n"
         "                       the format from their boot sectors\n"
         "  --drive L=FILE       for C: to Z:, a hard-disk image: an MBR-partitioned disk\n"
         "                       or one FAT12 or FAT16 volume, up to 2 GB\n"
         "  --drive L=FILE:SIZE  the same; a missing FILE is made a blank FAT16 hard disk\n"
         "                       of SIZE, 10M to 2000M (such as --drive C=hd.img:20M)\n"
         "  --cd PATH            current drive and directory at start, such as A:\\\n"
         "  --heap N             the installer's heap in bytes (default 100000)\n"
         "  --resolve DOSPATH    print the host path of DOSPATH on the machine this runs in\n"
         "                       (none for a path on a disk image: exit 1)\n"
         "  --fail KIND:N        the Nth KIND operation of the machine's programs fails;\n"
         "                       KIND open, create, read, write, seek, mkdir, chdir, free,\n"
         "                       alloc, run, close, sync; KIND:N+ fails it and every\n"
         "                       later one;\n"
         "                       KIND:N=CODE fails with result code CODE; KIND:N! kills\n"
         "                       every program of the machine there (repeatable)\n"
         "  --fail full:L:BYTES  drive L fills up after BYTES more bytes of file writes\n"
         "  --fault-report FILE  at the end, write how many points of each KIND the run\n"
         "                       passed, and the bytes written to each drive, to FILE\n"
         "  --summary FILE       at the end, write what the run did to FILE (JSON) and say\n"
         "                       it on standard error: the program's exit code, and per\n"
         "                       drive the files created, written and erased and the\n"
         "                       writes refused (said on a terminal without the option)\n"
         "  --outcome-status     exit with the outcome the program told, when it ended with\n"
         "                       0: 0 complete, 1 incomplete, 3 left by the user\n"
         "  --help, --version\n"
         "\n"
         "Example: a distribution image in A: and a new 20M hard disk in C:\n"
         "  kalorix-pc --drive A=dist.img --drive C=hd.img:20M --cd 'A:\\' 'A:\\INSTALL.EXE'\n"
         "\n"
         "Keys in the terminal: a single Ctrl-C goes to the program, three within two\n"
         "seconds end the run; Ctrl-Z suspends it; Ctrl-F4 puts the next disk of a floppy\n"
         "drive's list in the drive.\n"
         "\n"
         "Environment: NO_COLOR shows a colour screen without colours; TERM=dumb or no TERM\n"
         "is refused (use --keys); ESCDELAY is how long a lone Esc waits (ms, default 25);\n"
         "without --drive, C: is $XDG_DATA_HOME/kalorix/c.\n"
         "\n"
         "Exit status: the program's own (128+N when it died of signal N); 2 for bad usage\n"
         "or unreadable files; 124 when the key file ran out at a wait; 129 when the terminal\n"
         "went away; 130 after Ctrl-C three times within two seconds; 128+N when kalorix-pc\n"
         "itself was ended by signal N. See kalorix-pc(1).\n";
}

}  // namespace runner
