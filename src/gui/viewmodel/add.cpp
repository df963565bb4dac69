// The add dialog: opening it, reading the draft, choosing the method, the choosing layer's
// resolution, and what is sent to the node.
#include <algorithm>

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "gui/viewmodel/viewmodel.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/site.h"

namespace wendloft::viewmodel {
namespace {

// The selected candidate; null when none is.
const model::Handler* selectedOf(const std::vector<model::Handler>& candidates, int selected) {
  if (selected < 0 || static_cast<size_t>(selected) >= candidates.size()) return nullptr;
  return &candidates[static_cast<size_t>(selected)];
}

// The link's host in lower case without port; empty when it does not parse as a URL.
std::string hostOf(std::string_view link) {
  auto u = base::ParseURL(link);
  if (!u) return {};
  return base::ToLowerASCII(u->Hostname());
}

std::optional<model::Proxy> proxyOf(int choice, std::string_view url) {
  switch (std::clamp(choice, kProxyChoiceRules, kProxyChoiceCustom)) {
    case kProxyChoiceSystem:
      return model::Proxy{.Mode = std::string(model::kProxySystem)};
    case kProxyChoiceNone:
      return model::Proxy{.Mode = std::string(model::kProxyNone)};
    case kProxyChoiceCustom:
      return model::Proxy{.Mode = std::string(model::kProxyCustom), .URL = std::string(base::TrimSpace(url))};
    default:
      return std::nullopt;
  }
}

}  // namespace

// --- opening and closing

void Model::OpenAdd() {
  Page = kPageDownloads;
  Adding = true;
  Draft.clear();
  DraftChanged();
  SaveDir.clear();
  Threads = 0;
  Proxy = 0;
  ProxyURL.clear();
  HeaderRows.clear();
  Header.clear();
  carried.reset();
  carriedBatch.reset();
  Desktop->ShowAddWindow();
}

void Model::OpenAddWith(std::string_view text) {
  OpenAdd();
  Draft = std::string(text);
  DraftChanged();
}

void Model::OpenAddCarrying(std::string_view link, const std::map<std::string, std::string>& header,
                            const std::vector<model::Cookie>& cookies) {
  OpenAddWith(link);
  if (header.empty() && cookies.empty()) return;
  carried = viewmodel::carried{.input = input,
                               .header = header.empty() ? std::nullopt : std::optional(header),
                               .cookies = cookies,
                               .cookie = model::CookieHeader(input, cookies)};
  std::map<std::string, std::string> shown = header;
  if (!carried->cookie.empty()) shown.insert_or_assign("Cookie", carried->cookie);
  Header = HeaderText(shown);
  HeaderRows = HeaderRowsOf(Header);
}

void Model::OpenBatchCarrying(const std::vector<std::string>& links, const std::map<std::string, std::string>& header,
                              const std::vector<model::Cookie>& cookies) {
  std::string text;
  for (const std::string& l : links) {
    if (!text.empty()) text += '\n';
    text += l;
  }
  OpenAddWith(text);
  if (header.empty() && cookies.empty()) return;
  carriedBatch = viewmodel::carriedBatch{.header = header.empty() ? std::nullopt : std::optional(header),
                                         .cookies = cookies};
}

void Model::CloseAdd() { Adding = false; }

// --- the draft and the method

void Model::DraftChanged() {
  Lines.reset();
  Choosing = false;
  Resolving = false;
  Resolved.reset();
  ResolveErr = {};

  Parsed p = parse(Draft);
  if (p.links.size() > 1 || !p.tooMany.empty()) {
    Lines = p.links;
    Batch = draftBatch(p);
  } else {
    Batch.reset();
  }
  input = std::string(base::TrimSpace(Draft));
  if (p.links.size() == 1) input = p.links.front();

  const std::string& asked = Lines && !Lines->empty() ? Lines->front() : input;
  Candidates = Client->Candidates(asked);
  Selected = 0;

  const config::Settings s = Client->Settings();
  const std::string site = Site();
  auto remembered = site.empty() ? s.Methods.end() : s.Methods.find(site);
  Remember = remembered != s.Methods.end() && !Candidates.empty() && Candidates.front().ID == remembered->second;
  ShowMethods = !s.AutoChoose;

  EngineChoice.clear();
  RouteOpen = false;
  refreshRoute();
}

std::string Model::Site() const { return Lines ? std::string() : model::SiteOf(input); }

void Model::MoveSelection(int step) {
  if (!ShowMethods) {
    ShowMethods = true;
    return;
  }
  if (Candidates.empty()) return;
  const int n = static_cast<int>(Candidates.size());
  Selected = ((Selected + step) % n + n) % n;
}

bool Model::NeedsChoice() const {
  const model::Handler* h = selectedOf(Candidates, Selected);
  return !Lines && h && (h->Choose || h->ID == kAdvancedHandler);
}

bool Model::Advanced() const {
  const model::Handler* h = selectedOf(Candidates, Selected);
  return !Lines && h && h->ID == kAdvancedHandler;
}

bool Model::Configuring() const { return Choosing && Advanced(); }

// --- the choosing layer

void Model::Choose() {
  const model::Handler* h = selectedOf(Candidates, Selected);
  if (!h) return;
  if (Advanced()) {
    Choosing = true;
    Resolving = false;
    Resolved.reset();
    ResolveErr = {};
    return;
  }
  std::string link = input;
  std::string handler = h->ID;
  Choosing = true;
  Resolving = true;
  Resolved.reset();
  ResolveErr = {};
  Options.clear();
  Picks.clear();
  RememberPicks = false;

  background([client = Client, link = std::move(link), handler = std::move(handler),
              this](const base::Context& ctx) -> std::function<void()> {
    auto [limited, cancel] = base::WithTimeout(ctx, kResolveTimeout);
    auto r = client->ResolveOptions(limited, link, handler, {});
    cancel();
    return [this, link, handler, r = std::move(r)]() mutable { applyResolved(link, handler, std::move(r)); };
  });
}

void Model::applyResolved(const std::string& link, const std::string& handler_id,
                          base::Result<model::Resolution> r) {
  // Dropped once the layer closed, the link changed or another method was chosen meanwhile.
  const model::Handler* h = selectedOf(Candidates, Selected);
  if (!Choosing || input != link || !h || h->ID != handler_id) return;
  Resolving = false;
  if (r && (!r->Resources || r->Resources->empty())) r = base::Fail(model::Errorf(model::code::kHandlerNone));
  if (!r) {
    ResolveErr = r.error();
    return;
  }
  std::vector<model::Resource>& found = *r->Resources;
  if (found.size() == 1) {
    Resolved = std::move(found.front());
    Options = std::move(r->Options);
    startPicks(handler_id);
    refreshRoute();
    return;
  }
  // A playlist or a page of several files: a batch of their links.
  std::string text;
  for (const model::Resource& res : found) {
    if (!text.empty()) text += '\n';
    text += res.URL;
  }
  Draft = std::move(text);
  DraftChanged();
  if (!Batch) return;
  for (const std::shared_ptr<LinkGroup>& g : Batch->Groups) {
    auto it = std::ranges::find(g->Choices, handler_id, &model::Handler::ID);
    if (it == g->Choices.end() || it - g->Choices.begin() == g->Chosen) continue;
    g->Chosen = it - g->Choices.begin();
    g->Picks.clear();  // picks belong to the method they were made for
  }
}

// --- submitting

bool Model::carry() const {
  if (!carried || Lines) return false;
  const std::string host = hostOf(input);
  // Never to a link whose host is unknown: the header may hold credentials of the site.
  return !host.empty() && host == hostOf(carried->input);
}

Submitted Model::Submit(const base::Context& ctx) {
  if (base::TrimSpace(Draft).empty()) return {.Err = model::Errorf(model::code::kInputEmpty)};
  if (Lines) return submitBatch(ctx);
  const model::Handler* h = selectedOf(Candidates, Selected);
  if (!h) return {.Err = model::Errorf(model::code::kHandlerNone)};
  const std::string handler = h->ID;

  model::Submission sub{.Input = input, .Handler = handler, .Engine = EngineChoice};
  if (carry()) {
    sub.Header = carried->header.value_or(std::map<std::string, std::string>{});
    sub.Cookies = carried->cookies;
  }
  const bool advanced = handler == kAdvancedHandler;
  if (advanced) {
    auto header = headers();
    if (!header) return {.Err = header.error()};
    sub.Cookies = carriedCookies(*header);
    sub.Header = std::move(*header);
    sub.Connections = Threads;
    sub.Proxy = proxyOf(Proxy, ProxyURL);
    sub.SaveDir = SaveDir;
  }

  base::Result<model::Task> t = sub.Header.empty() && sub.Cookies.empty() && !advanced && EngineChoice.empty()
                                    ? Client->Add(ctx, input, handler)
                                    : Client->Submit(ctx, sub);
  if (!t) return {.Err = t.error()};
  remember(handler);
  added();
  return {.Task = std::move(*t), .Count = 1};
}

base::Result<model::Task> Model::SubmitChosen(const base::Context& ctx) {
  const model::Handler* h = selectedOf(Candidates, Selected);
  if (!Resolved || !h) return base::Fail(model::Errorf(model::code::kInputEmpty));
  const std::string handler = h->ID;
  const model::Selection picks = selection();

  model::Submission sub;
  if (std::ranges::none_of(Options, &model::Option::Reresolve)) {
    sub.Resource = *Resolved;
    sub.Handler = handler;
    sub.Name = Resolved->Filename;
  } else {
    sub.Input = input;
    sub.Handler = handler;
  }
  sub.Options = picks;
  sub.Engine = EngineChoice;
  if (carry()) {
    sub.Header = carried->header.value_or(std::map<std::string, std::string>{});
    sub.Cookies = carried->cookies;
  }
  auto t = Client->Submit(ctx, sub);
  if (!t) return t;
  remember(handler);
  rememberPicks(handler, picks);
  added();
  return t;
}

void Model::remember(const std::string& handler_id) {
  const std::string site = model::SiteOf(input);
  if (site.empty()) return;
  // Read just before the write and only this site's entry changed: a change made meanwhile
  // by another window or client stays.
  config::Settings s = Client->Settings();
  auto it = s.Methods.find(site);
  if (Remember && (it == s.Methods.end() || it->second != handler_id)) {
    s.Methods.insert_or_assign(site, handler_id);
  } else if (!Remember && it != s.Methods.end()) {
    s.Methods.erase(it);
  } else {
    return;
  }
  if (auto err = Client->SetSettings(s))
    logx::Warn("add: storing the remembered method failed", {{"site", site}, logx::Err(err)});
}

void Model::added() {
  Adding = false;
  Draft.clear();
  Lines.reset();
  Batch.reset();
  cands.clear();
  carried.reset();
  carriedBatch.reset();
  Resolved.reset();
  ResolveErr = {};
  Options.clear();
  Picks.clear();
  Filter = kFilterAll;
  Kind.clear();
  SaveDir.clear();
  Threads = 0;
  Proxy = 0;
  ProxyURL.clear();
  HeaderRows.clear();
  Header.clear();
  Choosing = false;
  Route = model::RouteResult{};
  EngineChoice.clear();
  RouteOpen = false;
  Page = kPageDownloads;
  Refresh();
}

}  // namespace wendloft::viewmodel
