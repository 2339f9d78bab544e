// Key file parsing, as a stream of items from a file or a text.
#include "platform/frontend/keyfile.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/machine/keys.h"

namespace pc {
namespace {

// Turns the bytes of a key file, or of a text in memory, into a stream of items. The public reader
// only holds a parser, which opening replaces with a fresh one, and passes calls on to it. The
// parser looks at one byte at a time, refilling its block when that runs out, and chooses a
// routine by the first byte of each element. Open groups and quoted texts are kept as state
// between calls, so one quoted text can yield many items. Inside the parser, the end result also
// means "nothing to deliver yet", and the first error is final.
constexpr std::size_t kBlockBytes = 64 * 1024;
// Bounds the memory a file without blanks can take: 32 characters are collected, and a 33rd fails
// the word.
constexpr std::size_t kLongestWord = 32;      // longer than any key name
constexpr std::size_t kLongestDiskItem = 64;  // "{disk L N}" with room for blanks

bool IsBlank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Bytes from 0x80 up are not controls, so code page characters reach Word as keys. The end marker
// -1 is excluded by `c >= 0`.
bool IsControl(int c) { return (c >= 0 && c < 0x20 && !IsBlank(c)) || c == 0x7F; }

std::string Hex(int c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[(c >> 4) & 15] + kDigits[c & 15];
}

}  // namespace

class KeyFileReader::Parser {
 public:
  void UseText(std::string_view text) {
    text_ = text;
    from_file_ = false;
  }
  // `first`: bytes already read from the file, which come before the rest of it.
  void UseFile(int fd, std::string path, std::string first) {
    fd_ = fd;
    path_ = std::move(path);
    from_file_ = true;
    first_ = std::move(first);
    // Views the member, not the parameter, so the view stays valid after this call. Peek hands out
    // these bytes before it first refills.
    text_ = first_;
  }
  ~Parser() {
    if (fd_ >= 0) close(fd_);
  }
  Parser() = default;
  // text_ may point into first_ of this same object, and the descriptor is closed once by its
  // owner; a copy would break both.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Result Next(KeyItem* item, KeyFileError* error) {
    error_ = error;
    // A later call reports the failure again but leaves the caller's `error` untouched.
    if (failed_) return Result::kError;
    for (;;) {
      if (in_text_) {
        Result r = TextKey(item);
        if (r != Result::kEnd) return r;
        continue;
      }
      if (!SkipBlanks()) return Result::kError;
      int c = Peek();
      if (c < 0) {
        // Asked before the open group, so that a failed read is not reported as a missing ']'.
        if (read_failed_) return ReadFailed();
        if (in_group_) return Fail(group_line_, group_column_, "'[' is never closed");
        return Result::kEnd;
      }
      Result r = Item(item);
      if (r != Result::kEnd) return r;  // kEnd here: the item gave nothing to deliver yet
    }
  }

