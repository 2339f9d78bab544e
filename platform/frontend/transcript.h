// The transcript of a headless run: one JSON object per line, screen snapshots and events.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/machine/machine.h"

namespace pc {

// Why a snapshot was taken.
inline constexpr std::string_view kWhyKey = "key";
inline constexpr std::string_view kWhyWait = "wait";
inline constexpr std::string_view kWhyExit = "exit";
inline constexpr std::string_view kWhyEndOfKeys = "end of keys";
inline constexpr std::string_view kWhyTypedAhead = "typed ahead";  // a read that did not wait
inline constexpr std::string_view kWhyDelay = "delay";  // a delay began on a screen not yet shown

// The snapshot object of the visible page, without a trailing newline.
std::string ScreenSnapshotJson(const MachineState& m, int seq, std::string_view program,
                               std::string_view why);

class TranscriptWriter {
 public:
  TranscriptWriter() = default;
  TranscriptWriter(const TranscriptWriter&) = delete;
  TranscriptWriter& operator=(const TranscriptWriter&) = delete;
  ~TranscriptWriter();

  // Returns false when the file cannot be created.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // A write failed (with `WriteError()` its errno); what follows is not written.
  bool Failed() const { return write_error_ != 0; }
  int WriteError() const { return write_error_; }
  // Writes what is buffered and closes the file; false when anything failed to be written.
  bool Close();

  void Screen(const MachineState& m, std::string_view program, std::string_view why);
  // The number of the last snapshot (0 before the first), and whether the visible page differs
  // from what it showed.
  int LastSeq() const { return seq_; }
  bool ScreenChanged(const MachineState& m) const;
  void Tone(int hz);
  void Silence();
  void Delay(int ms);
  void Exit(std::string_view program, int code);
  // A complete JSON object from a program.
  void Raw(std::string_view json_object);
  void Flush();

 private:
  void Line(const std::string& json);

  void Check(bool ok);
  // A plain file this run wrote nothing to holds no byte of an earlier run's.
  void EmptyIfUnwritten();

  std::FILE* file_ = nullptr;
  bool regular_ = false;  // a plain file, cut and written over
  int seq_ = 0;
  int write_error_ = 0;
  std::array<std::uint8_t, kScreenColumns * kScreenRows * 2> last_page_{};
};

}  // namespace pc
