/*
 * Turns a task into the plain values the detail drawer displays and carries out the drawer's
 * actions on the model. Shown picks the task by the model's Detail id and hands out a copy, from
 * which the other functions build tiles, rows, files and swarm figures without touching the model.
 * The actions take an id instead, so they act on the task as it is when called, and report through
 * the toast callback. Labels are mostly catalog keys left for the caller to translate, while
 * values are finished text.
 */
#include "gui/panels/detail/detail.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/url.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"
#include "logx/redact.h"
#include "model/error.h"

namespace wendloft::panels {
namespace {

bool completed(const model::Task& t) { return t.Status == model::kStatusCompleted; }

}  // namespace

// --- finding the task and closing

std::pair<model::Task, bool> Shown(viewmodel::Model& m) {
  if (m.Detail.empty()) return {{}, false};
  auto it = std::ranges::find(m.Tasks, m.Detail, &model::Task::ID);
  if (it == m.Tasks.end()) {
    // Clearing the id here closes the drawer for a task that has been removed, so this lookup can
    // change the model.
    m.Detail.clear();
    return {{}, false};
  }
  // A clone, so the caller holds nothing that points into m.Tasks when the list changes.
  return {it->Clone(), true};
}

bool Escape(viewmodel::Model& m) {
  if (m.Adding || m.Detail.empty()) return false;
  m.Detail.clear();
  return true;
}

bool PressOutside(viewmodel::Model& m) {
  if (m.OnRow || m.Detail.empty()) return false;
  m.Detail.clear();
  return true;
}

// --- header and status

bool IsTorrent(const model::Task& t) {
  return t.HandlerID.ends_with("/bt") || !t.Pieces.empty() || t.Kind == "torrent";
}

std::string SourceLine(const model::Task& t) { return present::Source(t) + " · " + present::TaskHandler(t); }

// Multiplying first keeps the precision: 999 of 1000 gives 99. For a total above a hundredth of
// the int64 range, done * 100 could overflow, so the total is divided by 100 instead. The clamp
// covers a done count below zero or beyond the total.
int Percent(const model::Task& t) {
  std::int64_t done = t.Downloaded, total = t.Size;
  if (t.Post && t.Status == model::kStatusPostProcessing) {
    // Post-processing without a step count shows as full, not as 0, since the download itself is
    // over.
    if (t.Post->Total <= 0) return 100;
    done = t.Post->Done;
    total = t.Post->Total;
  } else if (total <= 0) {
    return 0;
  }
  // Whole numbers: a double's 0.29 times 100 falls just short of 29.
  const std::int64_t whole = total > std::numeric_limits<std::int64_t>::max() / 100 ? done / (total / 100) : done * 100 / total;
  return static_cast<int>(std::clamp<std::int64_t>(whole, 0, 100));
}

std::string Amounts(const model::Task& t) { return i18n::Bytes(t.Downloaded) + " / " + i18n::Bytes(t.Size); }

std::vector<Tile> Tiles(const model::Task& t) {
  const bool moving = t.Status == model::kStatusDownloading && t.Speed > 0;
  std::vector<Tile> out;
  out.push_back({"speed", "detail.figure.speed", moving ? i18n::Speed(t.Speed) : i18n::T("time.unknown")});
  std::string left = i18n::T("time.unknown");
  if (moving && t.Size > 0) {
    // A speed above zero is guaranteed by moving, so the division is sound. With 60 MB left at 20
    // MB/s this gives 3 seconds; more bytes than the stated size count as nothing left.
    const double seconds = static_cast<double>(std::max<std::int64_t>(t.Size - t.Downloaded, 0)) /
                           static_cast<double>(t.Speed);
    left = i18n::Duration(std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds)));
  }
  out.push_back({"left", "detail.figure.left", left});
  if (IsTorrent(t)) {
    out.push_back({"peers", "detail.figure.peers", std::to_string(t.Connections)});
  } else {
    out.push_back({"threads", "detail.figure.threads", std::to_string(t.ActiveThreads())});
  }
  return out;
}

