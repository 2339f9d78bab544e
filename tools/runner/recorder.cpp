// The session recorder: keys between waits become key-file items, written as they close.
#include "tools/runner/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/frontend/output_file.h"

namespace runner {
namespace {

// A word for a shell command line: as it is when it is plain, else in single quotes.
std::string ShellWord(const std::string& word) {
  // An empty word is not plain, since unquoted it would vanish from the command line.
  bool plain = !word.empty();
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("_./,:=@%+-", c) != nullptr;
    if (!ok) plain = false;
  }
  if (plain) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else if (c == '\n' || c == '\r') {
      out += '?';  // the header is made of comment lines
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Borrows a separate KeyFileWriter, so keys in a comment are spelled as in the items, then joins
// its lines with spaces because a comment has to stay on one line.
std::string Words(const std::vector<pc::KeyStroke>& keys) {
  pc::KeyItem item;
  item.keys = keys;
  pc::KeyFileWriter writer;
  writer.Add(item);
  std::string text = writer.Finish();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace

// Catches `log_` up with the buffer's tail. The acquire load comes before the slots are read, so a
// key counted by the tail is seen complete. The loop compares with !=, which still works when the
// 32-bit count wraps.
void KeyRecorder::KeysPushed(const pc::MachineState& m) {
  std::uint32_t tail = m.keyboard.tail.load(std::memory_order_acquire);
  for (; logged_tail_ != tail; ++logged_tail_)
    log_.push_back(m.keyboard.slots[logged_tail_ % pc::kKeyBufferSlots]);
}

// `from` and `to` are tail counts, not indexes, and must lie between `log_base_` and
// `logged_tail_`. With a base of 10, Keys(12, 15) copies the entries at 2, 3 and 4.
std::vector<pc::KeyStroke> KeyRecorder::Keys(std::uint32_t from, std::uint32_t to) const {
  auto begin = log_.begin() + static_cast<std::ptrdiff_t>(from - log_base_);
  return std::vector<pc::KeyStroke>(begin, begin + static_cast<std::ptrdiff_t>(to - from));
}

// Moves the base together with the erase; if only one changed, Keys would return the wrong keys.
void KeyRecorder::Forget(std::uint32_t upto) {
  log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(upto - log_base_));
  log_base_ = upto;
}

// Changes are stored in the order they happened, so the first one not before `end` stops the loop.
// For an item ending at 5, a change at 4 is written now, and one at 5 waits for the next item,
// whose first key has count 5. Across the wrap, 0xFFFFFFFE against 2 gives -4 and still counts as
// earlier.
void KeyRecorder::WriteDiskChangesBefore(std::uint32_t end, bool all) {
  std::size_t n = 0;
  for (; n < disks_.size(); ++n) {
    // Counts only grow (and wrap): the sign of the difference tells which came first.
    if (!all && static_cast<std::int32_t>(disks_[n].at - end) >= 0) break;
    pc::KeyItem item;
    item.kind = pc::KeyItem::Kind::kDisk;
    item.drive = disks_[n].drive;
    item.disk = disks_[n].disk;
    writer_.Add(item);
  }
  disks_.erase(disks_.begin(), disks_.begin() + static_cast<std::ptrdiff_t>(n));
}

void KeyRecorder::Wait(std::uint32_t seen_tail) {
  if (finished_) return;
  // A wait can only report keys the front-end has put in; anything else is not ours.
  if (seen_tail - item_start_ > logged_tail_ - item_start_) return;
  if (!waited_) {
    waited_ = true;
    if (seen_tail != item_start_) {
      writer_.AddComment(std::to_string(seen_tail - item_start_) +
                         " key(s) read before any program waited for one cannot be replayed: " +
                         Words(Keys(item_start_, seen_tail)));
    }
    Forget(seen_tail);
    item_start_ = seen_tail;
    return;
  }
  if (seen_tail == item_start_) return;  // waited again with no key taken in between
  // Disk changes go out ahead of the keys, and the keys are copied before Forget erases them.
  WriteDiskChangesBefore(seen_tail, false);
  pc::KeyItem item;
  item.keys = Keys(item_start_, seen_tail);
  writer_.Add(item);
  Forget(seen_tail);
  item_start_ = seen_tail;
}

// Stamped with the number of keys logged so far, so keys pushed earlier must already have gone
// through KeysPushed.
void KeyRecorder::DiskChanged(char drive, int disk) {
  if (finished_) return;
  disks_.push_back({logged_tail_, drive, disk});
}

void KeyRecorder::Finish(std::uint32_t head) {
  if (finished_) return;
  // A head outside the logged range counts as no key taken since the last wait.
  if (head - item_start_ > logged_tail_ - item_start_) head = item_start_;
  if (head != item_start_) {
    if (waited_) {
      WriteDiskChangesBefore(head, false);
      pc::KeyItem item;
      item.keys = Keys(item_start_, head);
      writer_.Add(item);
    } else {
      writer_.AddComment(std::to_string(head - item_start_) +
                         " key(s) read without any program waiting cannot be replayed: " +
                         Words(Keys(item_start_, head)));
    }
  }
  // With `all` set, changes made after the last key taken are written too, so none is lost.
  WriteDiskChangesBefore(head, true);
  if (logged_tail_ != head) {
    writer_.AddComment(std::to_string(logged_tail_ - head) +
                       " key(s) typed after the last one a program read are left out: " +
                       Words(Keys(head, logged_tail_)));
  }
  finished_ = true;
}

// Newlines in a word become '?' in ShellWord, so the command stays on its one comment line. An
// unset heap is left out, and the replay then uses the default as well.
std::string RecordingHeader(const RunnerOptions& o, const std::string& working_dir) {
  std::string command = ShellWord(o.runner_command);
  for (const std::string& drive : o.drives) command += " --drive " + ShellWord(drive);
  if (!o.cd.empty()) command += " --cd " + ShellWord(o.cd);
  if (o.mono) command += " --mono";
  if (o.heap_bytes > 0) command += " --heap " + std::to_string(o.heap_bytes);
  command += " --keys " + ShellWord(o.record) + " --transcript replay.jsonl";
  command += " " + ShellWord(o.program);
  for (const std::string& arg : o.program_args) command += " " + ShellWord(arg);
  return "# Keys of a terminal session recorded by kalorix-pc --record. Replay it headless:\n"
         "#   cd " +
         ShellWord(working_dir) +
         "\n"
         "#   " +
         command + "\n";
}

// Closes the file when Finish never ran; the item still open is then not written.
SessionRecording::~SessionRecording() {
  if (file_ != nullptr) std::fclose(file_);
}

bool SessionRecording::Open(const RunnerOptions& o, std::string* error) {
  int fd = pc::OpenOutputFile(o.record, O_TRUNC);
  file_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
  // A failed fdopen leaves the descriptor with this function, which has to close it.
  if (fd >= 0 && file_ == nullptr) close(fd);
  if (file_ == nullptr) {
    *error = "cannot write the recording '" + o.record + "': " + std::strerror(errno);
    return false;
  }
  std::string dir;
  if (char* cwd = getcwd(nullptr, 0)) {
    dir = cwd;
    std::free(cwd);
  }
  std::fputs(RecordingHeader(o, dir).c_str(), file_);
  std::fflush(file_);
  return true;
}

// Flushed after each write, so items already closed are in the file even if the runner is killed
// later.
void SessionRecording::Write() {
  if (file_ == nullptr) return;
  std::string text = recorder_.TakeText();
  if (text.empty()) return;
  std::fputs(text.c_str(), file_);
  std::fflush(file_);
}

void SessionRecording::Finish(std::uint32_t head) {
  if (file_ == nullptr) return;
  // The recorder must close its last item before FinishText collects the text. Clearing `file_`
  // afterwards turns later calls, and the destructor, into no-ops.
  recorder_.Finish(head);
  std::fputs(recorder_.FinishText().c_str(), file_);
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace runner