 private:
  // The next byte, or -1 at the end (or after a read error).
  int Peek() {
    // The cast keeps byte 0xFF at 255; as a signed char it would look like the end marker -1.
    if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_]);
    if (!from_file_ || at_eof_) return -1;
    Refill();
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }

  // Runs only once the current view is used up, so overwriting the block loses nothing: words and
  // disk items are copied out byte by byte. line_ and column_ are left alone, so positions run on
  // across blocks.
  void Refill() {
    // Left uncleared: a short key file touches one page of it, not all sixteen.
    if (block_ == nullptr) block_.reset(new char[kBlockBytes]);
    std::size_t length = 0;
    for (;;) {
      ssize_t got = read(fd_, block_.get(), kBlockBytes);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // Saved at once, because errno may change before ReadFailed builds its message.
        read_errno_ = errno;
        read_failed_ = true;
      }
      if (got <= 0) {
        // End and error both stop further reads; callers tell them apart by read_failed_.
        at_eof_ = true;
      } else {
        length = static_cast<std::size_t>(got);
      }
      break;
    }
    text_ = std::string_view(block_.get(), length);
    pos_ = 0;
  }

  // Needs a Peek that returned a byte just before, since it indexes the view without refilling.
  // Columns count bytes, a tab being one.
  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  bool SkipBlanks() {
    for (;;) {
      int c = Peek();
      if (IsBlank(c)) {
        Advance();
      } else if (c == '#') {
        while (Peek() >= 0 && Peek() != '\n') Advance();
      } else {
        return true;
      }
    }
  }

  Result Fail(int line, int column, std::string message) {
    error_->line = line;
    error_->column = column;
    error_->message = std::move(message);
    failed_ = true;
    return Result::kError;
  }

  Result ReadFailed() {
    error_->line = 0;
    error_->column = 0;
    error_->message = "cannot read '" + path_ + "': " + std::strerror(read_errno_);
    failed_ = true;
    return Result::kError;
  }

  // One key outside a group is an item of its own; inside, it joins the group.
  Result Key(KeyStroke key, int line, int column, KeyItem* item) {
    if (in_group_) {
      // Tested before adding, so a group may fill the buffer exactly. The error points at the '['
      // rather than at the key too many.
      if (group_.size() >= static_cast<std::size_t>(kKeyBufferSlots))
        return Fail(group_line_, group_column_, "a group holds more keys than the keyboard buffer");
      group_.push_back(key);
      return Result::kEnd;
    }
    *item = KeyItem{};
    item->keys = {key};
    item->line = line;
    item->column = column;
    return Result::kItem;
  }

  Result Item(KeyItem* item) {
    int line = line_;
    int column = column_;
    int c = Peek();
    if (c == '[') {
      if (in_group_) return Fail(line, column, "'[' inside a group");
      Advance();
      in_group_ = true;
      group_.clear();
      group_line_ = line;
      group_column_ = column;
      return Result::kEnd;
    }
    if (c == ']') {
      if (!in_group_) return Fail(line, column, "']' without '['");
      Advance();
      in_group_ = false;
      // An empty group delivers nothing, and Next goes on to the following element.
      if (group_.empty()) return Result::kEnd;
      *item = KeyItem{};
      item->keys = std::move(group_);
      item->line = group_line_;
      item->column = group_column_;
      group_.clear();
      return Result::kItem;
    }
    if (c == '"') {
      Advance();
      in_text_ = true;
      text_line_ = line;
      text_column_ = column;
      return Result::kEnd;
    }
    if (c == '{') return Disk(line, column, item);
    if (IsControl(c)) return Fail(line, column, "a control character (" + Hex(c) + ") is no key");
    return Word(line, column, item);
  }

  // A word: up to the next blank, comment or bracket.
  Result Word(int line, int column, KeyItem* item) {
    std::string word;
    word.push_back(static_cast<char>(Peek()));
    Advance();
    for (;;) {
      int c = Peek();
      // The ending byte is left unread for the next element, so `Enter[` is a key and then a
      // group. '}' does not end a word.
      if (c < 0 || IsBlank(c) || c == '#' || c == '[' || c == ']' || c == '{' || c == '"') break;
      if (word.size() >= kLongestWord)
        return Fail(line, column, "unknown key name '" + word + "...'");
      word.push_back(static_cast<char>(c));
      Advance();
    }
    if (word.size() == 1)
      return Key(CharacterKey(static_cast<std::uint8_t>(word[0])), line, column, item);
    if (auto key = NamedKey(word)) return Key(*key, line, column, item);
    return Fail(line, column, "unknown key name '" + word + "'");
  }

  // Inside "text": the next character's key; kEnd once the closing quote is passed.
  Result TextKey(KeyItem* item) {
    for (;;) {
      int c = Peek();
      if (c < 0) {
        if (read_failed_) return ReadFailed();
        return Fail(text_line_, text_column_, "text is never closed with '\"'");
      }
      Advance();
      if (c == '"') {
        // A doubled quote goes on as one character: "a""b" gives a, " and b. Any other byte after
        // the quote, or the end, closes the text.
        if (Peek() != '"') {
          in_text_ = false;
          return Result::kEnd;
        }
        Advance();
      } else if (c == '\n' || c == '\r') {
        return Fail(text_line_, text_column_, "text runs past the end of its line");
      }
      // Outside a group this returns one item per call, each placed at the opening quote; inside
      // one it gives kEnd and the loop takes the next character.
      Result r = Key(CharacterKey(static_cast<std::uint8_t>(c)), text_line_, text_column_, item);
      if (r != Result::kEnd) return r;
    }
  }

  Result Disk(int line, int column, KeyItem* item) {
    if (in_group_) return Fail(line, column, "a disk change inside a group");
    Advance();  // the '{'
    std::string body;
    for (;;) {
      int c = Peek();
      // A body of 64 characters may still be closed; at 65 this fails before looking at the next
      // byte, even a '}'.
      if (c < 0 || c == '\n' || body.size() > kLongestDiskItem) {
        if (read_failed_) return ReadFailed();
        return Fail(line, column, "'{' is never closed with '}'");
      }
      Advance();
      if (c == '}') break;
      body.push_back(static_cast<char>(c));
    }
    // body: disk L N
    std::vector<std::string_view> words;
    std::string_view rest = body;
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && IsBlank(rest[i])) ++i;
      std::size_t j = i;
      while (j < rest.size() && !IsBlank(rest[j])) ++j;
      if (j > i) words.push_back(rest.substr(i, j - i));
      i = j;
    }
    const char* usage = "a disk change is written {disk L N}";
    // "disk" must be lower case, while the drive letter may be either: {disk a 2} gives drive 'A'
    // and disk 2.
    if (words.size() != 3 || words[0] != "disk" || words[1].size() != 1 ||
        std::isalpha(static_cast<unsigned char>(words[1][0])) == 0)
      return Fail(line, column, usage);
    int n = -1;
    // The whole word must be a number: "2x" stops early, "+2" does not parse, an overflow sets
    // `ec`, and "-1" falls to the sign test. The upper end is not checked against the drive's
    // list.
    auto [end, ec] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), n);
    if (ec != std::errc() || end != words[2].data() + words[2].size() || n < 0)
      return Fail(line, column, usage);
    *item = KeyItem{};
    item->kind = KeyItem::Kind::kDisk;
    item->drive = static_cast<char>(std::toupper(static_cast<unsigned char>(words[1][0])));
    item->disk = n;
    item->line = line;
    item->column = column;
    return Result::kItem;
  }

  KeyFileError* error_ = nullptr;
  // Does not own its bytes: they lie in first_, in block_ or with the caller of OpenText.
  std::string_view text_;  // the text, or the file's current block
  std::unique_ptr<char[]> block_;
  std::string first_;
  std::size_t pos_ = 0;
  bool from_file_ = false;
  int fd_ = -1;
  std::string path_;
  bool at_eof_ = false;
  bool read_failed_ = false;
  int read_errno_ = 0;
  bool failed_ = false;
  int line_ = 1;
  int column_ = 1;
  bool in_group_ = false;
  std::vector<KeyStroke> group_;
  int group_line_ = 0;
  int group_column_ = 0;
  bool in_text_ = false;
  int text_line_ = 0;
  int text_column_ = 0;
};

