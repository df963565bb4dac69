// The choosing layer's option picks, remembered per method and site, and the route preview.
// Picks holds only what the user picked; defaults are merged in when picks are read or sent.
#include <algorithm>

#include "config/settings.h"
#include "gui/viewmodel/viewmodel.h"
#include "logx/log.h"
#include "model/site.h"

namespace wendloft::viewmodel {

namespace picks {

// Picks are laid over the defaults, so a pick wins for its key. An option without a default adds
// no key, and of two options with the same key the first one with a default counts.
model::Selection Effective(const std::vector<model::Option>& options, const model::Selection& picks) {
  model::Selection defaults;
  for (const model::Option& o : options) {
    if (!o.Default.empty() && !defaults.contains(o.Key)) defaults.emplace(o.Key, o.Default);
  }
  return defaults.Merge(picks);
}

// An entry in picks wins even when its list is empty, which is how a cleared choice differs from
// an untouched one. An option without a default gives an empty list; only a key that no option has
// gives nullopt.
std::optional<std::vector<std::string>> Picked(const std::vector<model::Option>& options,
                                               const model::Selection& picks, std::string_view key) {
  if (auto it = picks.find(key); it != picks.end()) return it->second;
  auto o = std::ranges::find(options, key, &model::Option::Key);
  if (o != options.end()) return o->Default;
  return std::nullopt;
}

// An empty list removes the entry, so the default shows again; Toggle, in contrast, can store an
// empty one.
void Pick(model::Selection& picks, std::string_view key, std::vector<std::string> values) {
  if (values.empty()) {
    if (auto it = picks.find(key); it != picks.end()) picks.erase(it);
    return;
  }
  picks.insert_or_assign(std::string(key), std::move(values));
}

// Starts from what is shown now, defaults included. With the default en, toggling ja stores en and
// ja, while toggling en stores an empty list, which then hides the default.
void Toggle(const std::vector<model::Option>& options, model::Selection& picks, std::string_view key,
            std::string_view value) {
  std::vector<std::string> next = Picked(options, picks, key).value_or(std::vector<std::string>{});
  if (auto it = std::ranges::find(next, value); it != next.end()) {
    next.erase(it);
  } else {
    next.emplace_back(value);
  }
  picks.insert_or_assign(std::string(key), std::move(next));
}

void Switch(model::Selection& picks, std::string_view key, bool on) {
  picks.insert_or_assign(std::string(key), std::vector<std::string>{on ? "true" : "false"});
}

// Judged on picks and defaults together, so an option nobody touched can still hide another
// through its default.
bool Shown(const std::vector<model::Option>& options, const model::Selection& picks, const model::Option& option) {
  return !option.Hidden(options, Effective(options, picks));
}

}  // namespace picks

std::optional<std::vector<std::string>> Model::Picked(std::string_view key) const {
  return picks::Picked(Options, Picks, key);
}

void Model::Pick(std::string_view key, std::vector<std::string> values) { picks::Pick(Picks, key, std::move(values)); }

void Model::PickToggle(std::string_view key, std::string_view value) { picks::Toggle(Options, Picks, key, value); }

void Model::PickSwitch(std::string_view key, bool on) { picks::Switch(Picks, key, on); }

bool Model::OptionShown(const model::Option& option) const { return picks::Shown(Options, Picks, option); }

// Leaves out hidden options, though their picks stay in Picks and count again once the option
// shows.
model::Selection Model::selection() const { return model::Visible(Options, picks::Effective(Options, Picks)); }

// Options must already be those of the new method, since the stored picks are fitted to them. The
// box is ticked whenever an entry exists, even if none of its values still fit.
void Model::startPicks(const std::string& handler_id) {
  Picks.clear();
  RememberPicks = false;
  if (auto picks = remembered(handler_id, Site())) {
    Picks = model::Fit(Options, *picks);
    RememberPicks = true;
  }
}

std::optional<model::Selection> Model::remembered(std::string_view handler_id, std::string_view site) const {
  if (handler_id.empty() || site.empty()) return std::nullopt;
  const config::Settings s = Client->Settings();
  auto it = s.Choices.find(config::ChoiceKey(handler_id, site));
  if (it == s.Choices.end()) return std::nullopt;
  return it->second;
}

std::string Model::rememberedKey(std::string_view handler_id) const {
  const std::string site = Site();
  if (handler_id.empty() || site.empty()) return {};
  return config::ChoiceKey(handler_id, site);
}

// Ticked with picks stores them, and unticked deletes an existing entry. Ticked without picks
// leaves an older entry as it is. The last branch avoids a write that would change nothing.
void Model::rememberPicks(const std::string& handler_id, const model::Selection& picks) {
  const std::string key = rememberedKey(handler_id);
  if (key.empty()) return;
  // Read just before the write and only this entry changed: a change made meanwhile by
  // another window or client stays.
  config::Settings s = Client->Settings();
  if (RememberPicks && !picks.empty()) {
    s.Choices.insert_or_assign(key, picks);
  } else if (!RememberPicks && s.Choices.contains(key)) {
    s.Choices.erase(key);
  } else {
    return;
  }
  if (auto err = Client->SetSettings(s))
    logx::Warn("add: storing the remembered options failed", {{"handler", handler_id}, logx::Err(err)});
}

// Engines are read even when there is no route to preview, because EngineNow looks up the chosen
// engine's name there.
void Model::refreshRoute() {
  Engines = Client->Engines();
  if (!Lines && !input.empty() && !Candidates.empty()) {
    Route = Client->RoutePreview(input, Resolved);
  } else {
    Route = model::RouteResult{};
  }
}

std::vector<model::EngineInfo> Model::RouteChoices() const {
  std::vector<model::EngineInfo> out;
  std::ranges::copy_if(Engines, std::back_inserter(out),
                       [&](const model::EngineInfo& e) {
                         return std::ranges::find(e.Accepts, Route.Protocol) != e.Accepts.end();
                       });
  return out;
}

// A rule or a choice shows the line even when no engine accepts the protocol; several links never
// show it.
bool Model::RouteShown() const {
  if (Lines) return false;
  if (!Route.Rule.empty() || !EngineChoice.empty()) return true;
  return !RouteChoices().empty();
}

// The user's choice comes before the route's engine. An empty pair stands for the built-in engine,
// and also for a chosen engine that is no longer listed.
std::pair<std::string, std::string> Model::EngineNow() const {
  if (EngineChoice.empty()) return {Route.Engine, Route.Name};
  if (EngineChoice == kBuiltinEngine) return {};
  auto e = std::ranges::find(Engines, EngineChoice, &model::EngineInfo::ID);
  if (e == Engines.end()) return {};
  return {e->ID, e->Name};
}

void Model::ChooseEngine(std::string_view engine_id) {
  EngineChoice = std::string(engine_id);
  RouteOpen = false;
}

}  // namespace wendloft::viewmodel
