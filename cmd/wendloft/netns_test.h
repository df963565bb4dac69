// Running a test of a real node in a network namespace of its own (test-only).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "testing/process.h"

namespace wendloft::desktop {

// The node of the real program listens for peers, asks the system's resolver for its
// bootstrap hosts and looks for gateways and local peers. So that none of it leaves this
// machine, each test runs in a child of this binary inside a network namespace of its own,
// where only the loopback device exists.
constexpr std::string_view kInside = "WL_PROGRAM_TEST_INSIDE";

inline bool inside() { return std::getenv(std::string(kInside).c_str()) != nullptr; }

// Runs the current test again in a private network namespace and takes on its result.
inline void runInside() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto r = testing::RunProgram({"/usr/bin/env", std::string(kInside) + "=1", "unshare", "--map-root-user", "--net",
                                "/bin/sh", "-c", "PATH=$PATH:/usr/sbin:/sbin; ip link set lo up && exec \"$@\"",
                                "sh", self, std::string("--gtest_filter=") + info->test_suite_name() + "." +
                                                info->name()},
                               std::chrono::seconds(280));
  if (!r || (r->exit_code != 0 && r->out.find("[ RUN      ]") == std::string::npos)) {
    GTEST_SKIP() << "no private network namespace here: " << (r ? r->err : r.error().Text());
  }
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
}

// The first line of every test: outside the namespace, runs the test there and ends.
#define WL_RUN_INSIDE()       \
  if (!inside()) {            \
    runInside();              \
    return;                   \
  }

}  // namespace wendloft::desktop
