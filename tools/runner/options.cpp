// The runner's command line: its options as a table, and the help made from it.
#include "tools/runner/options.h"

#include <charconv>

#include "platform/dos/faults.h"
#include "tools/cli/option_table.h"

namespace runner {
namespace {

using Row = cli::OptionRow<RunnerOptions>;

// Reads the whole value as a decimal number and leaves `heap_bytes` alone on failure. The upper
// bound, 2147483647, is what lets SetMachineFlags narrow the value to 32 bits.
bool Heap(RunnerOptions& o, const std::string& value, std::string* error) {
  long n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The end check refuses trailing text: for "64K" from_chars reads 64 and stops at the K, one
  // character short of the end. An empty value gives an error code, as does a number too large for
  // a long, and "0" and "-5" fail the range test.
  if (ec != std::errc() || end != value.data() + value.size() || n <= 0 || n > 0x7FFFFFFF) {
    *error = "--heap takes a positive number of bytes, not '" + value + "'";
    return false;
  }
  o.heap_bytes = n;
  return true;
}

// Parses the value only to refuse a bad one while the command line is being read, with the
// parser's own message. The parsed setting is dropped and the text kept, since arming needs a
// machine, which does not exist yet; ArmFaults and CheckFillDrives parse the same text again.
bool Fail(RunnerOptions& o, const std::string& value, std::string* error) {
  pc::FaultSetting setting;
  if (!pc::ParseFaultSetting(value, &setting, error)) return false;
  // Repeated options add up in the order given, and ArmFaults arms them in that order.
  o.faults.push_back(value);
  return true;
}

// The options, in the order --help lists them.
constexpr Row kRows[] = {
    Row{"--mono", "", cli::SetFlag<&RunnerOptions::mono>,
        "monochrome display (video mode 7); default colour (mode 3)"},
    Row{"--keys", "FILE", cli::SetText<&RunnerOptions::keys_file>,
        "run headless: nothing is drawn, keys come from FILE"},
    Row{"--transcript", "FILE", cli::SetText<&RunnerOptions::transcript>,
        "write screen snapshots and events to FILE (JSON Lines)"},
    Row{"--real-time", "", cli::SetFlag<&RunnerOptions::real_time>,
        "in a headless run, delays and tones take their real time"},
    Row{"--record", "FILE", cli::SetText<&RunnerOptions::record>,
        "in a terminal run, write the keys the programs read to FILE\n"
        "as a key file that --keys replays"},
    Row{"--snapshot-typed-ahead", "", cli::SetFlag<&RunnerOptions::snapshot_typed_ahead>,
        "in a headless run, a key read that finds its key already\n"
        "in the buffer also writes a snapshot (why \"typed ahead\")"},
    Row{"--drive", "L=DIR", cli::AddText<&RunnerOptions::drives>,
        "drive L is a hard disk on host directory DIR"},
    Row{"--drive", "L=DIR:free=N", nullptr, "the same, reporting N free bytes at start"},
    Row{"--drive", "L=DISKS:FMT", nullptr,
        "a floppy drive (FMT 360K, 720K, 1.2M, 1.44M); DISKS is a\n"
        "comma-separated list of host directories and FAT12 disk\n"
        "images, '-' for none; a missing NAME.img (.ima, .dsk,\n"
        ".vfd, .flp) is made a blank formatted disk"},
    Row{"--drive", "L=IMAGES", nullptr,
        "a floppy drive of disk images (FILE or A.img,B.img,...),\n"
        "the format from their boot sectors"},
    Row{"--drive", "L=FILE", nullptr,
        "for C: to Z:, a hard-disk image: an MBR-partitioned disk\n"
        "or one FAT12 or FAT16 volume, up to 2 GB"},
    Row{"--drive", "L=FILE:SIZE", nullptr,
        "the same; a missing FILE is made a blank FAT16 hard disk\n"
        "of SIZE, 10M to 2000M (such as --drive C=hd.img:20M)"},
    Row{"--cd", "PATH", cli::SetText<&RunnerOptions::cd>,
        "current drive and directory at start, such as A:\\"},
    Row{"--heap", "N", Heap, "the installer's heap in bytes (default 100000)"},
    Row{"--resolve", "DOSPATH", cli::SetText<&RunnerOptions::resolve>,
        "print the host path of DOSPATH on the machine this runs in\n"
        "(none for a path on a disk image: exit 1)"},
    Row{"--fail", "KIND:N", Fail,
        "the Nth KIND operation of the machine's programs fails;\n"
        "KIND open, create, read, write, seek, mkdir, chdir, free,\n"
        "alloc, run, close, sync; KIND:N+ fails it and every\n"
        "later one; KIND:N=CODE fails with result code CODE;\n"
        "KIND:N! kills every program of the machine there\n"
        "(repeatable)"},
    Row{"--fail", "full:L:BYTES", nullptr,
        "drive L fills up after BYTES more bytes of file writes"},
    Row{"--fault-report", "FILE", cli::SetText<&RunnerOptions::fault_report>,
        "at the end, write how many points of each KIND the run\n"
        "passed, and the bytes written to each drive, to FILE"},
    Row{"--summary", "FILE", cli::SetText<&RunnerOptions::summary>,
        "at the end, write what the run did to FILE (JSON) and say\n"
        "it on standard error: the program's exit code, and per\n"
        "drive the files created, replaced, written, erased and\n"
        "renamed, the directories made and the writes refused\n"
        "(said on a terminal without the option); FILE lists each\n"
        "file with what happened to it"},
    Row{"--outcome-status", "", cli::SetFlag<&RunnerOptions::outcome_status>,
        "exit with the outcome the program told, when it ended with\n"
        "0: 0 complete, 1 incomplete, 3 left by the user"},
    Row{"-h, --help", "", cli::SetFlag<&RunnerOptions::help>, "print this help and exit"},
    Row{"--version", "", cli::SetFlag<&RunnerOptions::version>, "print the version and exit"},
};

// Parsing and help both use this one table, so a row added to `kRows` reaches both. A row with a
// null handler has no code to store a value: it only describes another form of an option whose
// handler stands in an earlier row of the same name.
constexpr cli::OptionTable<RunnerOptions> kTable("kalorix-pc", 23, kRows);

}  // namespace

// Works in three stages: options up to the first operand, then the checks between options, then
// the program and its arguments. On failure `o` may be partly filled, so a caller should use it
// only after true.
bool ParseRunnerOptions(int argc, char** argv, RunnerOptions* o, std::string* error) {
  // Copied before parsing starts, so the full line is kept even when an option turns out to be
  // wrong.
  o->command_line.assign(argv, argv + argc);
  // Index 0 is the runner's own name. Take gets the address of `i` and has to move it past what it
  // used, or the loop would not end.
  int i = 1;
  for (bool options = true; options && i < argc;) {
    switch (kTable.Take(argc, argv, &i, *o, error)) {
      case cli::Taken::kOption:
        break;
      case cli::Taken::kError:
        return false;
      // Both cases end option parsing, which leaves later words to the program even when they look
      // like options. With `kalorix-pc --mono A:\X.EXE --help`, --mono is taken at index 1, the
      // operand at index 2 stops the loop, and --help at index 3 becomes the program's argument
      // while `o->help` stays false.
      case cli::Taken::kEndMark:
      case cli::Taken::kOperand:
        options = false;
        break;
    }
  }
  // These three requests start no program, so they return before a missing program can be an
  // error. The --record and --keys conflict is not looked at for them either.
  if (o->help || o->version || !o->resolve.empty()) return true;
  // A set `keys_file` makes the run headless, and a recording is made from keys typed at a
  // terminal, so the two exclude each other.
  if (!o->record.empty() && !o->keys_file.empty()) {
    *error = "--record records a terminal run; it does not go with --keys";
    return false;
  }
  // Reached with options only, or with nothing at all after the runner's name. The test also
  // guards the read of `argv[i]` below.
  if (i >= argc) {
    *error = "no program to run (see kalorix-pc --help)";
    return false;
  }
  // The program is kept exactly as typed; whether it is a host path or a DOS path is decided
  // later, in LocateProgram, by looking for a '/'. The words after it are copied in order and may
  // be none.
  o->program = argv[i++];
  for (; i < argc; ++i) o->program_args.emplace_back(argv[i]);
  return true;
}

// Joins fixed text around the option list that `kTable` builds, so a changed option needs its edit
// in `kRows`, while the key, environment and exit status paragraphs have to be kept in step by
// hand.
std::string UsageText() {
  return "Usage: kalorix-pc [OPTION]... PROGRAM [ARGUMENT]...\n"
         "Start PROGRAM on a new virtual PC and exit with its exit code.\n"
         "PROGRAM is a host path when it contains '/', otherwise a path inside the machine.\n"
         "\n" +
         kTable.Help() +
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
