// The key decoder fed from byte strings: sequences whole and split, modifiers, Esc timing.
#include "platform/frontend/termkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Decoded input as text: "0,72" for a keystroke (character, scan), "suspend", "next disk".
std::string Show(const std::vector<pc::DecodedInput>& inputs) {
  std::string text;
  for (const auto& input : inputs) {
    // The space goes before every entry but the first, so two keys read "0,77 0,75". An empty list
    // gives "", which is what the cases for swallowed input compare against.
    if (!text.empty()) text += " ";
    switch (input.kind) {
      case pc::InputKind::kKey:
        text += std::to_string(input.key.character) + "," + std::to_string(input.key.scan);
        break;
      case pc::InputKind::kSuspend:
        text += "suspend";
        break;
      case pc::InputKind::kNextDisk:
        text += "next disk";
        break;
    }
  }
  return text;
}

// Feeds every chunk at time 0 as a separate read, then lets the Esc delay pass.
std::string Decode(const std::vector<std::string>& chunks) {
  // One decoder serves all chunks of a call, so a sequence cut between reads can be completed. It
  // is new for each call, so nothing pending carries over into the next case.
  pc::KeyDecoder d;
  std::vector<pc::DecodedInput> out;
  for (const auto& chunk : chunks) pc::DecodeKeyBytes(d, chunk, 0, &out);
  // This settles what is still pending: a lone Esc comes out as "27,1", while an unfinished
  // "\x1b[" yields nothing.
  pc::ExpireDecoder(d, 1000, &out);
  // -1 means that nothing is left to wait for, so every case also checks that the decoder ends up
  // idle. An ASSERT macro would not compile here, because the function returns a value.
  EXPECT_EQ(pc::DecoderTimeoutMs(d, 1000), -1);
  return Show(out);
}

// Chunk boundaries are part of the input, since each chunk is one read. When adding cases, note
// that a hex escape takes in every hex digit after it, so a digit or a letter A to F right behind
// \x1b needs a split literal.
struct Case {
  const char* what;
  std::vector<std::string> chunks;
  const char* expected;
};

