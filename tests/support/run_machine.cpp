// Test support: headless runs of kalorix-pc.
#include "tests/support/run_machine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

std::vector<nlohmann::json> MachineRun::Screens() const { return Events("screen"); }

std::vector<nlohmann::json> MachineRun::Events(const std::string& kind) const {
  std::vector<nlohmann::json> out;
  for (const auto& e : transcript) {
    if (e.value("event", "") == kind) out.push_back(e);
  }
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kalorix-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(File(name), std::ios::binary);
  out << content;
}

std::string BinPath(const std::string& name) { return std::string(KALORIX_BIN_DIR) + "/" + name; }

MachineRun RunMachine(const std::vector<std::string>& args, const std::string& keys) {
  TempDir dir;
  dir.Write("keys", keys);
  std::vector<std::string> argv_strings{BinPath("kalorix-pc"), "--keys", dir.File("keys"),
                                        "--transcript", dir.File("transcript")};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  MachineRun run;
  std::string err_path = dir.File("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    (void)err;
    std::FILE* in = std::freopen("/dev/null", "r", stdin);
    (void)in;
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream err_in(err_path);
  std::stringstream err_text;
  err_text << err_in.rdbuf();
  run.stderr_text = err_text.str();
  std::ifstream transcript(dir.File("transcript"));
  std::string line;
  while (std::getline(transcript, line)) {
    if (!line.empty()) run.transcript.push_back(nlohmann::json::parse(line));
  }
  return run;
}

}  // namespace testing_support
