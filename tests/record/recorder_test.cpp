// The recorder's rule on a simulated keyboard buffer (keys typed, taken out, waits), and the
// key-file text it writes: it parses back to the same items and reads as a person typed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/frontend/keyfile.h"
#include "platform/frontend/keywriter.h"
#include "platform/machine/keys.h"
#include "tests/support/key_names.h"
#include "tools/runner/recorder.h"

namespace {

using pc::KeyItem;
using pc::KeyStroke;

std::vector<KeyItem> Parse(const std::string& text) {
  std::vector<KeyItem> items;
  pc::KeyFileError error;
  // A parse error fails the test but doesn't stop it: the items are still returned, so the
  // caller's comparison runs as well. The message gives the position and the whole text.
  EXPECT_TRUE(pc::ParseKeyFile(text, &items, &error))
      << error.line << ":" << error.column << " " << error.message << "\n"
      << text;
  return items;
}

// Flattens a list into one string, so that two lists can be compared with EXPECT_EQ and a mismatch
// is readable. Each item keeps its own brackets: two keys at one wait give one pair, the same keys
// at two waits give two. A change to disk 2 in B becomes "{disk B 2} ".
std::string Describe(const std::vector<KeyItem>& items) {
  std::string out;
  for (const KeyItem& item : items) {
    if (item.kind == KeyItem::Kind::kDisk) {
      out += "{disk " + std::string(1, item.drive) + " " + std::to_string(item.disk) + "} ";
      continue;
    }
    out += "(";
    for (KeyStroke k : item.keys)
      out += std::to_string(k.character) + "/" + std::to_string(k.scan) + " ";
    out += ") ";
  }
  return out;
}

// A name of one character is that character's key; a longer one must be a name pc::NamedKey knows,
// as its result is used without a check. The name must not be empty, since name[1] is read first.
KeyStroke Key(const char* name) {
  if (name[1] == '\0') return pc::CharacterKey(static_cast<std::uint8_t>(name[0]));
  return *pc::NamedKey(name);
}

// A keyboard buffer with a front-end that types into it, programs that take keys out, and
// the recorder watching, as the runner runs it.
class Session {
 public:
  Session() : m_(std::make_unique<pc::MachineState>()) {}

  // Keys that arrive in one read from the terminal.
  void Type(std::initializer_list<const char*> names) {
    // The recorder is told once, after the whole batch is in the buffer, so Type({"b", "c"}) is
    // one notice of two keys, while two calls are two notices.
    for (const char* name : names) pc::PushKey(*m_, Key(name));
    recorder_.KeysPushed(*m_);
  }
  // A program reads (or flushes) `count` keys that are in the buffer.
  void Take(int count) {
    // The recorder isn't told of keys taken out; it has to work that out from the buffer positions
    // that Wait and Finish give it. A failed assertion ends only this call, and the session goes
    // on.
    for (int i = 0; i < count; ++i) {
      KeyStroke k;
      ASSERT_TRUE(pc::PopKey(*m_, &k));
    }
  }
  // A program finds the buffer empty and waits.
  void Wait() {
    // A wait counts only with the buffer empty: whatever was typed before has then been taken, so
    // the tail parts the keys of earlier waits from those of this one.
    ASSERT_EQ(pc::KeysWaiting(*m_), 0);
    recorder_.Wait(m_->keyboard.tail.load());
  }
  void Disk(char drive, int disk) { recorder_.DiskChanged(drive, disk); }
  std::string Finish() {
    // Text already complete is taken first and the closing text added after it, so that the two
    // parts join in order. Finish gets the head, not the tail, because keys still in the buffer
    // were never read: with Enter, x and y typed and one taken, x and y lie beyond it.
    std::string text = recorder_.TakeText();
    recorder_.Finish(m_->keyboard.head.load());
    return text + recorder_.FinishText();
  }

