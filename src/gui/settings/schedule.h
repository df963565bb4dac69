// The scheduled speed limits editor: the periods of the page's copy as drawn, and the edits
// that change one in place and apply at once. It keeps no state of its own.
//
//   addPeriod(page);                      // Monday to Friday, 09:00-18:00 at 2 MB/s
//   setPeriodTime(page, 0, false, 22, 0); // From 1320
//   toggleDay(page, 0, 0);                // Sunday on
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/settings.h"

namespace wendloft::settings {

struct Page;

// The chips' order: Monday first, Sunday last.
inline constexpr std::int64_t kWeek[] = {1, 2, 3, 4, 5, 6, 0};

// The period "Add Period" appends.
config::SpeedPeriod newPeriod();

// How a day's chip looks.
enum class Chip {
  kOn,      // a day of a period that is on
  kDimmed,  // a day of a period switched off
  kOff,     // not one of the period's days
};
Chip chipOf(const config::SpeedPeriod& p, std::int64_t day);

// The period runs into the next day: its end is not after its start.
bool endsNextDay(const config::SpeedPeriod& p);
// The limit in MB/s as the field shows it.
double limitMB(std::int64_t limit);
// The key of the limit's unit: "MB/s", or "No limit" for 0.
std::string limitUnitKey(std::int64_t limit);

// A minute of the day as hours and minutes; 1,440 is 00:00 of the next day.
struct TimeOfDay {
  int hour = 0;  // 0 to 23
  int minute = 0;
  bool operator==(const TimeOfDay&) const = default;
};
TimeOfDay timeOfDay(std::int64_t minutes);

// The edits; each changes the copy and applies. A position outside the list, a day outside
// the week or a value the period already holds does nothing and gives false.
void addPeriod(Page& page);
bool removePeriod(Page& page, std::size_t at);
// Adds the day at the end of Days, or takes it out unless it is the only one.
bool toggleDay(Page& page, std::size_t at, std::int64_t day);
bool setPeriodOn(Page& page, std::size_t at, bool on);
// The start (end false) or the end (end true) becomes hour * 60 + minute.
bool setPeriodTime(Page& page, std::size_t at, bool end, int hour, int minute);
// Limit = mb * 1,048,576, truncated toward zero; held within 0 to 10,000 MB/s.
bool setPeriodLimit(Page& page, std::size_t at, double mb);

// The clock of the current language: whether it has twelve hours, and whether AM and PM
// stand before the time.
bool twelveHourClock();
bool periodFirst();
struct Hour12 {
  int hour = 12;  // 1 to 12
  bool pm = false;
  bool operator==(const Hour12&) const = default;
};
Hour12 toHour12(int hour24);
int toHour24(Hour12 h);

// One digit typed into a part of a time field. A first digit waits for a second when one
// can follow it within lo..hi; a second one completes the number when the two are in range,
// else starts afresh.
struct Typed {
  int value = 0;
  bool waiting = false;
  bool operator==(const Typed&) const = default;
};
Typed typeDigit(Typed now, int digit, int lo, int hi);
// A part stepped by the arrow keys, wrapping within lo..hi.
int wrapStep(int value, int step, int lo, int hi);

}  // namespace wendloft::settings
