// Scripted keys for the console tests: each time a program waits for a key, the next scripted
// key arrives; checks placed between keys run at that moment.
#pragma once

#include <deque>
#include <functional>
#include <string_view>
#include <variant>

#include "platform/dos/console_services.h"
#include "platform/machine/keys.h"
#include "platform/machine/machine.h"

namespace console_test {

inline pc::KeyStroke Ext(std::uint8_t scan) { return pc::KeyStroke{0, scan}; }
inline pc::KeyStroke Ch(char c) { return pc::CharacterKey(static_cast<std::uint8_t>(c)); }

class KeyScript {
 public:
  using Check = std::function<void()>;

  KeyScript() {
    pc::SetLocalWaitHandler([this](pc::WaitKind) { Next(); });
  }
  ~KeyScript() { pc::SetLocalWaitHandler(nullptr); }
  KeyScript(const KeyScript&) = delete;
  KeyScript& operator=(const KeyScript&) = delete;

  KeyScript& Key(pc::KeyStroke key) {
    items_.emplace_back(key);
    return *this;
  }
  KeyScript& Type(std::string_view chars) {
    for (char c : chars) Key(Ch(c));
    return *this;
  }
  KeyScript& Repeat(pc::KeyStroke key, int times) {
    for (int i = 0; i < times; ++i) Key(key);
    return *this;
  }
  // Runs when the program next waits, before the next key arrives.
  KeyScript& Then(Check check) {
    items_.emplace_back(std::move(check));
    return *this;
  }
  bool Done() const { return items_.empty(); }

 private:
  void Next() {
    while (!items_.empty()) {
      auto item = std::move(items_.front());
      items_.pop_front();
      if (auto* key = std::get_if<pc::KeyStroke>(&item)) {
        pc::PushKey(*pc::Machine(), *key);
        return;
      }
      std::get<Check>(item)();
    }
  }

  std::deque<std::variant<pc::KeyStroke, Check>> items_;
};

}  // namespace console_test
