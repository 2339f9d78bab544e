// Command lines read from a table: one row an option, with the help text beside it, so that an
// option's parsing and its line in --help are written in one place.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace cli {

// One row of a table: the option's names, the value it takes, what it does and its help.
template <typename Options>
struct OptionRow {
  // The names it goes by, ", " between them ("-h, --help").
  std::string_view names;
  // What its value stands for in the help ("FILE"); empty for an option without a value.
  std::string_view value;
  // Applies the option; false with a one-line reason for a value it refuses. Null: another
  // form of the option of the row above, a line of the help only.
  bool (*apply)(Options& options, const std::string& value, std::string* error);
  // The help beside it, '\n' between its lines; empty: left out of the help.
  std::string_view help;
};

namespace detail {
template <typename Member>
struct MemberOf;
template <typename Class, typename Type>
struct MemberOf<Type Class::*> {
  using Options = Class;
};
}  // namespace detail

// The actions of the common rows: an option that sets a flag, one whose value is kept as it is,
// and one that may be given again, each value added to a list.
template <auto Field>
bool SetFlag(typename detail::MemberOf<decltype(Field)>::Options& o, const std::string& /*value*/,
             std::string* /*error*/) {
  o.*Field = true;
  return true;
}
template <auto Field>
bool SetText(typename detail::MemberOf<decltype(Field)>::Options& o, const std::string& value,
             std::string* /*error*/) {
  o.*Field = value;
  return true;
}
template <auto Field>
bool AddText(typename detail::MemberOf<decltype(Field)>::Options& o, const std::string& value,
             std::string* /*error*/) {
  (o.*Field).push_back(value);
  return true;
}

// How one argument was read.
enum class Taken {
  kOption,   // an option of the table, applied; the next argument is after its value
  kEndMark,  // "--": the options end, the argument after it is the first operand
  kOperand,  // not an option ('-' alone is an operand)
  kError,    // an unknown option, a value missing or refused: the reason is said
};

namespace detail {
// Whether `name` is one of `names` (", " between them).
bool NameIn(std::string_view names, std::string_view name);
std::string HelpLines(std::string_view names, std::string_view value, std::string_view help,
                      std::size_t column);
}  // namespace detail

// The table of a program's options; `program` names it in the reasons ("see kalorix-pc --help").
template <typename Options>
class OptionTable {
 public:
  constexpr OptionTable(std::string_view program, std::size_t help_column,
                        std::span<const OptionRow<Options>> rows)
      : program_(program), help_column_(help_column), rows_(rows) {}

  // Reads argv[*i] and, for an option that takes one, its value (--name VALUE or --name=VALUE),
  // and moves *i past what it read.
  Taken Take(int argc, char** argv, int* i, Options& options, std::string* error) const {
    std::string_view arg = argv[*i];
    if (arg == "--") {
      ++*i;
      return Taken::kEndMark;
    }
    if (arg.size() < 2 || arg[0] != '-') return Taken::kOperand;
    std::size_t value_at = arg.find('=');
    std::string name(arg.substr(0, value_at));
    const OptionRow<Options>* found = Find(name);
    if (found == nullptr) {
      *error =
          "unknown option '" + std::string(arg) + "' (see " + std::string(program_) + " --help)";
      return Taken::kError;
    }
    const OptionRow<Options>& row = *found;
    std::string value;
    if (row.value.empty() && value_at != std::string_view::npos) {
      *error = "option '" + name + "' takes no value";
      return Taken::kError;
    }
    if (!row.value.empty() && value_at != std::string_view::npos) {
      value = arg.substr(value_at + 1);
    } else if (!row.value.empty()) {
      if (*i + 1 >= argc) {
        *error = "option '" + name + "' needs a value";
        return Taken::kError;
      }
      value = argv[++*i];
    }
    ++*i;
    return row.apply(options, value, error) ? Taken::kOption : Taken::kError;
  }

  // The options' part of --help: each row's names and value, its help beside them.
  std::string Help() const {
    std::string text;
    for (const OptionRow<Options>& row : rows_)
      if (!row.help.empty())
        text += detail::HelpLines(row.names, row.value, row.help, help_column_);
    return text;
  }

 private:
  const OptionRow<Options>* Find(std::string_view name) const {
    for (const OptionRow<Options>& row : rows_)
      if (row.apply != nullptr && detail::NameIn(row.names, name)) return &row;
    return nullptr;
  }

  std::string_view program_;
  std::size_t help_column_;
  std::span<const OptionRow<Options>> rows_;
};

}  // namespace cli
