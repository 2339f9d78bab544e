// Key-file text from key items: names, "text" runs, groups, disk changes, sensible lines.
#include "platform/frontend/keywriter.h"

#include <vector>

#include "platform/machine/keys.h"

namespace pc {
namespace {

constexpr std::size_t kLineWidth = 76;
constexpr std::size_t kLongestText = 60;  // a longer run is written as several "text"s

bool SameKey(KeyStroke a, KeyStroke b) { return a.character == b.character && a.scan == b.scan; }

// Characters that stand for themselves as a one-character word: the key file gives the others
// a meaning of their own (comments, groups, text, disk changes) or they are blanks.
bool IsBareCharacter(std::uint8_t ch) {
  if (ch <= 32 || ch >= 127) return false;
  switch (ch) {
    case '#':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"':
      return false;
    default:
      return true;
  }
}

// `text` as one or more quoted "text" words, a quote doubled.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// A run of characters as words: a lone character bare where it can be, else "text".
std::vector<std::string> RunWords(std::string_view run) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < run.size(); at += kLongestText) {
    std::string_view part = run.substr(at, kLongestText);
    if (part.size() == 1 && IsBareCharacter(static_cast<std::uint8_t>(part[0]))) {
      words.emplace_back(part);
    } else if (part == " ") {
      words.emplace_back("Space");
    } else {
      words.push_back(Quoted(part));
    }
  }
  return words;
}

void Append(std::string* words, const std::string& word) {
  if (!words->empty()) *words += ' ';
  *words += word;
}

std::string Unwritable(KeyStroke key) {
  return "a key the key file cannot write was left out here (character " +
         std::to_string(key.character) + ", scan code " + std::to_string(key.scan) + ")";
}

}  // namespace

bool IsTextKey(KeyStroke key) {
  return key.character >= 32 && key.character != 127 && SameKey(CharacterKey(key.character), key);
}

std::string KeyWord(KeyStroke key) {
  std::string_view name = KeyName(key);
  if (!name.empty()) {
    // Space is written in text, where a person reads it as typed.
    std::optional<KeyStroke> named = NamedKey(name);
    if (named && SameKey(*named, key) && key.character != ' ') return std::string(name);
  }
  if (IsTextKey(key) && IsBareCharacter(key.character))
    return std::string(1, static_cast<char>(key.character));
  return {};
}

void KeyFileWriter::Add(const KeyItem& item) {
  if (item.kind == KeyItem::Kind::kDisk) {
    FlushRun();
    EndLine();
    done_ += "{disk " + std::string(1, item.drive) + " " + std::to_string(item.disk) + "}\n";
    return;
  }
  if (item.keys.size() == 1 && IsTextKey(item.keys[0])) {
    run_ += static_cast<char>(item.keys[0].character);
    return;
  }
  FlushRun();
  std::string group;
  std::string group_run;
  std::vector<KeyStroke> kept;
  for (KeyStroke key : item.keys) {
    if (IsTextKey(key)) {
      group_run += static_cast<char>(key.character);
      kept.push_back(key);
      continue;
    }
    std::string word = KeyWord(key);
    if (word.empty()) {
      AddComment(Unwritable(key));
      continue;
    }
    for (const std::string& w : RunWords(group_run)) Append(&group, w);
    group_run.clear();
    Append(&group, word);
    kept.push_back(key);
  }
  for (const std::string& w : RunWords(group_run)) Append(&group, w);
  if (kept.empty()) return;
  // A group of one key is that key: written bare, it is delivered the same way.
  Emit(kept.size() == 1 ? group : "[" + group + "]");
  if (kept.back().character == 13 && SameKey(kept.back(), CharacterKey(13))) EndLine();
}

void KeyFileWriter::AddComment(std::string_view text) {
  FlushRun();
  EndLine();
  done_ += "# ";
  done_ += text;
  done_ += '\n';
}

std::string KeyFileWriter::TakeLines() {
  std::string lines;
  lines.swap(done_);
  return lines;
}

std::string KeyFileWriter::Finish() {
  FlushRun();
  EndLine();
  return TakeLines();
}

void KeyFileWriter::FlushRun() {
  if (run_.empty()) return;
  for (const std::string& word : RunWords(run_)) Emit(word);
  run_.clear();
}

void KeyFileWriter::Emit(const std::string& word) {
  if (!line_.empty() && line_.size() + 1 + word.size() > kLineWidth) EndLine();
  if (!line_.empty()) line_ += ' ';
  line_ += word;
}

void KeyFileWriter::EndLine() {
  if (line_.empty()) return;
  done_ += line_;
  done_ += '\n';
  line_.clear();
}

}  // namespace pc