// --- Info

std::string proxyOf(const model::Task& t, const std::function<config::Settings()>& settings) {
  if (t.URL.empty()) return {};
  model::Proxy proxy;
  std::string domain;
  bool own = false;
  // The task's own proxy comes first, then a settings rule for the host, then the general proxy of
  // the settings. Only a matching rule sets domain, which is how the text below tells the cases
  // apart.
  if (t.Proxy) {
    proxy = *t.Proxy;
    own = true;
  } else {
    const config::Settings s = settings ? settings() : config::Settings{};
    proxy = s.Proxy;
    if (auto u = base::ParseURL(t.URL); u && !u->Hostname().empty()) {
      if (auto rule = s.ProxyFor(u->Hostname())) {
        proxy = rule->Proxy;
        domain = rule->Domain;
      }
    }
  }
  const bool ruled = !domain.empty();
  std::string text;
  if (proxy.Mode == model::kProxyCustom) {
    auto u = base::ParseURL(proxy.URL);
    text = u ? u->Redacted() : proxy.URL;
  } else if (proxy.Mode == model::kProxySystem) {
    // A rule that leads to a direct connection is worth a row, because it overrides the general
    // setting. A direct connection without a rule returns empty text, and so no row.
    text = i18n::T("detail.proxy.system");
  } else if (ruled) {
    text = i18n::T("detail.proxy.direct");
  } else {
    return {};
  }
  // Names the source of the proxy: the rule's domain or the general settings. A proxy set on the
  // task itself is shown bare.
  if (ruled) return i18n::T("detail.proxy.rule", {{"Proxy", text}, {"Domain", domain}});
  if (!own) return i18n::T("detail.proxy.settings", {{"Proxy", text}});
  return text;
}

std::string proxyOf(const viewmodel::Model& m, const model::Task& t) {
  // The lambda may hold m by reference because it is used only during this call. Without a client,
  // default settings stand in.
  return proxyOf(t, [&m] { return m.Client ? m.Client->Settings() : config::Settings{}; });
}

std::string LinkOf(const model::Task& t) { return t.URL.empty() ? t.Input : t.URL; }

std::string SignatureTone(std::string_view status) {
  if (status == model::kSignatureValid) return "success";
  if (status == model::kSignatureInvalid) return "danger";
  if (status == model::kSignatureUnknown || status == model::kSignatureChecking ||
      status == model::kSignatureUnsigned) {
    return "muted";
  }
  // A status not listed above gets the same tone as an ordinary InfoRow.
  return "text";
}

