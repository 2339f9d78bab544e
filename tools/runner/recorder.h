// Records the keys of a terminal session as a key file that a headless run (--keys) replays:
// the same programs get the same keys at the same waits.
//
// The rule. The headless runner puts the next item of the key file in the keyboard buffer at
// each wait, and only then; a program that finds the buffer empty sends a wait with the
// buffer's tail count, and at that moment every key put in before it has been taken out (read,
// or thrown away by a flush). So the keys taken out between two waits are exactly the keys whose
// tail counts lie between the counts the two waits carried, and together they must be the one
// item the replay delivers at the first of the two waits:
//   - item i holds the keys with counts in [tail at wait i, tail at wait i+1);
//   - one key is a one-key item; several (typed ahead while a program was busy, a key a child
//     left for its parent, a key a flush threw away) are a [ ... ] group, so that the replay's
//     reads, polls and flushes find them in the buffer where the session's did. An extended
//     key is one key of the buffer, however many reads it takes;
//   - at the end of the machine, the keys up to the buffer's head (the last one a program took)
//     close the last item; keys typed but never read are left out.
// Keys taken out before the first wait have no wait to come with in a replay; they are written
// as a comment. A disk change goes before the item that holds the first key typed after it, so
// the replay makes it at that item's wait, before the key is delivered.
// What the key file cannot say: when a program polls or flushes between two keys of one item,
// the session's poll saw only the first, the replay's sees both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/frontend/keywriter.h"
#include "platform/machine/machine.h"
#include "tools/runner/options.h"

namespace runner {

class KeyRecorder {
 public:
  // Copies the keys the front-end put in the buffer since the last call. Call it after every
  // push, before the programs can take 256 more keys out.
  void KeysPushed(const pc::MachineState& m);
  // A program found the buffer empty when its tail count was `seen_tail`.
  void Wait(std::uint32_t seen_tail);
  // Disk `disk` went into drive `drive` (from the terminal's disk-change key).
  void DiskChanged(char drive, int disk);
  // The machine ended with the buffer's head at `head`; closes the last item.
  void Finish(std::uint32_t head);

  // Key-file text of the items closed so far; not returned again.
  std::string TakeText() { return writer_.TakeLines(); }
  std::string FinishText() { return writer_.Finish(); }

 private:
  struct DiskChange {
    std::uint32_t at;  // the tail count when the disk changed
    char drive;
    int disk;
  };

  std::vector<pc::KeyStroke> Keys(std::uint32_t from, std::uint32_t to) const;
  void WriteDiskChangesBefore(std::uint32_t end, bool all);
  void Forget(std::uint32_t upto);

  pc::KeyFileWriter writer_;
  std::vector<pc::KeyStroke> log_;  // keys from count `log_base_` on
  std::uint32_t log_base_ = 0;
  std::uint32_t logged_tail_ = 0;
  std::uint32_t item_start_ = 0;  // the tail count at the last wait
  bool waited_ = false;
  bool finished_ = false;
  std::vector<DiskChange> disks_;
};

// The first lines of a recording: what it is, where the session ran and how to replay it.
std::string RecordingHeader(const RunnerOptions& o, const std::string& working_dir);

// The recorder of a session and the file it writes to, line by line as items close.
class SessionRecording {
 public:
  ~SessionRecording();
  bool Open(const RunnerOptions& o, std::string* error);
  bool Active() const { return file_ != nullptr; }
  KeyRecorder& Recorder() { return recorder_; }
  // Writes what has closed; Finish also writes the rest and closes the file.
  void Write();
  void Finish(std::uint32_t head);

 private:
  KeyRecorder recorder_;
  std::FILE* file_ = nullptr;
};

}  // namespace runner
