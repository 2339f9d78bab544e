// The event list of a run's page: each event between two snapshots as a sentence, a run of
// delays as one.
#include <string>

#include "tools/view/transcript_view.h"

namespace view {
namespace {

// Milliseconds as a person reads them: "250 ms", "1.5 s".
std::string Duration(long ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  std::string text = std::to_string(ms / 1000);
  long rest = ms % 1000;
  if (rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// Why a program could not be started, from the DOS error code the run event gives.
std::string StartError(int code) {
  switch (code) {
    case 2:
      return "no such program";
    case 5:
      return "access denied";
    case 8:
      return "not enough memory";
    case 11:
      return "not a program it can start";
    default:
      return "error " + std::to_string(code);
  }
}

std::string RunSentence(const nlohmann::json& e) {
  std::string program = e.value("program", "?");
  std::string params = e.value("params", "");
  std::string dir = e.value("dir", "");
  std::string text = program;
  if (!params.empty()) text += " " + params;
  std::string where = dir.empty() ? "" : " in " + dir;
  int error = e.value("error", 0);
  if (error != 0) return "Could not start " + text + where + ": " + StartError(error) + ".";
  return "Ran " + text + where + ": it ended with exit code " +
         std::to_string(e.value("exit_code", 0)) + ".";
}

// The words of a JSON array of strings, a space between them.
std::string Words(const nlohmann::json& list) {
  std::string text;
  if (!list.is_array()) return text;
  for (const auto& word : list) {
    if (!word.is_string()) continue;
    if (!text.empty()) text += ' ';
    text += word.get<std::string>();
  }
  return text;
}

// The run's own events: its header, the keys the programs took at a wait, its end.
std::string RunEventSentence(const nlohmann::json& e) {
  std::string kind = e.value("event", "");
  if (kind == "header")
    return "kalorix-pc " + e.value("kalorix_pc", "?") + " ran (" + e.value("front_end", "?") +
           ", time zone " + e.value("time_zone", "?") +
           "): " + Words(e.value("command", nlohmann::json())) + ".";
  if (kind == "keys")
    return e.value("program", "?") + " took " + Words(e.value("keys", nlohmann::json())) +
           " at snapshot #" + std::to_string(e.value("seq", 0)) + ".";
  std::string end = "The run ended (" + e.value("ended", "?") + ") with exit status " +
                    std::to_string(e.value("status", 0));
  nlohmann::json told = e.value("outcome", nlohmann::json());
  std::string result = told.is_object() ? told.value("result", "") : "";
  if (!result.empty()) {
    end += "; the installation: " + result;
    if (told.value("reason", nlohmann::json()).is_string())
      end += " (" + told.value("reason", "") + ")";
  }
  return end + ".";
}

}  // namespace

std::string EventSentence(const nlohmann::json& e) {
  std::string kind = e.value("event", "");
  if (kind == "tone") return "A tone of " + std::to_string(e.value("hz", 0)) + " Hz sounded.";
  if (kind == "silence") return "The tone stopped.";
  if (kind == "delay") return "The program paused for " + Duration(e.value("ms", 0)) + ".";
  if (kind == "exit")
    return e.value("program", "?") + " ended with exit code " + std::to_string(e.value("code", 0)) +
           ".";
  if (kind == "disk") {
    int disk = e.value("disk", 0);
    std::string drive = "Drive " + e.value("drive", "?");
    return disk == 0 ? drive + " was emptied." : drive + " got disk " + std::to_string(disk) + ".";
  }
  if (kind == "run") return RunSentence(e);
  if (kind == "header" || kind == "keys" || kind == "end") return RunEventSentence(e);
  return e.dump();
}

namespace {

// "RESPACK.EXE" of "C:\\DIET\\respack.exe", for matching a run with the end of its program.
std::string ProgramName(std::string path) {
  std::size_t slash = path.find_last_of("\\/:");
  if (slash != std::string::npos) path.erase(0, slash + 1);
  for (char& c : path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return path;
}

}  // namespace

void EventList::Add(const nlohmann::json& e) {
  std::string kind = e.value("event", "");
  // A program's end followed by its parent's word on the run: one sentence, the parent's.
  if (kind == "run" && !ended_.empty() && ended_ == ProgramName(e.value("program", ""))) {
    lines_.pop_back();
    ended_.clear();
    lines_.push_back(EventSentence(e));
    return;
  }
  ended_ = kind == "exit" ? ProgramName(e.value("program", "")) : "";
  bool delay = kind == "delay";
  long ms = e.value("ms", 0L);
  if (delay && delay_count_ > 0 && !lines_.empty()) {
    lines_.pop_back();  // the run of delays so far, said again with this one
    delay_mixed_ = delay_mixed_ || ms != delay_each_;
    ++delay_count_;
    delay_total_ += ms;
    std::string each = delay_mixed_ ? "" : " of " + Duration(delay_each_);
    lines_.push_back("The program paused for " + Duration(delay_total_) + " (" +
                     std::to_string(delay_count_) + " delays" + each + ").");
    return;
  }
  delay_count_ = delay ? 1 : 0;
  delay_total_ = ms;
  delay_each_ = ms;
  delay_mixed_ = false;
  lines_.push_back(EventSentence(e));
}

std::vector<std::string> EventList::Take() {
  delay_count_ = 0;
  ended_.clear();
  std::vector<std::string> lines;
  lines.swap(lines_);
  return lines;
}

}  // namespace view
