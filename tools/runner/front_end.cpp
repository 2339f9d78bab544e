// The front-end a run gets, and the transcript the front-ends share.
#include "tools/runner/front_end.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/frontend/keywriter.h"
#include "platform/machine/channel.h"
#include "tools/runner/front_ends.h"

namespace runner {

void Complain(const std::string& message) {
  std::fprintf(stderr, "kalorix-pc: %s\n", message.c_str());
}

// Good only for differences and timeouts: the monotonic clock has no relation to the time of day,
// and setting the host's clock does not make it jump.
std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::unique_ptr<FrontEnd> MakeFrontEnd(const RunnerOptions& options, std::string* error) {
  // A key file wins over --record, which is then not looked at. This is also the one branch that
  // can return null and fill `error`.
  if (!options.keys_file.empty()) return MakeHeadlessFrontEnd(options, error);
  std::unique_ptr<TerminalFront> terminal = MakeTerminalFrontEnd(options);
  if (options.record.empty()) return terminal;
  return MakeRecordingFrontEnd(options, std::move(terminal));
}

namespace {

void AppendStrings(std::string& j, const std::vector<std::string>& texts) {
  j += "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) j += ",";
    pc::AppendJsonString(j, texts[i]);
  }
  j += "]";
}

// The host's time zone as the programs' clock sees it: "CET +0100".
std::string TimeZone() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Z %z", &local);
  // strftime gives 0 and leaves the buffer undefined when the text does not fit, so the length
  // comes from `n`, which makes that case an empty string.
  return std::string(text, n);
}

// A key as a key file names it, or its character and scan code where it has no name.
std::string KeyName(pc::KeyStroke key) {
  std::string word = pc::KeyWord(key);
  if (!word.empty()) return word;
  // The quotes are part of the name, so a typed character stays distinct from a key's word. A key
  // with neither, say character 0 and scan code 0x3B, becomes 00:3B.
  if (pc::IsTextKey(key)) return "\"" + std::string(1, static_cast<char>(key.character)) + "\"";
  char text[16];
  std::snprintf(text, sizeof text, "%02X:%02X", key.character, key.scan);
  return text;
}

}  // namespace

bool RunTranscript::Open(std::string_view front_end, std::string* error) {
  if (options_.transcript.empty()) return true;
  if (!writer_.Open(options_.transcript)) {
    *error = "cannot write the transcript '" + options_.transcript + "': " + std::strerror(errno);
    return false;
  }
  // The version is pasted in as a literal and gets no escaping, so it must hold no quote or
  // backslash; the run's own strings go through AppendJsonString.
  std::string j = "{\"event\":\"header\",\"kalorix_pc\":\"" KALORIX_VERSION "\",\"command\":";
  AppendStrings(j, options_.command_line);
  j += ",\"drives\":";
  AppendStrings(j, options_.drives);
  j += ",\"cd\":";
  pc::AppendJsonString(j, options_.cd);
  j += ",\"time_zone\":";
  pc::AppendJsonString(j, TimeZone());
  j += ",\"front_end\":";
  pc::AppendJsonString(j, front_end);
  writer_.Raw(j + "}");
  return true;
}

RunEnd RunTranscript::Wait(const pc::MachineState& m, const KeyWait& wait) {
  // The snapshot has to come before LastSeq, whose number the later keys event carries to point
  // back at this screen. The flush lets a reader of the file see the screen while the program
  // still waits, and brings a write failure out before Check looks for one.
  writer_.Screen(m, wait.program, wait.why);
  writer_.Flush();
  wait_seq_ = writer_.LastSeq();
  wait_program_ = wait.program;
  // Kept as a view, not a copy, so the reason must be text that outlives the wait, as constants
  // like pc::kWhyKey do; the program's name is copied.
  wait_why_ = wait.why;
  return Check();
}

void RunTranscript::Keys(const std::vector<pc::KeyStroke>& keys) {
  // Until Wait has run, wait_seq_ is 0 and there is no screen for the keys to answer, so they are
  // left out.
  if (keys.empty() || wait_seq_ == 0) return;
  std::string j = "{\"event\":\"keys\",\"seq\":" + std::to_string(wait_seq_) + ",\"program\":";
  pc::AppendJsonString(j, wait_program_);
  j += ",\"wait\":";  // not "why": that field marks a snapshot
  pc::AppendJsonString(j, wait_why_);
  std::vector<std::string> names;
  for (pc::KeyStroke key : keys) names.push_back(KeyName(key));
  j += ",\"keys\":";
  AppendStrings(j, names);
  writer_.Raw(j + "}");
}

std::vector<pc::KeyStroke> RunTranscript::KeysBetween(const pc::MachineState& m, std::uint32_t from,
                                                      std::uint32_t to) {
  std::vector<pc::KeyStroke> keys;
  // Only the ring's last turn is still there to read.
  if (to - from > static_cast<std::uint32_t>(pc::kKeyBufferSlots))
    from = to - static_cast<std::uint32_t>(pc::kKeyBufferSlots);
  // The counts are unsigned and may wrap, hence != and not <: from 0xFFFFFFFE to 1 the loop reads
  // three keys, as `to - from` also says.
  for (std::uint32_t n = from; n != to; ++n)
    keys.push_back(m.keyboard.slots[n % static_cast<std::uint32_t>(pc::kKeyBufferSlots)]);
  return keys;
}

void RunTranscript::Delay(const pc::MachineState& m, std::string_view program, int ms) {
  if (Active() && writer_.ScreenChanged(m)) writer_.Screen(m, program, pc::kWhyDelay);
  writer_.Delay(ms);
}

void RunTranscript::ProgramEnded(const pc::MachineState& m, std::string_view program, int code) {
  // Unlike in Delay, the last screen is written even when nothing changed since the previous
  // snapshot.
  writer_.Screen(m, program, pc::kWhyExit);
  writer_.Exit(program, code);
}

void RunTranscript::Tell() {
  // Check may meet the same failure at wait after wait, and Close once more at the end; the flag
  // keeps it to one message.
  if (told_) return;
  told_ = true;
  Complain("cannot write the transcript '" + options_.transcript +
           "': " + std::strerror(writer_.WriteError()));
}

RunEnd RunTranscript::Check() {
  if (!writer_.Failed()) return std::nullopt;
  Tell();
  return 2;
}

bool RunTranscript::Close(const RunOutcome& outcome) {
  // The end event must go in before the close, whose result then covers it too. After an earlier
  // failure Tell stays quiet, but the caller still gets false.
  if (Active()) writer_.Raw(SummaryEndEvent(outcome));
  if (writer_.Close()) return true;
  Tell();
  return false;
}

}  // namespace runner
