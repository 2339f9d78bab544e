// A child for the launcher's end-to-end tests: writes its arguments' bytes and ends.
//   emit-bytes CODE ITEM...   ITEM is O:TEXT (standard output), E:TEXT (standard error) or K
//                             (read one key with the console services and write "key=N");
//                             TEXT takes \r \n \t \a \b \\ and \xHH. Ends with code CODE.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/console_services.h"
#include "platform/dos/program.h"

namespace {

std::string Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'x':
        if (i + 2 < text.size()) {
          out.push_back(static_cast<char>(
              std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
          i += 2;
        }
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

void Put(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  int code = argc > 1 ? std::atoi(argv[1]) : 0;
  for (int i = 2; i < argc; ++i) {
    std::string_view item = argv[i];
    if (item == "K") {
      Put(STDOUT_FILENO, "key=" + std::to_string(pc::ReadKey()));
    } else if (item.size() >= 2 && item[1] == ':') {
      Put(item[0] == 'E' ? STDERR_FILENO : STDOUT_FILENO, Decode(item.substr(2)));
    }
  }
  pc::EndProgram(code);
}
