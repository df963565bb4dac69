// The seed of a test with random moments: WL_TEST_SEED when set, else a fresh
// one. It is printed and recorded with the test, so that a failing run can be
// repeated with the same moments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace wendloft::testing {

inline std::uint32_t Seed() {
  std::uint32_t seed = 0;
  if (const char* env = std::getenv("WL_TEST_SEED"); env && *env) {
    seed = static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
  } else {
    seed = std::random_device{}();
  }
  std::printf("random seed %u (WL_TEST_SEED=%u repeats it)\n", seed, seed);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

}  // namespace wendloft::testing
