/*
 * Turns a batch draft into rows, texts and menu entries, and writes the user's choices back. The
 * menus are built afresh from the group on each call: groupOptions gives every check entry a key
 * and an index, and pickGroupOption takes the same pair back. The picks it stores in the group
 * feed both the check marks and the label from groupHeader. The batch options live in the model,
 * where setBatchScheduled has to fill BatchAt before setBatchTime has any effect.
 */
#include "gui/panels/add/batch_layer.h"

#include <algorithm>

#include "config/settings.h"
#include "gui/panels/add/add.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"
#include "linkscan/linkscan.h"

namespace wendloft::panels {
namespace {

std::string firstLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < kWarnedLines; ++i) {
    if (i > 0) out += "、";
    out += lines[i];
  }
  return out;
}

const model::Option* optionOf(const viewmodel::LinkGroup& g, std::string_view key) {
  const std::vector<model::Option>& options = g.Options();
  auto it = std::ranges::find(options, key, &model::Option::Key);
  return it == options.end() ? nullptr : &*it;
}

bool holds(const std::vector<std::string>& values, std::string_view v) {
  return std::ranges::find(values, v) != values.end();
}

// The group's values for an option, as a copy the caller may change; no answer from Picked becomes
// an empty list.
std::vector<std::string> current(const viewmodel::LinkGroup& g, std::string_view key) {
  return g.Picked(key).value_or(std::vector<std::string>{});
}

}  // namespace

std::vector<batchRow> batchRows(const viewmodel::BatchDraft& d) {
  std::vector<batchRow> out;
  for (std::size_t i = 0; i < d.Groups.size(); ++i) {
    const viewmodel::LinkGroup& g = *d.Groups[i];
    const auto group = static_cast<std::int64_t>(i);
    out.push_back({.group = group, .link = -1});
    // A closed group still has its header row, so it can be opened again.
    if (g.Closed) continue;
    for (std::size_t j = 0; j < g.Links.size(); ++j) out.push_back({.group = group, .link = static_cast<std::int64_t>(j)});
  }
  return out;
}

int listHeight(std::size_t rows) {
  // The smaller value is taken before narrowing to int: 10 rows give 280, while 11 would need 308
  // and get 300.
  return static_cast<int>(std::min<std::size_t>(rows * kBatchRowHeight, kBatchListMost));
}

std::string batchSummary(const viewmodel::BatchDraft& d) {
  std::string out = i18n::T("add.batch.found", {{"Count", d.Total()}});
  if (d.Expanded > 0) out += " · " + i18n::T("add.batch.expanded", {{"Count", d.Expanded}});
  if (d.Existing > 0) out += " · " + i18n::T("add.batch.existing", {{"Count", d.Existing}});
  return out;
}

std::string invalidWarning(const viewmodel::BatchDraft& d) {
  if (d.Invalid.empty()) return {};
  // Count covers all the lines although the text names only the first few: five lines read as 5
  // with three of them quoted.
  return i18n::T("add.batch.invalid",
                 {{"Count", static_cast<std::int64_t>(d.Invalid.size())}, {"Lines", firstLines(d.Invalid)}});
}

std::string tooManyWarning(const viewmodel::BatchDraft& d) {
  if (d.TooMany.empty()) return {};
  return i18n::T("add.batch.too_many", {{"Count", static_cast<std::int64_t>(d.TooMany.size())},
                                        {"Max", std::int64_t{linkscan::kMaxLinks}},
                                        {"Lines", firstLines(d.TooMany)}});
}

std::string saveLine(const viewmodel::Model& m) {
  const std::string dir = m.Client ? m.Client->Settings().SaveDir : std::string();
  return i18n::T("add.batch.save_to", {{"Dir", present::Path(dir)}});
}

std::string addLabel(const viewmodel::BatchDraft& d) { return i18n::T("add.batch.add", {{"Count", d.Count()}}); }

GroupHeader groupHeader(const viewmodel::LinkGroup& g) {
  GroupHeader out{.closed = g.Closed};
  // The handler can be null; the name and the options label then stay empty.
  const model::Handler* h = g.Handler();
  if (h) out.name = present::HandlerName(*h);
  out.count = i18n::T("add.batch.group_count",
                      {{"On", g.On()}, {"Count", static_cast<std::int64_t>(g.Links.size())}});
  if (h && !h->Options.empty()) out.options = optionsSummary(h->Options, g.Picks);
  out.methods = g.Choices.size() >= 2;
  return out;
}

