// Unit tests of the bounded heap and its heap-error handler.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/heap.h"
#include "platform/machine/machine.h"

namespace {

// Returning 1 makes the failed allocation give null, where having no handler would end the
// program.
int YieldNull(std::uint16_t) { return 1; }

int g_retries = 0;
void* g_spare = nullptr;
// Gives back a spare block on the first failure and asks for another try.
int FreeSpareAndRetry(std::uint16_t) {
  ++g_retries;
  // With nothing left to free, another try would fail the same way, so the handler settles for
  // null.
  if (g_spare == nullptr) return 1;
  pc::ReleaseBlock(g_spare);
  // Cleared so that a later failure cannot release the same block twice.
  g_spare = nullptr;
  return 2;
}

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::SetHeapErrorHandler(YieldNull); }
  // Blocks go back first, so that the next test starts with an empty heap, and then the limit and
  // handler are reset.
  void TearDown() override {
    for (void* b : held_) pc::ReleaseBlock(b);
    pc::SetHeapLimitBytes(0);
    pc::SetHeapErrorHandler(nullptr);
  }
  // Keeps each block for TearDown to release; a test that releases one itself must also drop it
  // from held_.
  void* Take(std::uint32_t size) {
    void* b = pc::AllocateBlock(size);
    if (b != nullptr) held_.push_back(b);
    return b;
  }
  std::vector<void*> held_;
};

// The copier's search: halve (less one) from 65534 while more than 1024.
std::uint32_t LargestBuffer(void** block) {
  std::uint32_t size = 65534;
  *block = nullptr;
  while (*block == nullptr && size > 1024) {
    *block = pc::AllocateBlock(size);
    // The sizes run 65534, 32766, 16382, 8190, 4094, 2046; the next, 1022, ends the loop untried.
    if (*block == nullptr) size = size / 2 - 1;
  }
  return *block != nullptr ? size : 0;
}

TEST_F(HeapTest, CopierSearchGetsTheLargestBlockThatFits) {
  struct Case {
    std::uint32_t free_bytes;
    std::uint32_t expected;
  };
  // Costs round up to 8 bytes: 2046 costs 2048 and just fits there, but 32766 costs 32768, one
  // more than 32767, so 16382 is taken.
  const Case cases[] = {{3000, 2046}, {2048, 2046}, {2045, 0}, {70000, 65534}, {32767, 16382}};
  for (const Case& k : cases) {
    pc::SetHeapLimitBytes(k.free_bytes);
    void* block = nullptr;
    EXPECT_EQ(LargestBuffer(&block), k.expected) << k.free_bytes << " bytes free";
    pc::ReleaseBlock(block);
    EXPECT_EQ(pc::HeapUsedBytes(), 0u);
  }
}

TEST_F(HeapTest, BoundIsExactInEightByteSteps) {
  pc::SetHeapLimitBytes(100000);
  EXPECT_EQ(pc::BlockCost(1), 8u);
  EXPECT_EQ(pc::BlockCost(4000), 4000u);
  EXPECT_EQ(pc::BlockCost(4001), 4008u);
  ASSERT_NE(Take(4000), nullptr);
  ASSERT_NE(Take(4000), nullptr);
  EXPECT_EQ(pc::HeapFreeBytes(), 92000u);
  ASSERT_NE(Take(65534), nullptr);  // costs 65536
  EXPECT_EQ(pc::HeapFreeBytes(), 26464u);
  EXPECT_EQ(Take(26465), nullptr);  // costs 26472
  ASSERT_NE(Take(26464), nullptr);  // exactly what is left
  EXPECT_EQ(pc::HeapFreeBytes(), 0u);
  EXPECT_EQ(Take(1), nullptr);
  pc::ReleaseBlock(held_.back());
  held_.pop_back();
  EXPECT_EQ(pc::HeapFreeBytes(), 26464u);
  // Zero bytes gives null even with room left.
  EXPECT_EQ(Take(0), nullptr);
  EXPECT_EQ(Take(65535), nullptr);
}

TEST_F(HeapTest, MachineSettingOverridesTheProgramsDefault) {
  pc::UseLocalMachine(pc::kColourMode);
  pc::LimitHeap(pc::kInstallerHeapBytes);
  EXPECT_EQ(pc::HeapFreeBytes(), 100000u);
  // A limit set on the machine wins over the one the program passes.
  pc::Machine()->heap_limit_bytes = 5000;
  pc::LimitHeap(pc::kInstallerHeapBytes);
  EXPECT_EQ(pc::HeapFreeBytes(), 5000u);
}

TEST_F(HeapTest, HandlerCanFreeMemoryAndRetry) {
  pc::SetHeapLimitBytes(8000);
  // Not taken through Take, because the handler releases it. It leaves 2000 bytes, so the 5000
  // below fit only once it is gone.
  g_spare = pc::AllocateBlock(6000);
  ASSERT_NE(g_spare, nullptr);
  pc::SetHeapErrorHandler(FreeSpareAndRetry);
  g_retries = 0;
  EXPECT_NE(Take(5000), nullptr);
  EXPECT_EQ(g_retries, 1);
  EXPECT_EQ(Take(5000), nullptr);  // nothing left to give: null
  EXPECT_EQ(g_retries, 2);
}

// The statement runs in a child process, so its limit and missing handler do not reach other
// tests.
TEST(HeapDeathTest, WithoutHandlerTheProgramEndsOutOfMemory) {
  EXPECT_EXIT(
      {
        pc::SetHeapErrorHandler(nullptr);
        pc::SetHeapLimitBytes(100);
        pc::AllocateBlock(200);
      },
      ::testing::ExitedWithCode(pc::kOutOfMemoryExitCode), "out of memory");
}

}  // namespace
