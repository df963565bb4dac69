/*
 * Checks both ends of Deadline: a hung wait exits with code 3 and a message, and a finished one
 * passes quietly.
 */
#include "testing/deadline.h"

#include <gtest/gtest.h>

#include "base/sync.h"

namespace wendloft::testing {
namespace {

using namespace std::chrono_literals;

TEST(DeadlineDeathTest, AHungWaitEndsTheProcess) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Deadline d(50ms, "the never-set signal");
        base::Signal never;
        never.Wait();
      },
      ::testing::ExitedWithCode(3), "AHungWaitEndsTheProcess: the never-set signal did not end within 50 ms");
}

TEST(Deadline, EndedInTimeLeavesNoTrace) {
  Deadline d(10s);
  base::Signal s;
  std::jthread t([&] { s.Set(); });
  EXPECT_TRUE(s.WaitFor(5s));
}

}  // namespace
}  // namespace wendloft::testing
