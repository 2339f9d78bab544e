// Fails on purpose when KALORIX_FAIL_ON_PURPOSE is set; view_tests checks what it leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/run_machine.h"

TEST(FailingScreen, ComparesTheGreeting) {
  if (std::getenv("KALORIX_FAIL_ON_PURPOSE") == nullptr) GTEST_SKIP();
  auto run = testing_support::RunMachine({testing_support::BinPath("echo-keys")}, "Esc\n");
  ASSERT_FALSE(run.Screens().empty());
  EXPECT_TRUE(testing_support::ScreenShows(run.Screens()[0], {{1, 1, "echo-keys GOODBYE"}}));
}
