// The headless front-end: at each wait a snapshot goes to the transcript and the next item of
// the key file into the keyboard buffer; disk changes of the key file apply before the key.
#include <optional>
#include <string>

#include "platform/dos/disk.h"
#include "platform/frontend/keyfile.h"
#include "platform/machine/channel.h"
#include "tools/runner/front_ends.h"

namespace runner {
namespace {

class HeadlessFrontEnd : public FrontEnd {
 public:
  explicit HeadlessFrontEnd(const RunnerOptions& o) : options_(o), transcript_(o) {}

  // A key file that can be read twice is checked whole before the machine starts; a pipe's
  // syntax errors come up at the wait that reaches them.
  bool LoadKeys(std::string* error) {
    if (!keys_.Open(options_.keys_file, error)) return false;
    if (!keys_.CanReadAgain()) return true;
    for (;;) {
      pc::KeyItem item;
      pc::KeyFileError e;
      pc::KeyFileReader::Result r = keys_.Next(&item, &e);
      if (r == pc::KeyFileReader::Result::kEnd) break;
      if (r == pc::KeyFileReader::Result::kError) {
        *error = KeyFileMessage(e);
        return false;
      }
    }
    return keys_.Open(options_.keys_file, error);
  }

  bool Attach(MachineView* view, std::string* error) override {
    view_ = view;
    return transcript_.Open("headless", error);
  }

  void PresentScreen(bool force) override { (void)force; }

  RunEnd TakeKeys(const KeyWait& wait) override {
    pc::MachineState& m = *view_->m;
    // Disk changes apply before the next key is delivered.
    while (PeekItem() && next_->kind == pc::KeyItem::Kind::kDisk) {
      if (RunEnd end = ApplyDiskChange(*next_)) return end;
      next_.reset();
    }
    if (read_error_) return 2;
    if (!next_) {
      transcript_.Writer().Screen(m, wait.program, pc::kWhyEndOfKeys);
      transcript_.Writer().Flush();
      return 124;  // the summary says so
    }
    if (RunEnd end = transcript_.Wait(m, wait)) return end;
    const auto& keys = next_->keys;
    transcript_.Keys(keys);
    pc::PushKeys(m, keys.data(), static_cast<int>(keys.size()));
    next_.reset();
    return std::nullopt;
  }

  void Tone(int hz) override { transcript_.Writer().Tone(hz); }
  void Silence() override { transcript_.Writer().Silence(); }
  void Delay(std::string_view program, int ms) override {
    transcript_.Delay(*view_->m, program, ms);
  }
  void Flush() override {}

  void ProgramEnded(std::string_view program, int code, bool machine_ends) override {
    (void)machine_ends;
    transcript_.ProgramEnded(*view_->m, program, code);
  }

  void Snapshot(const pc::MachineState& state, std::string_view program,
                std::string_view why) override {
    transcript_.Writer().Screen(state, program, why);
  }

  void Event(std::string_view json_object) override { transcript_.Writer().Raw(json_object); }

  bool End(std::uint32_t head, const RunOutcome& outcome) override {
    (void)head;
    return transcript_.Close(outcome);
  }

 private:
  std::string KeyFileMessage(const pc::KeyFileError& e) const {
    if (e.line == 0) return e.message;
    return options_.keys_file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) +
           ": " + e.message;
  }

  // The next item of the key file into `next_`; false at its end or on an error.
  bool PeekItem() {
    if (next_) return true;
    if (read_error_) return false;
    pc::KeyItem item;
    pc::KeyFileError e;
    switch (keys_.Next(&item, &e)) {
      case pc::KeyFileReader::Result::kItem:
        next_ = std::move(item);
        return true;
      case pc::KeyFileReader::Result::kEnd:
        return false;
      case pc::KeyFileReader::Result::kError:
        Complain(KeyFileMessage(e));
        read_error_ = true;
        return false;
    }
    return false;
  }

  RunEnd ApplyDiskChange(const pc::KeyItem& item) {
    std::string error;
    if (!pc::InsertDisk(item.drive, item.disk, &error)) {
      Complain(options_.keys_file + ":" + std::to_string(item.line) + ":" +
               std::to_string(item.column) + ": " + error);
      return 2;
    }
    std::string event = "{\"event\":\"disk\",\"drive\":";
    pc::AppendJsonString(event, std::string(1, item.drive) + ":");
    event += ",\"disk\":" + std::to_string(item.disk) + "}";
    transcript_.Writer().Raw(event);
    return std::nullopt;
  }

  const RunnerOptions& options_;
  MachineView* view_ = nullptr;
  RunTranscript transcript_;
  pc::KeyFileReader keys_;
  std::optional<pc::KeyItem> next_;
  bool read_error_ = false;
};

}  // namespace

std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd(const RunnerOptions& options, std::string* error) {
  auto front = std::make_unique<HeadlessFrontEnd>(options);
  if (!front->LoadKeys(error)) return nullptr;
  return front;
}

}  // namespace runner
