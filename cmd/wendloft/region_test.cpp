/*
 * Runs tables of formats and environments through HourCycleOf and HourCycle; the environments are
 * maps, so the process's own variables play no part, though locales are looked up on the system.
 */
#include "region.h"

#include <gtest/gtest.h>

#include <map>

namespace wendloft::desktop {
namespace {

TEST(Region, HourCycleOfATimeFormat) {
  struct Case {
    const char* format;
    int want;
  } cases[] = {
      {"%H:%M:%S", 24}, {"%I:%M:%S %p", 12}, {"%r", 12},    {"%l:%M %p", 12}, {"%-I:%M %p", 12},
      {"%OI:%M", 12},   {"%%I", 24},         {"%%%I", 12},  {"", 24},         {"%", 24},
      {"%k.%M", 24},    {"%T", 24},
  };
  // In "%%%I" the first two signs are a literal percent and the third begins %I, hence 12; a lone
  // "%" never enters the loop.
  for (const auto& c : cases) EXPECT_EQ(HourCycleOf(c.format), c.want) << c.format;
}

TEST(Region, HourCycleOfTheSystemsFormat) {
  struct Case {
    std::map<std::string, std::string> env;
    int want;
  } cases[] = {
      {{}, 24},
      {{{"LANG", "C"}}, 24},
      {{{"LC_TIME", "POSIX"}, {"LANG", "xx_YY.UTF-8"}}, 24},
      {{{"LANG", "no-such-locale"}}, 24},
  };
  for (const auto& c : cases) {
    auto env = [&](const std::string& name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(HourCycle(env), c.want);
  }
}

}  // namespace
}  // namespace wendloft::desktop