// Starts from six fixed rows and inserts the optional ones by position, so the order of the steps
// matters. With a limit and a proxy the result runs: method, source, origin, engine, limit, proxy,
// saved to, check.
std::vector<InfoRow> infoRows(const model::Task& t, const std::string& engine, const std::string& proxy,
                              base::Time now) {
  // The rows always there; the others go in at their places, as the table orders them.
  std::vector<InfoRow> rows{
      {.label = "detail.info.handler", .value = present::TaskHandler(t)},
      {.label = "detail.info.source", .value = present::Source(t)},
      {.label = "detail.info.origin", .value = i18n::T("origin." + t.Origin)},
      {.label = "detail.info.engine", .value = engine},
      {.label = "detail.info.saved_to", .value = present::Path(t.Path.empty() ? t.SaveDir : t.Path)},
      {.label = "detail.info.check",
       .value = i18n::T(completed(t) ? "detail.check.ok" : "detail.check.pending")},
  };
  if (!t.Extracted.empty()) {
    std::string joined;
    for (const std::string& p : t.Extracted) {
      if (!joined.empty()) joined += ", ";
      joined += present::Path(p);
    }
    // Goes just before the check row, which is still last at this point.
    rows.insert(rows.end() - 1, {.label = "detail.info.extracted", .value = joined});
  }
  // Four rows, method to engine, come before this place. Each insertion here pushes the earlier
  // ones down, so proxy, start and limit are added in reverse to read limit, start, proxy.
  constexpr std::ptrdiff_t kAfterEngine = 4;
  if (!proxy.empty()) rows.insert(rows.begin() + kAfterEngine, {.label = "detail.info.proxy", .value = proxy});
  // A start time that has already passed gets no row, even if the task is still queued.
  if (t.Status == model::kStatusQueued && t.StartAt && *t.StartAt > now) {
    rows.insert(rows.begin() + kAfterEngine, {.label = "detail.info.start_at", .value = i18n::At(*t.StartAt, now)});
  }
  if (t.Limit > 0) rows.insert(rows.begin() + kAfterEngine, {.label = "detail.info.limit", .value = i18n::Speed(t.Limit)});
  if (!t.Remote.empty()) *(rows.end() - 2) = {.label = "detail.info.remote", .value = t.Remote};
  // Put in front only after the insertions at kAfterEngine, as it moves every row down by one.
  if (const std::string link = LinkOf(t); !link.empty()) {
    rows.insert(rows.begin(), {.label = "detail.info.url", .value = logx::RedactURL(link), .link = true});
  }
  if (t.Signature) {
    const model::Signature& sig = *t.Signature;
    // Appended last, because the steps above count back from the end and expect the check row
    // there.
    rows.push_back({.label = "detail.info.signature",
                    .value = present::Signature(sig),
                    .tone = SignatureTone(sig.Status),
                    .tooltip = sig.Reason});
  }
  return rows;
}

// --- request headers

std::vector<HeaderLine> headerLines(const model::Task& t) {
  std::vector<HeaderLine> out;
  for (const auto& [name, value] : t.Header) {
    // The name alone decides. A secret value is never copied into the line, so the display side
    // cannot reveal it.
    const bool secret = logx::Secret(name);
    out.push_back({.name = name, .value = secret ? std::string(kMasked) : value, .secret = secret});
  }
  std::ranges::sort(out, {}, &HeaderLine::name);
  return out;
}

// --- actions

std::vector<Action> actionsOf(const model::Task& t) {
  if (completed(t)) {
    return {{"open", "action.open", true, true},
            {"reveal", "action.reveal", false, false},
            {"copy", "action.copy_link", false, false}};
  }
  // Pause is the default for every status but failed and paused; completed tasks have already
  // returned above. Both buttons grow, so they share the free width.
  Action toggle{"toggle", "action.pause", false, true};
  if (t.Status == model::kStatusFailed) toggle = {"toggle", "action.retry", true, true};
  if (t.Status == model::kStatusPaused) toggle = {"toggle", "action.resume", true, true};
  return {toggle, {"copy", "action.copy_link", false, true}};
}

void toggle(viewmodel::Model& m, std::string_view id, const DetailToast& toast) {
  // The model is called in any case; an empty toast callback only drops the error message.
  if (base::Error err = m.Toggle(id); err && toast) toast(present::Error(err));
}

void copyLink(viewmodel::Model& m, std::string_view id, const DetailToast& toast) {
  m.CopyLink(id);
  if (toast) toast(i18n::T("toast.link_copied"));
}

void copyFullLink(viewmodel::Model& m, std::string_view id, const DetailToast& toast) {
  // Looks the task up afresh, so the whole link never has to be kept in the drawer's rows, which
  // hold the redacted one.
  auto [t, ok] = m.Task(id);
  const std::string link = ok ? LinkOf(t) : std::string();
  if (link.empty()) return;
  m.Desktop->CopySecret(link);
  if (toast) toast(i18n::T("toast.link_copied"));
}

// --- the torrent's files

