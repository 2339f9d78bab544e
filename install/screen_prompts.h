// The installer's prompts on its screen: the message area above the title box, the status
// window inside it, and the keys each question waits for.
#pragma once

#include "install/prompts.h"

namespace install {

class ScreenPrompts final : public Prompts {
 public:
  void Show(std::string_view line1, std::string_view line2, std::string_view line3) override;
  void Clear() override;
  void WaitForKey() override;
  bool UnableToCreateDirectoryEscaped(std::string_view directory) override;
  bool PreparedDiskEscaped(std::string_view target, bool again) override;
  bool CorrectSourceDiskAbandoned(std::string_view source) override;
  DiskAnswer DiskForFile(std::string_view path) override;
  bool Overwrite(std::string_view path) override;
  bool ContinueAfterCopyError() override;
  bool SecondDiskInserted(std::string_view directory) override;
  void NoSpace() override;
  void DiskFileError() override;
  void NoMemoryForRecords() override;
};

}  // namespace install
