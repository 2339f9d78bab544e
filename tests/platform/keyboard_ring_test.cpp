// The keyboard ring between a front-end that pushes and a program that takes keys at once.
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/machine/machine.h"

namespace {

// A program that has taken every key and finds the buffer empty reports the tail it saw: the
// runner counts every key below it as taken. With keys pushed all the while, the reported tail
// must still be the count of keys taken, never one pushed during the check.
TEST(KeyboardRing, AnEmptyBufferReportsOnlyKeysTaken) {
  pc::UseLocalMachine(pc::kColourMode);
  pc::MachineState& m = *pc::Machine();
  std::atomic<bool> stop{false};
  std::thread typist([&] {
    while (!stop.load(std::memory_order_relaxed)) pc::PushKey(m, {'k', 0x25});
  });
  std::uint32_t taken = 0;
  int empty_checks = 0;
  for (int round = 0; round < 200000 && !HasFailure(); ++round) {
    pc::KeyStroke key;
    while (pc::PopKey(m, &key)) ++taken;
    if (std::optional<std::uint32_t> tail = pc::EmptyAtTail(m)) {
      ++empty_checks;
      EXPECT_EQ(*tail, taken) << "round " << round;
    }
  }
  stop = true;
  typist.join();
  EXPECT_GT(empty_checks, 0) << "the buffer was never found empty";
}

}  // namespace
