// ShortString<N>: a length-counted text of fixed capacity N (1..255), the text type of every room.
//
// Assigning or appending a longer text keeps its first characters; comparisons are exact (length
// and every byte, letter case significant). Characters are code page 437 bytes; NUL is an
// ordinary character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a ShortString holds 1 to 255 characters");

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit like a Pascal string
  ShortString(const char* text) { Assign(std::string_view(text)); }  // NOLINT
  ShortString(const std::string& text) { Assign(text); }             // NOLINT
  template <std::size_t M>
  ShortString(const ShortString<M>& other) {  // NOLINT
    Assign(other.view());
  }

  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const std::string& text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const char* text) {
    Assign(std::string_view(text));
    return *this;
  }
  template <std::size_t M>
  ShortString& operator=(const ShortString<M>& other) {
    Assign(other.view());
    return *this;
  }

  void Assign(std::string_view text) {
    std::size_t n = text.size() < N ? text.size() : N;
    for (std::size_t i = 0; i < n; ++i) chars_[i] = text[i];
    length_ = static_cast<std::uint8_t>(n);
  }

  // Appends what fits; returns false when characters were dropped.
  bool Append(std::string_view text) {
    std::size_t room = N - length_;
    std::size_t n = text.size() < room ? text.size() : room;
    for (std::size_t i = 0; i < n; ++i) chars_[length_ + i] = text[i];
    length_ = static_cast<std::uint8_t>(length_ + n);
    return n == text.size();
  }
  bool Append(char ch) { return Append(std::string_view(&ch, 1)); }

  // Inserts `ch` before the 0-based index `at` (at most the length); a full text loses its
  // last character.
  void Insert(std::size_t at, char ch) {
    if (at > length_) at = length_;
    std::size_t keep = length_ < N ? length_ : N - 1;  // characters that survive
    if (at >= N) return;
    for (std::size_t i = keep; i > at; --i) chars_[i] = chars_[i - 1];
    chars_[at] = ch;
    length_ = static_cast<std::uint8_t>(keep + 1);
  }

  // Removes the character at the 0-based index `at`, if there is one.
  void Erase(std::size_t at) {
    std::size_t length = length_ < N ? length_ : N;  // the bound lets the compiler see the array
    if (at >= length) return;
    for (std::size_t i = at; i + 1 < length; ++i) chars_[i] = chars_[i + 1];
    --length_;
  }

  void Clear() { length_ = 0; }
  // Shortens to `n` characters (no effect when already shorter).
  void Truncate(std::size_t n) {
    if (n < length_) length_ = static_cast<std::uint8_t>(n);
  }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  static constexpr std::size_t capacity() { return N; }
  const char* data() const { return chars_; }
  char operator[](std::size_t i) const { return chars_[i]; }
  char& operator[](std::size_t i) { return chars_[i]; }

  std::string_view view() const { return std::string_view(chars_, length_); }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(chars_, length_); }

 private:
  std::uint8_t length_ = 0;
  char chars_[N] = {};
};

template <std::size_t N, std::size_t M>
bool operator==(const ShortString<N>& a, const ShortString<M>& b) {
  return a.view() == b.view();
}
template <std::size_t N>
bool operator==(const ShortString<N>& a, std::string_view b) {
  return a.view() == b;
}
template <std::size_t N>
bool operator==(const ShortString<N>& a, const char* b) {
  return a.view() == std::string_view(b);
}

}  // namespace pc