// A reader that was never opened has an empty parser, so Next reports the end at once.
KeyFileReader::KeyFileReader() : parser_(std::make_unique<Parser>()) {}
// Defined here because unique_ptr needs the complete Parser to delete it, and the header only
// declares it.
KeyFileReader::~KeyFileReader() = default;

namespace {

// Why a file opened (without waiting) as the key file cannot be read as one: a directory, a
// block device, a FIFO that no program writes to, which would be waited on for ever; "" when
// it can. A byte a FIFO's test took goes into `first`.
std::string WhyNoKeyFile(int fd, const struct stat& st, std::string* first) {
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISBLK(st.st_mode)) return "it is a block device, not a key file";
  if (!S_ISFIFO(st.st_mode)) return "";
  int queued = 0;
  if (ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) return "";
  // Nothing queued: without a writer the read says end of file, with one it would wait.
  char byte = 0;
  // The descriptor is still non-blocking, so with a writer but no data this fails instead of
  // waiting, and the FIFO is accepted.
  ssize_t got = read(fd, &byte, 1);
  if (got == 0) return "it is a FIFO that no program writes to";
  if (got == 1) first->assign(1, byte);
  return "";
}

}  // namespace

bool KeyFileReader::Open(const std::string& path, std::string* error) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before it could be examined.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  std::string first;
  std::string why;
  if (fd < 0 || fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      why = "it is a socket, not a key file";
  } else {
    why = WhyNoKeyFile(fd, st, &first);
    int flags = fcntl(fd, F_GETFL);
    // Blocking mode is restored for the parser; otherwise a pipe that is empty for a moment would
    // end the stream as a read error.
    if (why.empty() && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
      why = std::strerror(errno);
  }
  if (!why.empty()) {
    if (fd >= 0) close(fd);
    *error = "cannot read '" + path + "': " + why;
    return false;
  }
  // Reached only after all checks, so a failed Open leaves the earlier input in use. From UseFile
  // on, the parser owns the descriptor.
  parser_ = std::make_unique<Parser>();
  parser_->UseFile(fd, path, std::move(first));
  regular_file_ = S_ISREG(st.st_mode);
  return true;
}

void KeyFileReader::OpenText(std::string_view text) {
  parser_ = std::make_unique<Parser>();
  parser_->UseText(text);
  regular_file_ = false;
}

KeyFileReader::Result KeyFileReader::Next(KeyItem* item, KeyFileError* error) {
  return parser_->Next(item, error);
}

bool ParseKeyFile(std::string_view text, std::vector<KeyItem>* items, KeyFileError* error) {
  items->clear();
  KeyFileReader reader;
  reader.OpenText(text);
  KeyItem item;
  for (;;) {
    switch (reader.Next(&item, error)) {
      case KeyFileReader::Result::kItem:
        // Moving is fine although `item` is reused, since the parser resets it before filling it
        // again. After an error, `items` keeps what was read before it.
        items->push_back(std::move(item));
        break;
      case KeyFileReader::Result::kEnd:
        return true;
      case KeyFileReader::Result::kError:
        return false;
    }
  }
}

}  // namespace pc