TEST(KeyDecoder, DecodesTerminalSequences) {
  // The second parameter selects the modifier: for F1, 2 gives scan 84 (Shift), 5 gives 94 (Ctrl)
  // and 3 gives 104 (Alt). In the noise case the forty digits yield no keys, yet the next read
  // "1Ab" decodes as three plain ones.
  const Case cases[] = {
      {"xterm up", {"\x1b[A"}, "0,72"},
      {"application-mode down", {"\x1bOB"}, "0,80"},
      {"right, left", {"\x1b[C\x1b[D"}, "0,77 0,75"},
      {"xterm F1-F4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, "0,59 0,60 0,61 0,62"},
      {"VT220 F1-F4", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~"}, "0,59 0,60 0,61 0,62"},
      {"F5-F10",
       {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"},
       "0,63 0,64 0,65 0,66 0,67 0,68"},
      {"Linux console F1-F5", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}, "0,59 0,60 0,61 0,62 0,63"},
      {"Home and End, every form",
       {"\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[F\x1bOF\x1b[4~\x1b[8~"},
       "0,71 0,71 0,71 0,71 0,79 0,79 0,79 0,79"},
      {"Ins Del PgUp PgDn", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, "0,82 0,83 0,73 0,81"},
      {"Shift, Ctrl, Alt F1", {"\x1b[1;2P\x1b[1;5P\x1b[1;3P"}, "0,84 0,94 0,104"},
      {"Shift, Ctrl, Alt F10", {"\x1b[21;2~\x1b[21;5~\x1b[21;3~"}, "0,93 0,103 0,113"},
      {"old xterm Ctrl-F2", {"\x1bO5Q"}, "0,95"},
      {"Ctrl-F4 changes the disk", {"\x1b[1;5S", "\x1b[14;5~"}, "next disk next disk"},
      {"Ctrl with the cursor keys",
       {"\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~"},
       "0,115 0,116 0,119 0,117 0,132 0,118"},
      {"Shift with a cursor key is the key", {"\x1b[1;2A\x1b[2;2~"}, "0,72 0,82"},
      {"combinations the PC lacks are swallowed",
       {"\x1b[1;5A\x1b[3;5~\x1b[1;3B\x1b[1;9A\x1b[24~\x1b[23;2~"},
       ""},
      {"replies and unknown sequences are swallowed", {"\x1b[?1;2c\x1b[200~\x1b[12;40R\x1b[I"}, ""},
      {"split anywhere", {"\x1b", "[", "1", ";5", "D"}, "0,115"},
      {"split F10", {"\x1b[2", "1~"}, "0,68"},
      {"split SS3", {"\x1bO", "Q"}, "0,60"},
      {"split Linux F3", {"\x1b[", "[C"}, "0,61"},
      {"Backspace as DEL and as BS", {"\x7f\x08"}, "8,14 8,14"},
      {"Enter as CR and as LF", {"\r", "\n", "\n"}, "13,28 13,28"},
      {"two Enters", {"\r\r"}, "13,28 13,28"},
      {"Tab", {"\t"}, "9,15"},
      {"printable with scan codes", {"aZ 5"}, "97,30 90,44 32,57 53,6"},
      {"Ctrl-C is a key", {"\x03"}, "3,46"},
      {"Ctrl-Z suspends", {"x\x1az"}, "120,45 suspend 122,44"},
      {"lone Esc after the delay", {"\x1b"}, "27,1"},
      {"Esc then a character", {"\x1bx"}, "27,1 120,45"},
      {"Esc Esc then a sequence", {"\x1b\x1b[A"}, "27,1 0,72"},
      {"Esc, Enter", {"\x1b\r"}, "27,1 13,28"},
      {"a fragment broken off by a control key", {"\x1b[1;\x03"}, "3,46"},
      {"an unfinished fragment is dropped", {"\x1b["}, ""},
      {"noise", {"\x1b[" + std::string(40, '1'), "1Ab"}, "49,2 65,30 98,48"},
      {"UTF-8 in code page 437", {"\xc3\xa9\xe2\x96\x91"}, "130,0 176,0"},
      {"UTF-8 split", {"\xc3", "\xa9"}, "130,0"},
      {"UTF-8 outside code page 437", {"\xe2\x82\xac", "a"}, "97,30"},
      {"stray continuation byte", {"\xa9z"}, "122,44"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.chunks), c.expected) << c.what;
}

TEST(KeyDecoder, LoneEscWaitsForTheDelay) {
  pc::KeyDecoder d;
  // Set explicitly so that the sums below don't depend on the default delay.
  d.esc_delay_ms = 25;
  std::vector<pc::DecodedInput> out;
  pc::DecodeKeyBytes(d, "\x1b", 100, &out);
  EXPECT_EQ(Show(out), "");
  // The Esc came at 100, so it falls due at 125: 25 remain now and 5 at 120.
  EXPECT_EQ(pc::DecoderTimeoutMs(d, 100), 25);
  EXPECT_EQ(pc::DecoderTimeoutMs(d, 120), 5);
  pc::ExpireDecoder(d, 120, &out);
  EXPECT_EQ(Show(out), "") << "too early";
  // The rest of a sequence within the delay completes it.
  pc::DecodeKeyBytes(d, "[", 110, &out);
  // 125 - 110 = 15. If each byte restarted the delay, this would be 25.
  EXPECT_EQ(pc::DecoderTimeoutMs(d, 110), 15) << "the sequence keeps the time it began";
  pc::DecodeKeyBytes(d, "B", 115, &out);
  EXPECT_EQ(Show(out), "0,80");
  // Emptied so that the last check sees only the second Esc.
  out.clear();
  pc::DecodeKeyBytes(d, "\x1b", 200, &out);
  // 200 + 25 = 225, so the wait is 0 and expiry at exactly that time must already release the key.
  EXPECT_EQ(pc::DecoderTimeoutMs(d, 225), 0);
  pc::ExpireDecoder(d, 225, &out);
  EXPECT_EQ(Show(out), "27,1");
  EXPECT_EQ(pc::DecoderTimeoutMs(d, 225), -1);
}

TEST(KeyDecoder, BytesAfterTheDelayStartAfresh) {
  // The Esc waited long enough to be a key of its own, even when nobody expired it.
  pc::KeyDecoder d;
  std::vector<pc::DecodedInput> out;
  pc::DecodeKeyBytes(d, "\x1b", 0, &out);
  // No ExpireDecoder call comes before this, so DecodeKeyBytes itself has to notice the Esc's age.
  // The default delay applies here, and the test needs it to have run out by 100.
  pc::DecodeKeyBytes(d, "[A", 100, &out);
  // Three keys, where the same bytes in time would give the single "0,72".
  EXPECT_EQ(Show(out), "27,1 91,26 65,30");
}

}  // namespace
