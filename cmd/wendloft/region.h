// The system's regional format as the message catalog needs it: the hour cycle of
// the time of day.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace wendloft::desktop {

// 12 when a strftime time format shows the hour on a 12-hour clock ("%I", "%l" or
// "%r"), else 24.
int HourCycleOf(std::string_view timeFormat);

// The hour cycle of the regional format named by LC_ALL, LC_TIME or LANG (the first
// that is set); 24 when none is set or the system lacks that locale.
int HourCycle(const platform::Getenv& env = platform::ProcessEnv);

}  // namespace wendloft::desktop