FilesView filesOf(const model::Task& t) {
  FilesView v;
  // A single file leaves nothing to choose, so the list stays hidden.
  if (t.Files.size() <= 1) return v;
  v.shown = true;
  std::int64_t chosen = 0, size = 0;
  for (const model::TaskFile& f : t.Files) {
    // Chosen count and size run over all files, including those past the listing limit.
    if (!f.Selected) continue;
    ++chosen;
    size += f.Size;
  }
  const auto count = static_cast<std::int64_t>(t.Files.size());
  v.note = i18n::T("detail.files.note", {{"Chosen", chosen}, {"Count", count}, {"Size", i18n::Bytes(size)}});
  v.all = chosen == count;
  const std::size_t listed = std::min(t.Files.size(), kListedFiles);
  for (std::size_t i = 0; i < listed; ++i) {
    const model::TaskFile& f = t.Files[i];
    std::string text = i18n::Bytes(f.Size);
    // Only a chosen, unfinished file shows a percentage: 1 of 4 bytes gives "25%". The size test
    // also prevents a division by zero.
    if (f.Selected && f.Size > 0 && f.Done < f.Size) {
      text = std::to_string(std::max<std::int64_t>(f.Done, 0) * 100 / f.Size) + "% · " + text;
    }
    // The index is the file's position in t.Files, the same number selectionAfter compares with.
    v.rows.push_back({.key = "file" + std::to_string(i),
                      .index = static_cast<int>(i),
                      .path = f.Path,
                      .size = std::move(text),
                      .selected = f.Selected});
  }
  // With 250 files the rows cover 0 to 199 and this line reports the other 50.
  if (t.Files.size() > kListedFiles) {
    v.more = i18n::T("detail.files.more", {{"Count", count - static_cast<std::int64_t>(kListedFiles)}});
  }
  return v;
}

// With three files all chosen, turning off index 1 gives {0, 2}; turning it on again covers all
// three and gives nullopt. An index outside the list matches no file and leaves the selection as
// it was.
std::optional<std::vector<int>> selectionAfter(const model::Task& t, int index, bool on) {
  std::vector<int> chosen;
  for (std::size_t i = 0; i < t.Files.size(); ++i) {
    const bool selected = static_cast<int>(i) == index ? on : t.Files[i].Selected;
    if (selected) chosen.push_back(static_cast<int>(i));
  }
  if (chosen.size() == t.Files.size()) return std::nullopt;
  return chosen;
}

std::optional<std::vector<int>> selectionOfAll(bool on) {
  if (on) return std::nullopt;
  // An empty list means no file at all, the opposite of nullopt, so the two must not be mixed up.
  return std::vector<int>{};
}

void selectFiles(viewmodel::Model& m, std::string_view id, const std::optional<std::vector<int>>& indexes,
                 const DetailToast& toast) {
  if (base::Error err = m.SelectFiles(id, indexes); err && toast) toast(present::Error(err));
}

// --- the swarm

SwarmView swarmOf(const model::Task& t) {
  SwarmView v;
  // Without figures from the engine the view stays hidden and empty.
  if (!t.Swarm) return v;
  const model::Swarm& s = *t.Swarm;
  v.shown = true;
  v.rows = {
      {"detail.swarm.dht", std::to_string(s.DHTNodes)},
      {"detail.swarm.known", std::to_string(s.Known)},
      {"detail.swarm.connected", i18n::T("detail.swarm.connected.value", {{"Count", s.Connected}, {"Seeders", s.Seeders}})},
      {"detail.swarm.sources",
       i18n::T("detail.swarm.sources.value", {{"Trackers", s.Trackers}, {"DHT", s.DHT}, {"PEX", s.PEX}})},
      {"detail.swarm.port", std::to_string(s.Port)},
  };
  // The fake-IP hint takes precedence over the blocked one. The latter needs a running download
  // with neither peers nor DHT nodes, so a paused torrent with zero counts raises no alarm.
  if (s.FakeIP) {
    v.hint = i18n::T("detail.swarm.fake_ip", {{"Port", s.Port}});
  } else if (t.Status == model::kStatusDownloading && s.Connected == 0 && s.DHTNodes == 0) {
    v.hint = i18n::T("detail.swarm.blocked", {{"Port", s.Port}});
  }
  return v;
}

}  // namespace wendloft::panels
