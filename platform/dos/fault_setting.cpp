// Fault injection: the setting parser, arming rules on the machine, and the report of counts.
#include <atomic>
#include <charconv>

#include "platform/dos/disk.h"
#include "platform/dos/faults.h"
#include "platform/machine/machine.h"

namespace pc {
namespace {

// Indexed by the numeric value of FaultKind, in the same order as kDefaultCodes below.
// ParseFaultSetting casts the index of a matched name straight to FaultKind, so a kind added or
// moved in the enum has to be added or moved in both tables.
constexpr const char* kKindNames[kFaultKinds] = {"open",  "create", "read",  "write",
                                                 "seek",  "mkdir",  "chdir", "free",
                                                 "alloc", "run",    "close", "sync"};
constexpr std::int32_t kDefaultCodes[kFaultKinds] = {
    kAccessDenied,    kAccessDenied,    kReadFault,    kWriteFault,
    kSeekFault,       kAccessDenied,    kPathNotFound, -1,
    kNotEnoughMemory, kNotEnoughMemory, kWriteFault,   kWriteFault};

FaultSharedState* Faults() {
  MachineState* m = Machine();
  return m != nullptr ? &m->faults : nullptr;
}

// The whole text has to be a number: "12x", a leading blank or plus sign, an empty text and a
// value too large for T all give false. "12x" still stores 12 in *value, so callers must go by the
// result.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseFaultSetting(std::string_view text, FaultSetting* setting, std::string* error) {
  *setting = FaultSetting{};
  std::string quoted = "'" + std::string(text) + "'";
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    *error = "bad fault " + quoted + " (expected KIND:N or full:L:BYTES)";
    return false;
  }
  std::string_view kind = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  if (kind == "full") {
    std::size_t second = rest.find(':');
    std::string_view letter = rest.substr(0, second);
    char l = letter.size() == 1 ? letter[0] : '\0';
    if (l >= 'a' && l <= 'z') l = static_cast<char>(l - 32);
    // The test for a missing second colon comes first because npos + 1 wraps to 0, and the substr
    // would then hand all of `rest` to ParseNumber.
    if (second == std::string_view::npos || l < 'A' || l > 'Z' ||
        !ParseNumber(rest.substr(second + 1), &setting->fill_bytes) || setting->fill_bytes < 0) {
      *error = "bad fault " + quoted + " (expected full:L:BYTES, such as full:C:100000)";
      return false;
    }
    setting->fill = true;
    setting->drive = l - 'A';
    return true;
  }
  int index = -1;
  for (int i = 0; i < kFaultKinds; ++i)
    if (kind == kKindNames[i]) index = i;
  if (index < 0) {
    *error =
        "unknown fault kind in " + quoted +
        " (open, create, read, write, seek, mkdir, chdir, free, alloc, run, close, sync, full)";
    return false;
  }
  setting->kind = static_cast<FaultKind>(index);
  // The code is cut off before the suffix is looked at, so a suffix belongs in front of it:
  // "read:3+=5" fails from the third read on with code 5, while "read:3=5+" is refused as a bad
  // code.
  std::size_t equals = rest.find('=');
  if (equals != std::string_view::npos) {
    // Zero is refused because FaultAt returns 0 for a point that passes, and ArmFault takes 0 as a
    // request for the default code.
    if (!ParseNumber(rest.substr(equals + 1), &setting->code) || setting->code == 0) {
      *error = "bad result code in " + quoted + " (a nonzero number)";
      return false;
    }
    rest = rest.substr(0, equals);
  }
  if (!rest.empty() && rest.back() == '+') {
    setting->and_after = true;
    // With a code given, the '!' stays in `rest` and the number parse below refuses it, as in
    // "write:3!=5".
    rest.remove_suffix(1);
  } else if (!rest.empty() && rest.back() == '!' && equals == std::string_view::npos) {
    setting->kill = true;
    rest.remove_suffix(1);
  }
  // FaultAt reads a fail_at of 0 as no rule, so points start at 1.
  if (!ParseNumber(rest, &setting->at) || setting->at == 0) {
    *error = "bad point number in " + quoted + " (1 for the first)";
    return false;
  }
  return true;
}

bool ArmFault(const FaultSetting& setting) {
  FaultSharedState* f = Faults();
  if (f == nullptr || setting.drive < 0 || setting.drive >= kFaultDrives) return false;
  if (setting.fill) {
    f->fill_armed[setting.drive] = 1;
    // FaultWriteRoom subtracts the drive's counted bytes from this limit: 1000 with 300 counted
    // leaves room for 700.
    f->fill_at[setting.drive] = setting.fill_bytes;
  } else {
    // Each kind has one rule, so arming it again replaces the earlier one. The count of points
    // passed is left alone.
    FaultRule& rule = f->rules[static_cast<int>(setting.kind)];
    rule.fail_at = setting.at;
    rule.and_after = setting.and_after ? 1 : 0;
    rule.kill = setting.kill ? 1 : 0;
    rule.code = setting.code != 0 ? setting.code : kDefaultCodes[static_cast<int>(setting.kind)];
  }
  // The hooks neither count nor fail anything while this is 0.
  f->enabled = 1;
  return true;
}

void EnableFaultCounting() {
  if (FaultSharedState* f = Faults()) f->enabled = 1;
}

void ClearFaults() {
  if (FaultSharedState* f = Faults()) *f = FaultSharedState{};
}

const char* FaultKindName(FaultKind kind) { return kKindNames[static_cast<int>(kind)]; }

std::uint32_t FaultPointsPassed(FaultKind kind) {
  FaultSharedState* f = Faults();
  if (f == nullptr) return 0;
  // Loaded atomically because other programs of the machine may be adding to the shared count.
  return std::atomic_ref<std::uint32_t>(f->passed[static_cast<int>(kind)]).load();
}

std::int64_t BytesWrittenToDrive(int drive) {
  FaultSharedState* f = Faults();
  if (f == nullptr || drive < 0 || drive >= kFaultDrives) return 0;
  return std::atomic_ref<std::int64_t>(f->written[drive]).load();
}

// Counts are loaded one by one, so a report taken while programs run is no single snapshot.
// Without a machine each kind shows 0 and no drive is listed.
std::string FaultReport() {
  std::string out;
  for (int i = 0; i < kFaultKinds; ++i)
    out += std::string(kKindNames[i]) + " " +
           std::to_string(FaultPointsPassed(static_cast<FaultKind>(i))) + "\n";
  for (int d = 0; d < kFaultDrives; ++d) {
    std::int64_t n = BytesWrittenToDrive(d);
    if (n > 0)
      out += std::string("written ") + static_cast<char>('A' + d) + " " + std::to_string(n) + "\n";
  }
  return out;
}

}  // namespace pc
