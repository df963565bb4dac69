/*
 * Works out from the view model what the New Download panel shows and does. LayerOf() picks the
 * layer, and BeginFrame() and EndFrame() enclose the layout of a frame, so that the layers can
 * stay hidden until the window height has caught up. submit() either moves on to a choice or
 * submits, and returns the text of the toast. For method options, optionRows() builds what is
 * drawn, and clicks come back through a picker by option key and value index.
 */
#include "gui/panels/add/add.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/utf8.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::panels {

// --- the layer and the add window's hold

std::string LayerOf(const viewmodel::Model& m) {
  // The order decides when several states hold at once: a batch wins over the advanced options,
  // these over a choice, and a choice over the method list. One candidate, or several with
  // ShowMethods off, stays on the link layer.
  if (!m.Adding) return {};
  if (m.Lines) return std::string(kLayerBatch);
  if (m.Configuring()) return std::string(kLayerAdvanced);
  if (m.Choosing) return std::string(kLayerChoosing);
  if (m.Candidates.size() > 1 && m.ShowMethods) return std::string(kLayerMethods);
  return std::string(kLayerLink);
}

bool BeginFrame(AddState& st, std::string_view layer, bool follows_height, double window_height) {
  if (layer != st.layer) {
    st.layer = std::string(layer);
    st.holding = follows_height;
    st.since = 0;
  }
  // A hold hides at least two frames, with since at 0 and 1. From the third on it ends when the
  // window is within 1 of the height measured in the previous frame. At since = 9 it ends whatever
  // the height, so a window that never gets there still shows its content.
  if (st.holding && st.since >= kHoldMin &&
      (std::abs(window_height - static_cast<double>(st.lastH)) < 1 || st.since > kHoldMax)) {
    st.holding = false;
  }
  return st.holding;
}

bool EndFrame(AddState& st, float h) {
  st.lastH = h;
  st.since += 1;
  // Every frame of a hold asks for another, which keeps since counting. Outside a hold a frame
  // asks for one follow-up: the first returns true and sets echo, the second returns false and
  // clears it, and the drawing rests. The answer has to be taken before echo changes.
  const bool again = st.holding || !st.echo;
  st.echo = st.echo ? false : !st.holding;
  return again;
}

// --- the hint bar

std::string hint(const viewmodel::Model& m) {
  if (m.Configuring()) return i18n::T("add.hint.advanced");
  if (m.Choosing && m.Resolving) return i18n::T("add.hint.resolving");
  if (m.Choosing && m.Resolved) return i18n::T("add.hint.choose_quality");
  // A choice that is neither resolving nor resolved gets here too and takes one of the hints
  // below.
  if (m.Batch) return i18n::T("add.hint.batch");
  if (!m.Candidates.empty()) {
    const std::string name = present::HandlerName(m.Candidates.front());
    if (m.Candidates.size() == 1) return i18n::T("add.hint.one", {{"Name", name}});
    if (!m.ShowMethods) return i18n::T("add.hint.auto", {{"Name", name}});
    return i18n::T("add.hint.choose");
  }
  if (!m.Draft.empty()) return i18n::T("error.handler.none");
  return i18n::T("add.hint.supported");
}

std::vector<KeyChip> keyChips(const viewmodel::Model& m) {
  // The labels are catalog keys, which AddBridge::chips() translates. The states are tested in the
  // same order as in LayerOf(), so that the chips fit the layer shown.
  const KeyChip close{"esc", "add.keys.close"};
  if (m.Lines) return {{std::string(kPrimaryEnter), "add.keys.download_all"}, close};
  if (m.Configuring()) return {{std::string(kPrimaryEnter), "add.keys.download"}, close};
  if (m.Choosing) return {{"⏎", "add.keys.download"}, close};
  return {{"↑↓", "add.keys.select"}, {"⏎", "add.keys.download"}, close};
}

// --- the main action

bool submitEnabled(const viewmodel::Model& m) {
  if (base::TrimSpace(m.Draft).empty() || m.Candidates.empty()) return false;
  // A choice has to wait for Resolved, because submit() does nothing before that. Configuring
  // lifts the wait, as submit() then skips the choice.
  return !m.Choosing || m.Configuring() || m.Resolved.has_value();
}

