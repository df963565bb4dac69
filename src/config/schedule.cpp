// The weekly speed schedule, in local wall-clock time.
#include <chrono>
#include <set>

#include "base/format.h"
#include "config/settings.h"

namespace wendloft::config {

namespace {

using namespace std::chrono;

constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// Check names bad days with this too, so a number outside 0 to 6 must not index the table: 7
// becomes "%!Weekday(7)".
std::string WeekdayName(std::int64_t d) {
  if (d >= 0 && d <= 6) return std::string(kWeekdays[d]);
  return base::Sprintf("%%!Weekday(%d)", d);
}

// A local calendar day.
struct Day {
  year_month_day ymd;
  // Counts from Sunday as 0, the numbering that Days uses.
  int Weekday() const { return static_cast<int>(weekday(sys_days(ymd)).c_encoding()); }
  Day Prev() const { return Day{year_month_day(sys_days(ymd) - days(1))}; }
  // The local time at a minute of this day (1440 and more run into the next days).
  base::Time At(std::int64_t minute, int plus_days = 0) const {
    // The day may run past the end of the month here, and hour 24 stands for the next midnight;
    // FromLocal has to carry both over.
    return base::FromLocal(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                           static_cast<int>(static_cast<unsigned>(ymd.day())) + plus_days,
                           static_cast<int>(minute / 60), static_cast<int>(minute % 60), 0);
  }
};

}  // namespace

// From stops at 1439 but To may be 1440, as the end is exclusive. From after To is valid and means
// a period over midnight.
base::Error SpeedPeriod::Check() const {
  if (Days.empty()) return base::New("config: a speed period of no day");
  if (From < 0 || From > 1439 || To < 0 || To > 1440)
    return base::Errorf("config: a speed period from %d to %d, want minutes of a day", From, To);
  if (From == To) return base::New("config: a speed period of no time");
  if (Limit < 0) return base::New("config: a negative speed limit");
  std::set<std::int64_t> seen;
  bool bad = false;
  // insert reports false for a day already seen, so duplicates fail like days out of range.
  for (auto d : Days) bad = bad || d < 0 || d > 6 || !seen.insert(d).second;
  if (bad) {
    std::vector<std::string> names;
    for (auto d : Days) names.push_back(WeekdayName(d));
    return base::Errorf("config: the days %v of a speed period", names);
  }
  return {};
}

// A period belongs to the day it starts on, so yesterday is tried as well. For Monday 1320 to 360,
// Tuesday 03:00 is not found under Tuesday but under Monday, giving Monday 22:00 to Tuesday 06:00.
std::optional<std::pair<base::Time, base::Time>> SpeedPeriod::Span(base::Time t) const {
  if (Off) return std::nullopt;
  base::LocalTime lt = base::ToLocal(t);
  Day today{year_month_day(year(lt.year), month(static_cast<unsigned>(lt.month)), day(static_cast<unsigned>(lt.day)))};
  for (Day d : {today, today.Prev()}) {
    bool listed = false;
    for (auto w : Days) listed = listed || w == d.Weekday();
    if (!listed) continue;
    base::Time start = d.At(From);
    base::Time end = From < To ? d.At(To) : d.At(To, 1);
    if (start <= t && t < end) return std::make_pair(start, end);
  }
  return std::nullopt;
}

// The first period in list order that holds t wins, even if others overlap it. A zero time means
// that the general limit applies and no end is given.
std::pair<std::int64_t, base::Time> Settings::Limit(base::Time t) const {
  for (const auto& p : SpeedSchedule)
    if (auto span = p.Span(t)) return {p.Limit, span->second};
  return {SpeedLimit, base::kZeroTime};
}

}  // namespace wendloft::config
