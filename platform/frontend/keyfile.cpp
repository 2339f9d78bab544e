// Key file parsing.
#include "platform/frontend/keyfile.h"

#include <cctype>
#include <charconv>

#include "platform/machine/keys.h"

namespace pc {
namespace {

class Parser {
 public:
  Parser(std::string_view text, std::vector<KeyItem>* items, KeyFileError* error)
      : text_(text), items_(items), error_(error) {}

  bool Run() {
    for (;;) {
      SkipBlanks();
      if (AtEnd()) break;
      if (!Item()) return false;
    }
    if (in_group_) return Fail(group_line_, group_column_, "'[' is never closed");
    return true;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  }

  void SkipBlanks() {
    while (!AtEnd()) {
      if (IsBlank(Peek())) {
        Advance();
      } else if (Peek() == '#') {
        while (!AtEnd() && Peek() != '\n') Advance();
      } else {
        break;
      }
    }
  }

  bool Fail(int line, int column, std::string message) {
    error_->line = line;
    error_->column = column;
    error_->message = std::move(message);
    return false;
  }

  void AddKeys(std::vector<KeyStroke> keys, int line, int column) {
    if (in_group_) {
      group_.insert(group_.end(), keys.begin(), keys.end());
      return;
    }
    for (KeyStroke k : keys) {
      KeyItem item;
      item.keys = {k};
      item.line = line;
      item.column = column;
      items_->push_back(std::move(item));
    }
  }

  bool Item() {
    int line = line_;
    int column = column_;
    char c = Peek();
    if (c == '[') {
      if (in_group_) return Fail(line, column, "'[' inside a group");
      Advance();
      in_group_ = true;
      group_.clear();
      group_line_ = line;
      group_column_ = column;
      return true;
    }
    if (c == ']') {
      if (!in_group_) return Fail(line, column, "']' without '['");
      Advance();
      in_group_ = false;
      if (group_.size() > static_cast<std::size_t>(kKeyBufferSlots))
        return Fail(group_line_, group_column_, "a group holds more keys than the keyboard buffer");
      if (group_.empty()) return true;
      KeyItem item;
      item.keys = std::move(group_);
      item.line = group_line_;
      item.column = group_column_;
      items_->push_back(std::move(item));
      group_.clear();
      return true;
    }
    if (c == '"') return Text(line, column);
    if (c == '{') return Disk(line, column);
    // A word: up to the next blank, comment or bracket.
    std::size_t start = pos_;
    Advance();
    while (!AtEnd() && !IsBlank(Peek()) && Peek() != '#' && Peek() != '[' && Peek() != ']' &&
           Peek() != '{' && Peek() != '"') {
      Advance();
    }
    std::string_view word = text_.substr(start, pos_ - start);
    if (word.size() == 1) {
      AddKeys({CharacterKey(static_cast<std::uint8_t>(word[0]))}, line, column);
      return true;
    }
    if (auto key = NamedKey(word)) {
      AddKeys({*key}, line, column);
      return true;
    }
    return Fail(line, column, "unknown key name '" + std::string(word) + "'");
  }

  bool Text(int line, int column) {
    Advance();  // the opening quote
    std::vector<KeyStroke> keys;
    for (;;) {
      if (AtEnd()) return Fail(line, column, "text is never closed with '\"'");
      char c = Peek();
      Advance();
      if (c == '"') {
        if (!AtEnd() && Peek() == '"') {
          Advance();
          keys.push_back(CharacterKey('"'));
          continue;
        }
        break;
      }
      if (c == '\n' || c == '\r') return Fail(line, column, "text runs past the end of its line");
      keys.push_back(CharacterKey(static_cast<std::uint8_t>(c)));
    }
    AddKeys(std::move(keys), line, column);
    return true;
  }

  bool Disk(int line, int column) {
    if (in_group_) return Fail(line, column, "a disk change inside a group");
    std::size_t close = text_.find('}', pos_);
    std::size_t newline = text_.find('\n', pos_);
    if (close == std::string_view::npos || (newline != std::string_view::npos && newline < close))
      return Fail(line, column, "'{' is never closed with '}'");
    std::string_view body = text_.substr(pos_ + 1, close - pos_ - 1);
    while (pos_ <= close) Advance();
    // body: disk L N
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < body.size()) {
      while (i < body.size() && IsBlank(body[i])) ++i;
      std::size_t j = i;
      while (j < body.size() && !IsBlank(body[j])) ++j;
      if (j > i) words.push_back(body.substr(i, j - i));
      i = j;
    }
    const char* usage = "a disk change is written {disk L N}";
    if (words.size() != 3 || words[0] != "disk" || words[1].size() != 1 ||
        std::isalpha(static_cast<unsigned char>(words[1][0])) == 0)
      return Fail(line, column, usage);
    int n = -1;
    auto [end, ec] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), n);
    if (ec != std::errc() || end != words[2].data() + words[2].size() || n < 0)
      return Fail(line, column, usage);
    KeyItem item;
    item.kind = KeyItem::Kind::kDisk;
    item.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(words[1][0])));
    item.disk = n;
    item.line = line;
    item.column = column;
    items_->push_back(std::move(item));
    return true;
  }

  std::string_view text_;
  std::vector<KeyItem>* items_;
  KeyFileError* error_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  bool in_group_ = false;
  std::vector<KeyStroke> group_;
  int group_line_ = 0;
  int group_column_ = 0;
};

}  // namespace

bool ParseKeyFile(std::string_view text, std::vector<KeyItem>* items, KeyFileError* error) {
  items->clear();
  return Parser(text, items, error).Run();
}

}  // namespace pc