std::string outcome(const viewmodel::Submitted& s) {
  if (s.Err) {
    // An error along with a count means that part of the links went in, so the toast tells both.
    if (s.Count > 0) return i18n::T("toast.added_some", {{"Count", s.Count}, {"Reason", present::Error(s.Err)}});
    return present::Error(s.Err);
  }
  if (s.Count <= 1) return i18n::T("toast.added", {{"Name", s.Task.Name}});
  return i18n::T("toast.added_many", {{"Count", s.Count}});
}

std::string submit(const base::Context& ctx, viewmodel::Model& m) {
  // A method that needs a choice takes two calls: the first enters the choice and returns no
  // toast, and a later one submits once Resolved is set. Configuring bypasses both and goes
  // straight to Submit().
  if (!m.Configuring()) {
    if (m.Choosing) {
      if (!m.Resolved) return {};
      auto t = m.SubmitChosen(ctx);
      if (!t) return present::Error(t.error());
      return i18n::T("toast.added", {{"Name", t->Name}});
    }
    if (m.NeedsChoice()) {
      m.Choose();
      return {};
    }
  }
  return outcome(m.Submit(ctx));
}

// --- pasting

std::optional<std::string> pasted(std::string_view draft, std::string_view text) {
  // The size is tested first, so that an oversized text is never parsed.
  if (text.size() > kMaxPaste) return std::nullopt;
  // Only the pasted text counts: a draft with one link and a paste with one more still gives none.
  if (viewmodel::parse(text).links.size() < 2) return std::nullopt;
  std::string joined(draft);
  joined += '\n';
  joined += text;
  return std::string(base::TrimSpace(joined));
}

// --- the options layer

std::string clock(std::int64_t seconds) {
  // A negative duration reads as zero. 75 gives "1:15" and 3661 gives "1:01:01"; the leading
  // number is not padded.
  if (seconds < 0) seconds = 0;
  const std::int64_t h = seconds / 3600, mnt = seconds / 60 % 60, s = seconds % 60;
  if (seconds < 3600) return base::Sprintf("%d:%02d", seconds / 60, s);
  return base::Sprintf("%d:%02d:%02d", h, mnt, s);
}

Heading heading(const model::Resource& r) {
  Heading out;
  out.title = r.Media ? r.Media->Title : r.Filename;
  if (!r.Media) return out;
  out.subtitle = r.Media->Uploader;
  // A duration below or equal to zero is left out, and the separator needs an uploader: 75 seconds
  // give "A · 1:15" with uploader A and "1:15" without one.
  if (r.Media->Duration > 0) {
    if (!out.subtitle.empty()) out.subtitle += " · ";
    out.subtitle += clock(static_cast<std::int64_t>(r.Media->Duration));
  }
  return out;
}

// --- option rows

std::string optionText(const model::Option& o) {
  if (!o.Label.empty()) return o.Label;
  if (!o.Code.empty()) return i18n::T(o.Code);
  return o.Key;
}

std::string shortText(const model::OptionValue& v) {
  if (!v.Label.empty()) return v.Label;
  if (!v.Code.empty()) return i18n::T(v.Code);
  return v.Value;
}

std::string valueText(std::string_view value, std::string_view label, std::string_view code, std::string_view detail) {
  std::string out = shortText(model::OptionValue{
      .Value = std::string(value), .Label = std::string(label), .Code = std::string(code)});
  if (!detail.empty()) {
    out += " · ";
    out += detail;
  }
  return out;
}

SingleControl singleControl(const model::Option& o) {
  // Segments are for a few short texts: at most 8 values and 44 characters in all. Four values of
  // 11 characters still fit, and one more character makes it a select. A detail forces a select as
  // well, since only its entries show details. Localised texts are counted, so the control can
  // change with the language.
  if (o.Values.size() > 8) return SingleControl::Select;
  std::size_t runes = 0;
  for (const model::OptionValue& v : o.Values) {
    if (!v.Detail.empty()) return SingleControl::Select;
    runes += base::RuneCount(shortText(v));
  }
  return runes > 44 ? SingleControl::Select : SingleControl::Segmented;
}