 private:
  std::unique_ptr<pc::MachineState> m_;
  runner::KeyRecorder recorder_;
};

// Each case plays a session and compares the recording with a key file written by hand. Both are
// parsed first, so line breaks and comments in the recording don't matter here, only the items and
// their order.
TEST(Recorder, KeysBetweenTwoWaitsAreTheItemOfTheFirst) {
  struct Case {
    const char* what;
    std::function<void(Session&)> session;
    const char* replayed;  // the key file that gives the same keys at the same waits
  };
  const Case cases[] = {
      {"one key per wait",
       [](Session& s) {
         s.Wait();
         s.Type({"h"});
         s.Take(1);
         s.Wait();
         s.Type({"i"});
         s.Take(1);
         s.Wait();
         s.Type({"Enter"});
         s.Take(1);
       },
       "h i Enter"},
      {"type-ahead while the program was busy",
       [](Session& s) {
         s.Wait();
         s.Type({"a"});
         s.Take(1);
         s.Type({"b", "c"});
         s.Take(2);  // read without a wait
         // Three keys have passed through the buffer by this wait, so a, b and c form the item of
         // the first wait and Enter starts the next.
         s.Wait();
         s.Type({"Enter"});
         s.Take(1);
       },
       "[a b c] Enter"},
      {"a key thrown away by a flush before the next wait",
       [](Session& s) {
         s.Wait();
         s.Type({"Y"});
         s.Take(1);
         s.Type({"Z"});
         // Take stands for the flush here. Z left the buffer before the next wait, so it belongs
         // with Y whether a program used it or not.
         s.Take(1);
         s.Wait();
         s.Type({"N"});
         s.Take(1);
       },
       "[Y Z] N"},
      {"an extended key is one key of the buffer",
       [](Session& s) {
         s.Wait();
         s.Type({"F10"});
         s.Take(1);
         s.Wait();
         s.Type({"Up", "Down"});
         s.Take(2);
         s.Wait();
         s.Type({"Shift-F1"});
         s.Take(1);
       },
       "F10 [Up Down] Shift-F1"},
      {"a key a child left for its parent",
       [](Session& s) {
         s.Wait();
         s.Type({"p"});
         s.Take(1);      // the child reads p
         s.Type({"q"});  // and ends before it reads q
         s.Take(1);      // the parent reads q without waiting
         s.Wait();
         s.Type({"Esc"});
         s.Take(1);
       },
       "[p q] Esc"},
      {"a wait the key had already ended (a second wait at the same count)",
       [](Session& s) {
         s.Wait();
         // Nothing was typed since the first wait, so this one must add no item of its own: x is
         // still the first.
         s.Wait();
         s.Type({"x"});
         s.Take(1);
         s.Wait();
         s.Type({"Esc"});
         s.Take(1);
       },
       "x Esc"},
      {"disk changes go before the first key typed after them",
       [](Session& s) {
         s.Wait();
         s.Disk('B', 2);
         s.Type({"Enter"});
         s.Take(1);
         s.Wait();
         s.Type({"a"});
         // The change falls between two keys of one group. A group can't be split without adding a
         // wait, so the expected file puts the change before both a and b.
         s.Disk('B', 3);
         s.Type({"b"});
         s.Take(2);
         s.Wait();
         s.Type({"Enter"});
         s.Take(1);
         s.Disk('B', 1);  // after the last key
       },
       "{disk B 2} Enter {disk B 3} [a b] Enter {disk B 1}"},
      {"keys typed but never read are left out",
       [](Session& s) {
         s.Wait();
         s.Type({"Enter", "x", "y"});
         s.Take(1);
       },
       "Enter"},
      {"keys read before any wait have no place in a replay",
       [](Session& s) {
         s.Type({"a"});
         s.Take(1);
         s.Wait();
         s.Type({"b"});
         s.Take(1);
       },
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    c.session(s);
    std::string text = s.Finish();
    EXPECT_EQ(Describe(Parse(text)), Describe(Parse(c.replayed))) << text;
  }
}

// Looks at the raw text, because parsing drops the comments that tell of lost keys. One session
// gives both kinds: a is taken before the first wait, and x is still in the buffer at the end.
TEST(Recorder, WhatCannotBeReplayedIsSaidInComments) {
  Session s;
  s.Type({"a"});
  s.Take(1);
  s.Wait();
  s.Type({"Enter", "x"});
  s.Take(1);
  std::string text = s.Finish();
  EXPECT_NE(text.find("# 1 key(s) read before any program waited for one cannot be replayed: a\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# 1 key(s) typed after the last one a program read are left out: x\n"),
            std::string::npos)
      << text;
}

TEST(KeyWriter, TextIsWhatAPersonTyped) {
  std::vector<KeyItem> items = Parse(
      "\"install\" Enter y Space Enter {disk B 2} Enter [\"ab\" F1] \"#\" \"\"\"\" Ctrl-A Esc");
  pc::KeyFileWriter writer;
  for (const KeyItem& item : items) writer.Add(item);
  // Single keys in a row join into one quoted text, Enter ends a line and a disk change gets its
  // own. Brackets stay, since they mean one wait for several keys. A quote inside text is doubled,
  // so # and a quote together become "#""".
  EXPECT_EQ(writer.Finish(),
            "\"install\" Enter\n"
            "\"y \" Enter\n"
            "{disk B 2}\n"
            "Enter\n"
            "[\"ab\" F1] \"#\"\"\" Ctrl-A Esc\n");
}

// Any items, written and parsed again, are the same items: the same keys at the same waits.
TEST(KeyWriter, WrittenItemsParseBackUnchanged) {
  std::vector<KeyStroke> named;
  for (const std::string& name : testing_support::EveryKeyName()) {
    std::optional<KeyStroke> k = pc::NamedKey(name);
    ASSERT_TRUE(k.has_value()) << name;
    named.push_back(*k);
  }
  std::mt19937 random(7);
  auto any_key = [&] {
    if (random() % 3 == 0) return named[random() % named.size()];
    auto ch = static_cast<std::uint8_t>(32 + random() % 224);
    if (ch == 127) ch = '"';
    return pc::CharacterKey(ch);
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<KeyItem> items;
    for (int i = 0; i < 40; ++i) {
      KeyItem item;
      switch (random() % 6) {
        case 0:
          item.kind = KeyItem::Kind::kDisk;
          item.drive = static_cast<char>('A' + random() % 2);
          item.disk = static_cast<int>(random() % 4);
          break;
        case 1:
          for (int k = 0, n = 2 + static_cast<int>(random() % 8); k < n; ++k)
            item.keys.push_back(any_key());
          break;
        default:
          item.keys.push_back(any_key());
      }
      items.push_back(item);
    }
    pc::KeyFileWriter writer;
    std::string text;
    for (const KeyItem& item : items) {
      writer.Add(item);
      text += writer.TakeLines();
    }
    text += writer.Finish();
    ASSERT_EQ(Describe(Parse(text)), Describe(items)) << text;
  }
}

TEST(KeyWriter, EveryKeyATerminalSendsHasAWordOrGoesIntoText) {
  // Character 0 marks an extended key, which only its scan code tells apart, so each of these
  // needs a word: it can't be written as quoted text.
  for (int scan = 84; scan <= 113; ++scan)
    EXPECT_FALSE(pc::KeyWord({0, static_cast<std::uint8_t>(scan)}).empty()) << scan;
  for (int scan : {115, 116, 117, 118, 119, 132})
    EXPECT_FALSE(pc::KeyWord({0, static_cast<std::uint8_t>(scan)}).empty()) << scan;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    // Ctrl with these letters gives codes 8, 9 and 13, the same characters as Backspace, Tab and
    // Enter.
    if (letter == 'h' || letter == 'i' || letter == 'm') continue;
    // The control character is the letter's place in the alphabet, 3 for c, while the scan code
    // stays that of the plain letter.
    KeyStroke ctrl{static_cast<std::uint8_t>(letter - 'a' + 1),
                   pc::CharacterKey(static_cast<std::uint8_t>(letter)).scan};
    EXPECT_FALSE(pc::KeyWord(ctrl).empty()) << letter;
  }
  for (int ch = 128; ch < 256; ++ch) EXPECT_TRUE(pc::IsTextKey({static_cast<std::uint8_t>(ch), 0}));
  EXPECT_EQ(pc::KeyWord({0, 200}), "");  // no key of the PC keyboard
}

// The replay command swaps --record for --keys with the same file and adds a transcript. Only
// arguments with a space or backslash are quoted here, so that the command can be pasted into a
// shell; C=/tmp/hd stays bare.
TEST(RecordingHeader, NamesTheReplayCommand) {
  runner::RunnerOptions o;
  o.drives = {"A=/tmp/my dist:1.44M", "C=/tmp/hd"};
  o.cd = "A:\\";
  o.mono = true;
  o.record = "bug.keys";
  o.program = "A:\\INSTALL.EXE";
  EXPECT_EQ(runner::RecordingHeader(o, "/home/u"),
            "# Keys of a terminal session recorded by kalorix-pc --record. Replay it headless:\n"
            "#   cd /home/u\n"
            "#   kalorix-pc --drive 'A=/tmp/my dist:1.44M' --drive C=/tmp/hd --cd 'A:\\' --mono "
            "--keys bug.keys --transcript replay.jsonl 'A:\\INSTALL.EXE'\n");
}

}  // namespace
