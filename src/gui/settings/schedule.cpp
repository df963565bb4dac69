/*
 * Edits the speed periods in a page's copy of the settings and converts their stored numbers to
 * and from what the editor shows. The edits that can be refused check position and value first and
 * return false without writing; an accepted edit changes the copy in place and ends in
 * page.apply(). The remaining functions don't touch the page: they turn minutes into clock parts,
 * bytes into MB, and typed digits or arrow steps into values within a range.
 */
#include "gui/settings/schedule.h"

#include <algorithm>
#include <cmath>

#include "base/time.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"

namespace wendloft::settings {

namespace {

constexpr double kBytesPerMB = 1'048'576;
constexpr double kMaxLimitMB = 10'000;

// The pointer leads into the vector itself, so it holds only until periods are added or removed.
// The edits fetch it anew on each call.
config::SpeedPeriod* periodAt(Page& page, std::size_t at) {
  return at < page.s.SpeedSchedule.size() ? &page.s.SpeedSchedule[at] : nullptr;
}

bool inWeek(std::int64_t day) { return day >= 0 && day <= 6; }

}  // namespace

config::SpeedPeriod newPeriod() {
  return config::SpeedPeriod{.Days = {1, 2, 3, 4, 5}, .From = 540, .To = 1080, .Limit = 2'097'152, .Off = false};
}

Chip chipOf(const config::SpeedPeriod& p, std::int64_t day) {
  if (std::ranges::find(p.Days, day) == p.Days.end()) return Chip::kOff;
  return p.Off ? Chip::kDimmed : Chip::kOn;
}

bool endsNextDay(const config::SpeedPeriod& p) { return p.From >= p.To; }

double limitMB(std::int64_t limit) { return static_cast<double>(limit) / kBytesPerMB; }

std::string limitUnitKey(std::int64_t limit) {
  return limit != 0 ? "settings.limit.unit" : "settings.schedule.unlimited";
}

TimeOfDay timeOfDay(std::int64_t minutes) {
  // In C++ the remainder keeps the sign of the left side, so a day is added before the second one.
  // Minute -30 becomes 1410, or 23:30, and 1440 becomes 0.
  const std::int64_t m = ((minutes % 1440) + 1440) % 1440;
  return {.hour = static_cast<int>(m / 60), .minute = static_cast<int>(m % 60)};
}

void addPeriod(Page& page) {
  page.s.SpeedSchedule.push_back(newPeriod());
  page.apply();
}

bool removePeriod(Page& page, std::size_t at) {
  if (at >= page.s.SpeedSchedule.size()) return false;
  page.s.SpeedSchedule.erase(page.s.SpeedSchedule.begin() + static_cast<std::ptrdiff_t>(at));
  page.apply();
  return true;
}

bool toggleDay(Page& page, std::size_t at, std::int64_t day) {
  config::SpeedPeriod* p = periodAt(page, at);
  if (!p || !inWeek(day)) return false;
  auto it = std::ranges::find(p->Days, day);
  if (it == p->Days.end()) {
    p->Days.push_back(day);
  } else if (p->Days.size() > 1) {
    p->Days.erase(it);
  } else {
    return false;  // the only day stays
  }
  page.apply();
  return true;
}

bool setPeriodOn(Page& page, std::size_t at, bool on) {
  config::SpeedPeriod* p = periodAt(page, at);
  // Off is the reverse of on, so equality with !on means the period is already in the wanted
  // state.
  if (!p || p->Off == !on) return false;
  p->Off = !on;
  page.apply();
  return true;
}

bool setPeriodTime(Page& page, std::size_t at, bool end, int hour, int minute) {
  config::SpeedPeriod* p = periodAt(page, at);
  if (!p || hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  // The result is at most 1439, so an end at midnight is stored as 0. A period from 1320 to 0 then
  // counts as ending the next day.
  const std::int64_t value = hour * 60 + minute;
  std::int64_t& field = end ? p->To : p->From;
  if (field == value) return false;
  field = value;
  page.apply();
  return true;
}

bool setPeriodLimit(Page& page, std::size_t at, double mb) {
  config::SpeedPeriod* p = periodAt(page, at);
  if (!p || !std::isfinite(mb)) return false;
  // Clamping comes before the comparison below, so 20,000 entered over a stored 10,000 changes
  // nothing. The finite check above is needed because clamp lets NaN through, and converting that
  // to an integer is undefined.
  const auto limit = static_cast<std::int64_t>(std::clamp(mb, 0.0, kMaxLimitMB) * kBytesPerMB);
  if (p->Limit == limit) return false;
  p->Limit = limit;
  page.apply();
  return true;
}

bool twelveHourClock() {
  // Any afternoon hour tells: on the 24-hour clock it reads "13:00".
  return i18n::Clock(base::FromLocal(2000, 1, 3, 13, 0, 0)) != "13:00";
}

bool periodFirst() {
  const std::string sample = i18n::T("time.clock12", {{"Time", "T"}, {"Period", "P"}});
  return sample.find('P') < sample.find('T');
}

Hour12 toHour12(int hour24) {
  const int h = ((hour24 % 24) + 24) % 24;
  return {.hour = h % 12 == 0 ? 12 : h % 12, .pm = h >= 12};
}

// The remainder turns 12 into 0 before the half day is added: 12 AM gives 0, 12 PM gives 12 and 1
// PM gives 13.
int toHour24(Hour12 h) { return (h.hour % 12) + (h.pm ? 12 : 0); }

Typed typeDigit(Typed now, int digit, int lo, int hi) {
  if (digit < 0 || digit > 9) return now;
  if (now.waiting) {
    // For 0 to 23, typing 2 waits because 20 still fits, and 3 then gives 23. After 2, a 7 would
    // make 27, so it starts afresh and stays 7 without waiting. For 1 to 12, a first 0 is held
    // below the range until the next digit arrives.
    const int both = now.value * 10 + digit;
    if (both >= lo && both <= hi) return {.value = both};
  }
  if (digit * 10 <= hi) return {.value = digit, .waiting = true};
  return {.value = std::clamp(digit, lo, hi)};
}

int wrapStep(int value, int step, int lo, int hi) {
  const int span = hi - lo + 1;
  if (span <= 0) return lo;
  // Adding the span keeps the remainder from going negative: in 0 to 23, a step of -1 from 0 gives
  // 23, and +1 from 23 gives 0.
  return lo + (((value - lo + step) % span) + span) % span;
}

}  // namespace wendloft::settings