namespace {

// The result points into the options and is valid only as long as that vector is left unchanged.
const model::Option* find(const std::vector<model::Option>& options, std::string_view key) {
  auto it = std::ranges::find(options, key, &model::Option::Key);
  return it == options.end() ? nullptr : &*it;
}

bool has(const std::vector<std::string>& values, std::string_view v) { return std::ranges::find(values, v) != values.end(); }

// The position of the first picked value among the values; 0 when none.
int currentIndex(const model::Option& o, const std::vector<std::string>& picked) {
  if (picked.empty()) return 0;
  auto it = std::ranges::find(o.Values, picked.front(), &model::OptionValue::Value);
  return it == o.Values.end() ? 0 : static_cast<int>(it - o.Values.begin());
}

}  // namespace

std::vector<OptionRow> optionRows(const std::vector<model::Option>& options, const picker& p) {
  std::vector<OptionRow> rows;
  for (const model::Option& o : options) {
    // Hidden options leave no row, so a row's position is not the option's position; clicks
    // therefore name the option by its key.
    if (!p.OptionShown(o)) continue;
    OptionRow row{.key = o.Key, .text = optionText(o)};
    const std::vector<std::string> picked = p.Picked(o.Key);
    if (o.Kind == model::kOptionMulti) {
      row.control = "multi";
      for (const model::OptionValue& v : o.Values) {
        row.entries.push_back(shortText(v));
        // entries and on grow together, one element per value, so a chip's index is valid in both
        // and in the option's values.
        row.on.push_back(has(picked, v.Value));
      }
    } else if (o.Kind == model::kOptionToggle) {
      row.control = "toggle";
      // A toggle's pick is the text "true"; no pick or another text reads as off.
      row.checked = has(picked, "true");
    } else {
      const bool select = singleControl(o) == SingleControl::Select;
      row.control = select ? "select" : "segmented";
      for (const model::OptionValue& v : o.Values)
        row.entries.push_back(select ? valueText(v.Value, v.Label, v.Code, v.Detail) : shortText(v));
      row.index = currentIndex(o, picked);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void toggleChip(const std::vector<model::Option>& options, picker& p, std::string_view key, int index) {
  const model::Option* o = find(options, key);
  // An unknown key or an index outside the values is ignored. The sign is tested before the cast,
  // which would turn -1 into a huge number.
  if (o == nullptr || index < 0 || static_cast<std::size_t>(index) >= o->Values.size()) return;
  p.PickToggle(key, o->Values[static_cast<std::size_t>(index)].Value);
}

void flip(picker& p, std::string_view key, bool on) { p.PickSwitch(key, on); }

void choose(const std::vector<model::Option>& options, picker& p, std::string_view key, int index) {
  const model::Option* o = find(options, key);
  if (o == nullptr || index < 0 || static_cast<std::size_t>(index) >= o->Values.size()) return;
  p.Pick(key, {o->Values[static_cast<std::size_t>(index)].Value});
}

int entryIndex(const OptionRow& row, std::string_view text) {
  auto it = std::ranges::find(row.entries, text);
  return it == row.entries.end() ? 0 : static_cast<int>(it - row.entries.begin());
}

std::string optionsSummary(const std::vector<model::Option>& options, const model::Selection& sel) {
  std::vector<std::string> parts;
  for (const model::Option& o : options) {
    auto picked = sel.find(o.Key);
    // An option without an entry in the selection, or one hidden under it, adds nothing.
    if (picked == sel.end() || o.Hidden(options, sel)) continue;
    const std::vector<std::string>& values = picked->second;
    if (o.Kind == model::kOptionSingle) {
      // A single choice shows only where it differs from the default, so the line tells what was
      // changed.
      if (values.size() != 1 || values == o.Default) continue;
      auto v = std::ranges::find(o.Values, values.front(), &model::OptionValue::Value);
      if (v != o.Values.end()) parts.push_back(shortText(*v));
    } else if (o.Kind == model::kOptionToggle) {
      if (!values.empty() && values.front() == "true") parts.push_back(optionText(o));
    } else {
      std::string texts;
      // The walk goes over the option's values, not the picks, so the texts keep the option's
      // order whatever the order of clicking. Picks B and A of an option "Subs" that lists A first
      // read "Subs A、B".
      for (const model::OptionValue& v : o.Values) {
        if (!has(values, v.Value)) continue;
        if (!texts.empty()) texts += "、";
        texts += shortText(v);
      }
      if (!texts.empty()) parts.push_back(base::Sprintf("%s %s", optionText(o), texts));
    }
  }
  if (parts.empty()) return i18n::T("add.batch.options");
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

}  // namespace wendloft::panels
