// The table's matching of an argument to a row, and its help lines.
#include "tools/cli/option_table.h"

namespace cli::detail {

bool NameIn(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    std::size_t comma = names.find(", ");
    if (names.substr(0, comma) == name) return true;
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
  }
  return false;
}

std::string HelpLines(std::string_view names, std::string_view value, std::string_view help,
                      std::size_t column) {
  std::string text = "  " + std::string(names);
  if (!value.empty()) text += " " + std::string(value);
  // A long first column has its help two spaces after it.
  text += text.size() < column ? std::string(column - text.size(), ' ') : "  ";
  for (std::size_t start = 0;;) {
    std::size_t nl = help.find('\n', start);
    text += help.substr(start, nl - start);
    text += '\n';
    if (nl == std::string_view::npos) return text;
    text += std::string(column, ' ');
    start = nl + 1;
  }
}

}  // namespace cli::detail
