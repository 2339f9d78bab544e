// A stand-in for the installer's prompts in unit tests: each question takes the next scripted
// answer, and every question and message is written down in the order it came.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "install/prompts.h"

namespace install_test {

class ScriptedPrompts final : public install::Prompts {
 public:
  // Answers in order: "Y"/"N" for the yes-no questions, "Enter"/"Esc" for the disk prompts and
  // the directory that cannot be made, "F10" for the disk prompt's quit.
  explicit ScriptedPrompts(std::vector<std::string> answers = {})
      : answers_(answers.begin(), answers.end()) {}
  ~ScriptedPrompts() override { EXPECT_TRUE(answers_.empty()) << "unused answers"; }
  ScriptedPrompts(const ScriptedPrompts&) = delete;
  ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

  // What was asked and shown: "overwrite C:\DIET\X", "disk C:\DIST\X", "show  Installing...".
  const std::vector<std::string>& Log() const { return log_; }
  bool Asked(std::string_view entry) const {
    for (const auto& e : log_)
      if (e == entry) return true;
    return false;
  }

  void Show(std::string_view line1, std::string_view line2, std::string_view line3) override {
    log_.push_back("show " + std::string(line1) + "|" + std::string(line2) + "|" +
                   std::string(line3));
  }
  void Clear() override { log_.emplace_back("clear"); }
  void WaitForKey() override { log_.emplace_back("wait"); }
  bool UnableToCreateDirectoryEscaped(std::string_view directory) override {
    log_.push_back("unable to create " + std::string(directory));
    return Next() == "Esc";
  }
  bool PreparedDiskEscaped(std::string_view target, bool again) override {
    log_.push_back(std::string(again ? "prepared again " : "prepared ") + std::string(target));
    return Next() == "Esc";
  }
  bool CorrectSourceDiskAbandoned(std::string_view source) override {
    log_.push_back("correct disk " + std::string(source));
    return Next() != "Enter";
  }
  install::DiskAnswer DiskForFile(std::string_view path) override {
    log_.push_back("disk " + std::string(path));
    std::string answer = Next();
    if (answer == "F10") return install::DiskAnswer::kQuit;
    return answer == "Esc" ? install::DiskAnswer::kSkip : install::DiskAnswer::kInserted;
  }
  bool Overwrite(std::string_view path) override {
    log_.push_back("overwrite " + std::string(path));
    return Next() == "Y";
  }
  bool ContinueAfterCopyError() override {
    log_.emplace_back("copy error");
    return Next() == "Y";
  }
  bool SecondDiskInserted(std::string_view directory) override {
    log_.push_back("second disk " + std::string(directory));
    return Next() == "Enter";
  }
  void NoSpace() override { log_.emplace_back("no space"); }
  void DiskFileError() override { log_.emplace_back("disk file error"); }
  void NoMemoryForRecords() override { log_.emplace_back("no memory"); }

 private:
  std::string Next() {
    if (answers_.empty()) {
      ADD_FAILURE() << "no answer left for: " << log_.back();
      return "Esc";
    }
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::deque<std::string> answers_;
  std::vector<std::string> log_;
};

}  // namespace install_test
