/*
 * Runs real programs to check output capture, exit codes, timeouts, stopping and the error for a
 * missing program. It needs /bin/sh and a sleep program in PATH.
 */
#include "testing/process.h"

#include <gtest/gtest.h>

namespace wendloft::testing {
namespace {

TEST(ProcessTest, RunCollectsOutputAndExitCodes) {
  auto ok = RunProgram({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->exit_code, 3);
  EXPECT_EQ(ok->out, "out");
  EXPECT_EQ(ok->err, "err");
  EXPECT_FALSE(ok->timed_out);

  // The child would run for 10 seconds, so the 100 ms deadline must kill it with SIGKILL, signal
  // 9, giving 137.
  auto slow = RunProgram({"sleep", "10"}, std::chrono::milliseconds(100));
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->exit_code, 128 + 9);

  auto missing = RunProgram({"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotInstalled)) << missing.error().Text();
}

TEST(ProcessTest, SpawnStopAndPorts) {
  auto proc = Process::Spawn({"sleep", "30"});
  ASSERT_TRUE(proc) << proc.error().Text();
  EXPECT_TRUE((*proc)->Running());
  EXPECT_FALSE((*proc)->Wait(std::chrono::milliseconds(10)));
  // sleep leaves SIGTERM (15) at its default action, so it ends within the grace period with 143
  // and no SIGKILL.
  EXPECT_EQ((*proc)->Stop(), 128 + 15);
  EXPECT_FALSE((*proc)->Running());

  auto port = FreePort();
  ASSERT_TRUE(port);
  EXPECT_GT(*port, 0);
  // Nobody listens there: the wait ends at its bound with an error.
  EXPECT_TRUE(WaitForPort(*port, std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace wendloft::testing