std::vector<MenuItem> groupOptions(const viewmodel::LinkGroup& g) {
  std::vector<MenuItem> out;
  for (const model::Option& o : g.Options()) {
    // An option can depend on another one's value, so a pick may add or remove entries the next
    // time the menu is built.
    if (!g.OptionShown(o)) continue;
    const std::vector<std::string> now = current(g, o.Key);
    MenuItem entry{.key = o.Key, .label = optionText(o)};
    if (o.Kind == model::kOptionToggle) {
      entry.type = "check";
      // A toggle keeps its state as the text "true" or "false" in the same list of values as the
      // other kinds.
      entry.checked = holds(now, "true");
      out.push_back(std::move(entry));
      continue;
    }
    entry.type = "submenu";
    const bool multi = o.Kind == model::kOptionMulti;
    for (std::size_t i = 0; i < o.Values.size(); ++i) {
      const model::OptionValue& v = o.Values[i];
      // The index is the position in Values, which pickGroupOption uses to find the value again. A
      // single choice is checked only when exactly one value is held.
      entry.items.push_back({.type = "check",
                             .key = o.Key,
                             .index = static_cast<int>(i),
                             .label = valueText(v.Value, v.Label, v.Code, v.Detail),
                             .checked = multi ? holds(now, v.Value) : now.size() == 1 && now.front() == v.Value});
    }
    out.push_back(std::move(entry));
  }
  return out;
}

void pickGroupOption(viewmodel::LinkGroup& g, std::string_view key, int index) {
  const model::Option* o = optionOf(g, key);
  if (o == nullptr) return;
  std::vector<std::string> now = current(g, key);
  // Toggles are handled before the index check because their entries carry index -1, which that
  // check would reject.
  if (o->Kind == model::kOptionToggle) {
    g.PickSwitch(key, !holds(now, "true"));
    return;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= o->Values.size()) return;
  const std::string& value = o->Values[static_cast<std::size_t>(index)].Value;
  if (o->Kind == model::kOptionMulti) {
    // Choosing a value of a multi option flips it within the current list: with "en" held,
    // choosing "zh" gives "en", "zh", and choosing "en" next leaves "zh".
    if (auto it = std::ranges::find(now, value); it != now.end()) {
      now.erase(it);
    } else {
      now.push_back(value);
    }
    g.Pick(key, std::move(now));  // an empty list takes the pick away
    return;
  }
  // Choosing the sole default clears the pick instead of storing it, so the option counts as
  // untouched.
  if (o->Default.size() == 1 && o->Default.front() == value) {
    g.Pick(key, {});
  } else {
    g.Pick(key, {value});
  }
}

std::vector<MenuItem> groupMethods(const viewmodel::LinkGroup& g) {
  std::vector<MenuItem> out;
  for (std::size_t i = 0; i < g.Choices.size(); ++i) {
    // The index is the position in Choices, the same numbering that Chosen uses.
    out.push_back({.type = "check",
                   .index = static_cast<int>(i),
                   .label = present::HandlerName(g.Choices[i]),
                   .checked = static_cast<std::int64_t>(i) == g.Chosen});
  }
  return out;
}

void setBatchPaused(viewmodel::Model& m, bool on) {
  m.BatchPaused = on;
  // Only switching on clears the other option; switching off leaves it as it is.
  if (on) m.BatchScheduled = false;
}

void setBatchScheduled(viewmodel::Model& m, bool on, base::Time now) {
  m.BatchScheduled = on;
  if (!on) return;
  m.BatchPaused = false;
  // A time set earlier is kept, so unticking and ticking again does not lose it.
  if (base::IsZero(m.BatchAt)) m.BatchAt = viewmodel::DefaultStart(now);
}

void setBatchTime(viewmodel::Model& m, int hour, int minute) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || base::IsZero(m.BatchAt)) return;
  // The local day of the proposed start is kept; only the time of day changes, with the seconds
  // set to 0.
  const base::LocalTime day = base::ToLocal(m.BatchAt);
  m.BatchAt = base::FromLocal(day.year, day.month, day.day, hour, minute, 0);
}

bool twelveHour() {
  // An afternoon hour tells: on the 24-hour clock it reads "13:00".
  return i18n::Clock(base::FromLocal(2000, 1, 3, 13, 0, 0)) != "13:00";
}

bool periodFirst() {
  // Formats the language's pattern with single letters and compares where they land, so the
  // pattern's own text must not hold a capital T or P ahead of them. "T P" gives 0 for T and 2 for
  // P, hence false.
  const std::string sample = i18n::T("time.clock12", {{"Time", "T"}, {"Period", "P"}});
  return sample.find('P') < sample.find('T');
}

Hour12 toHour12(int hour24) {
  // The remainder of a negative number is negative in C++, so 24 is added before the second one:
  // -1 becomes 23.
  const int h = ((hour24 % 24) + 24) % 24;
  // Hours 0 and 12 both leave remainder 0 and are written as 12, told apart by pm.
  return Hour12{.hour = h % 12 == 0 ? 12 : h % 12, .pm = h >= 12};
}

// The remainder turns 12 into 0 first, so 12 AM gives 0 and 12 PM gives 12.
int toHour24(Hour12 h) { return (h.hour % 12) + (h.pm ? 12 : 0); }

}  // namespace wendloft::panels
