// The canned engines and routing preview, push channels that never hold a real credential,
// and plugin debugging of the demo.
#include <algorithm>
#include <map>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "client/demo/demo.h"
#include "model/codes.h"

namespace wendloft::demo {

namespace {

constexpr std::string_view kTraceSite = "https://example.com";

// A fresh list on each call, so callers may search it without the lock. RoutePreview compares a
// rule's target with the whole ID, prefix and "/remote" included, and reads Accepts to see whether
// the engine takes the link's protocol.
std::vector<model::EngineInfo> demoEngines() {
  return {
      {.ID = "ext:official.aria2/remote",
       .Plugin = "official.aria2",
       .Name = "aria2",
       .Accepts = {"http", "ftp", "bt", "magnet"},
       .Remote = true},
      {.ID = "ext:official.qbittorrent/remote",
       .Plugin = "official.qbittorrent",
       .Name = "qBittorrent",
       .Accepts = {"bt", "magnet"},
       .Remote = true},
  };
}

std::string protocolOf(std::string_view link) {
  if (base::ToLowerASCII(link).starts_with("magnet:?")) return std::string(model::kProtocolMagnet);
  if (link.starts_with("http://") || link.starts_with("https://")) return std::string(model::kProtocolHTTP);
  if (link.starts_with("ftp://")) return std::string(model::kProtocolFTP);
  return {};
}

}  // namespace

std::vector<model::EngineInfo> Client::Engines() { return demoEngines(); }

// Walks the rules in their stored order and stops at the first that fits. Of a rule's match only
// the protocols are read, not the domains. When no rule fits, the result carries the protocol
// alone.
model::RouteResult Client::RoutePreview(std::string_view input, const std::optional<model::Resource>& resource) {
  // A given resource replaces the input even when its URL is empty. Trimming comes first because a
  // leading blank would defeat the prefix tests.
  const std::string link(base::TrimSpace(resource ? std::string_view(resource->URL) : input));
  model::RouteResult r{.Protocol = protocolOf(link)};
  std::vector<model::RouteRule> rules;
  {
    // The rules are copied so that the walk runs without the lock.
    std::lock_guard lock(mu_);
    rules = settings_.Routes;
  }
  // Without this return, a rule with an empty protocol list would claim a link of unknown
  // protocol.
  if (r.Protocol.empty()) return r;
  const auto engines = demoEngines();
  for (const auto& rule : rules) {
    if (rule.Off) continue;
    const auto& protocols = rule.Match.Protocols;
    if (!protocols.empty() && std::ranges::find(protocols, r.Protocol) == protocols.end()) continue;
    // The built-in target takes any protocol and leaves Engine and Name empty.
    if (rule.Target == "builtin") {
      r.Rule = rule.ID;
      r.RuleName = rule.Name;
      return r;
    }
    auto e = std::ranges::find(engines, rule.Target, &model::EngineInfo::ID);
    // A target that is unknown or does not take the protocol passes the link on to the next rule:
    // an http link skips a qBittorrent rule, which takes only bt and magnet.
    if (e == engines.end() || std::ranges::find(e->Accepts, r.Protocol) == e->Accepts.end()) continue;
    r.Rule = rule.ID;
    r.RuleName = rule.Name;
    r.Engine = e->ID;
    r.Name = e->Name;
    return r;
  }
  return r;
}

std::vector<model::PushChannel> Client::PushChannels() {
  std::lock_guard lock(mu_);
  return pushChans_;
}

// The new list is built aside and put in place at the end, so a rejected channel leaves the stored
// list as it was.
base::Error Client::SetPushChannels(const std::vector<model::PushChannel>& channels) {
  std::lock_guard lock(mu_);
  // The pointers lead into pushChans_, which must stay untouched until the loop is over.
  std::map<std::string, const model::PushChannel*, std::less<>> stored;
  for (const auto& c : pushChans_) stored.emplace(c.ID, &c);
  std::vector<model::PushChannel> next;
  for (model::PushChannel c : channels) {
    if (c.Name.empty() || c.Secret.empty()) return model::Errorf(model::code::kSettingsInvalid);
    auto it = stored.find(c.ID);
    // The mask means "keep the stored secret", so it needs a stored channel with that ID.
    if (c.Secret == kMask && it == stored.end()) return model::Errorf(model::code::kSettingsInvalid);
    if (it != stored.end()) {
      c.SentAt = it->second->SentAt;
      c.Error = it->second->Error;
    } else {
      // A new channel loses the ID it came with.
      c.ID = base::Sprintf("ch-%d", ++pushSeq_);
    }
    c.Secret = kMask;
    // An empty key stays empty, which shows that none was set.
    if (!c.EncryptKey.empty()) c.EncryptKey = kMask;
    for (auto& h : c.Headers) h.Value = kMask;
    next.push_back(std::move(c));
  }
  pushChans_ = std::move(next);
  return {};
}

base::Error Client::TestPushChannel(const base::Context&, const model::PushChannel& channel) {
  PushTestFunc hook;
  {
    std::lock_guard lock(mu_);
    // The hook is copied out and called without the lock, since mu_ is not recursive and a hook
    // may call the client.
    hook = pushTest_;
  }
  base::Error outcome;
  if (hook) {
    if (auto err = hook(channel)) outcome = model::Errorf(model::code::kPushFailed, {{"Detail", err.Text()}}, err);
  }
  const base::Time now = clock_.Now();
  std::lock_guard lock(mu_);
  for (auto& c : pushChans_) {
    if (c.ID != channel.ID) continue;
    if (outcome) {
      // A failure leaves the last sent time as it was.
      c.Error = model::ErrorOf(outcome);
    } else {
      c.SentAt = now;
      c.Error.reset();
    }
  }
  return outcome;
}

base::Result<model::Extension> Client::LoadDevExtension(const base::Context&, const model::DevRequest&) {
  return base::Fail(model::Errorf(model::code::kAPIBadRequest));
}

base::Result<std::vector<model::ExtensionTrace>> Client::ExtensionDebug(const base::Context&,
                                                                        std::string_view plugin_id) {
  {
    std::lock_guard lock(mu_);
    if (std::ranges::find(plugins_, plugin_id, &model::Extension::ID) == plugins_.end())
      return base::Fail(model::Errorf(model::code::kExtNotFound, {{"ID", plugin_id}}));
  }
  using std::chrono::seconds;
  const base::Time now = clock_.Now();
  const std::string handler = std::string(plugin_id) + "/video";
  const std::string site(kTraceSite);
  const base::Time first = now - seconds(60);
  const base::Time second = now - seconds(180);
  // Newest first. The durations fit together: fetches of 310 + 420 = 730 ms lie within the 840 ms
  // of the first trace, and 90 within the 95 of the second.
  return std::vector<model::ExtensionTrace>{
      {.At = first,
       .Handler = handler,
       .Input = site + "/watch?v=1",
       .Millis = 840,
       .Items = 2,
       .Logs = {{.At = first, .Level = "info", .Message = "found 2 formats"}},
       .Fetched = {{.At = first, .Method = "GET", .URL = site + "/watch?v=1", .Status = 200, .Millis = 310},
                   {.At = first, .Method = "GET", .URL = site + "/api/streams?id=1", .Status = 200, .Millis = 420}}},
      {.At = second,
       .Handler = handler,
       .Input = site + "/watch?v=2",
       .Millis = 95,
       .Error = model::Error{.Code = std::string(model::code::kExtFailed), .Params = {{"Detail", "no streams"}}},
       .Fetched = {{.At = second, .Method = "GET", .URL = site + "/watch?v=2", .Status = 404, .Millis = 90}}},
  };
}

}  // namespace wendloft::demo
