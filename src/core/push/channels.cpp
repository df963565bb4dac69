// The channel list: opening and closing the manager, the checks every channel
// passes, replacing the list, and the masked view.
#include <openssl/rand.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <span>

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"
#include "core/push/internal.h"
#include "i18n/i18n.h"
#include "logx/log.h"

namespace wendloft::push {

namespace {

// Taken by New when the options bring no waits of their own.
const std::vector<std::chrono::nanoseconds> kDefaultBackoff = {std::chrono::seconds(2), std::chrono::seconds(10)};
// In capitals only, as inTable compares exactly; resolve raises the method to upper case before
// Check sees it.
constexpr std::string_view kWebhookMethods[] = {"POST", "PUT", "PATCH", "GET"};

// The refusal of a stored credential offered for another destination.
base::Error elsewhere() { return invalid("a stored credential goes only to its own destination; enter it again"); }

bool inTable(std::span<const std::string_view> table, std::string_view v) {
  return std::find(table.begin(), table.end(), v) != table.end();
}

// The HTTP token characters of a header name.
bool tokenChar(char c) {
  // Spelled-out ranges do not depend on the locale and are defined for negative chars, so the
  // bytes of a non-ASCII letter are refused.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_|~`").find(c) != std::string_view::npos;
}

bool headerName(std::string_view name) {
  // The empty name needs its own test, because all_of is true for an empty range.
  if (name.empty() || name.size() > kMaxHeaderName) return false;
  return std::all_of(name.begin(), name.end(), tokenChar);
}

// Where a channel's credentials go: its kind and, but for webhooks, its server.
bool sameDestination(const model::PushChannel& a, const model::PushChannel& b) {
  // For a webhook the link is the destination, but it is also the secret and not part of the
  // public channel. So resolve compares the links itself before it lets a header value through.
  if (a.Kind != b.Kind) return false;
  return a.Kind == model::kPushWebhook || a.Server == b.Server;
}

}  // namespace

// Empty values are included, so whoever searches a text for these must skip them. Header names are
// not treated as secret.
std::vector<std::string> secretsOf(const Credentials& cred) {
  std::vector<std::string> out{cred.Secret, cred.EncryptKey};
  for (const auto& [name, value] : cred.Headers) out.push_back(value);
  return out;
}


// Five bytes print as ten hex digits, as in "ch-0a1b2c3d4e". Uniqueness is not promised here;
// SetChannels draws again when an ID is taken.
std::string newID() {
  unsigned char b[5];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The random source does not fail on a working system; fall back to the clock's noise.
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    // Takes the lowest five bytes of the tick count, the ones that change fastest.
    for (size_t i = 0; i < sizeof b; i++) b[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  return "ch-" + base::Sprintf("%x", std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

bool httpURL(std::string_view text) {
  auto u = base::ParseURL(text);
  return u && (u->Scheme == "http" || u->Scheme == "https") && !u->Hostname().empty();
}

std::string host(std::string_view link) {
  auto u = base::ParseURL(link);
  if (!u || u->Host.empty()) return "";
  return u->Scheme + "://" + u->Host;
}

// Credentials come as separate arguments because resolve has already emptied them in ch. The first
// rule that is broken decides the error. The channel must be normalised beforehand: a method in
// lower case or a server with spaces around it would be judged as it stands.
base::Error Check(const std::string& secret, const std::string& key, const std::map<std::string, std::string>& headers,
                  const model::PushChannel& ch) {
  if (!inTable(model::PushKinds(), ch.Kind)) return invalid("unknown kind %q", ch.Kind);
  // Counted in bytes, not characters: twenty characters of three bytes each already make 60.
  const size_t name = base::TrimSpace(ch.Name).size();
  if (name == 0 || name > kMaxName) return invalid("a name of %d bytes, want 1 to 60", name);
  for (const std::string* f : {&ch.Server, &ch.ChatID, &ch.Group, &ch.Sound, &ch.Icon}) {
    if (f->size() > kMaxField) return invalid("a field is too long");
  }
  if (ch.Body.size() > kMaxBody) return invalid("a body of %d bytes, want at most %d", ch.Body.size(), kMaxBody);
  if (ch.Headers.size() > kMaxHeaders) return invalid("%d headers, want at most %d", ch.Headers.size(), kMaxHeaders);
  if (secret.empty()) return invalid("no credential");
  if (ch.Events) {
    std::set<std::string_view> seen;
    for (const auto& e : *ch.Events) {
      // An event is refused when it is unknown or when insert reports it as seen before. The views
      // in seen point into ch.Events, which outlives them.
      if (!inTable(model::PushEvents(), e) || !seen.insert(e).second) return invalid("the event %q", e);
    }
  }
  if (!ch.Server.empty() && !httpURL(ch.Server)) return invalid("%q is no http or https address", "server");

  if (ch.Kind == model::kPushBark) {
    // These are the key lengths of AES-128, AES-192 and AES-256. An empty key is valid and means
    // no encryption.
    if (!key.empty() && key.size() != 16 && key.size() != 24 && key.size() != 32)
      return invalid("an encryption key of %d characters, want 16, 24 or 32", key.size());
    if (secret.find_first_of("/ ?#") != std::string::npos) return invalid("a device key is the key alone, not a link");
  } else if (ch.Kind == model::kPushWebhook) {
    if (!httpURL(secret)) return invalid("a webhook is an http or https link");
    if (!ch.Method.empty() && !inTable(kWebhookMethods, ch.Method)) return invalid("the method %q", ch.Method);
    for (size_t i = 0; i < ch.Headers.size(); i++) {
      const std::string& n = ch.Headers[i].Name;
      // Host and Content-Length follow from the link and the body, so a user's value could
      // contradict the request.
      bool bad = !headerName(n) || base::EqualFoldASCII(n, "host") || base::EqualFoldASCII(n, "content-length");
      // Compares only with the names before it, so each pair is looked at once and the later of
      // two equal names is reported. Header names ignore case: "X-A" and "x-a" clash.
      for (size_t j = 0; j < i && !bad; j++) bad = base::EqualFoldASCII(n, ch.Headers[j].Name);
      if (bad) return invalid("the header %q", n);
      // A header without a value is accepted and treated as empty.
      auto v = headers.find(n);
      const std::string value = v == headers.end() ? "" : v->second;
      // A line break would end the header and let the rest of the value pass as another one.
      if (value.find_first_of("\r\n") != std::string::npos || value.size() > kMaxHeaderValue)
        return invalid("the value of header %q", n);
    }
  } else if (ch.Kind == model::kPushTelegram) {
    static const RE2 token("[0-9]+:[A-Za-z0-9_-]{8,}");
    // The sign is allowed because chat numbers can be negative, as in "-1001". FullMatch anchors
    // the pattern at both ends.
    static const RE2 chat("-?[0-9]+|@[A-Za-z0-9_]{4,}");
    if (!RE2::FullMatch(secret, token)) return invalid("a bot token is of the form 123456:ABC-DEF");
    if (!RE2::FullMatch(ch.ChatID, chat)) return invalid("a chat is a number, or @name");
  } else if (ch.Kind == model::kPushServerChan) {
    static const RE2 sendKey("(?i)sct[A-Za-z0-9]{4,}");
    // With a server of the user's own the key may have any form. Otherwise "sctp123tAbCd" passes
    // as "sct" followed by letters and digits.
    if (ch.Server.empty() && !RE2::FullMatch(secret, sendKey)) return invalid("a SendKey starts with SCT or sctp");
  }
  return {};
}

// Turns what a client sent into a public channel and its credentials, kept apart. Without a stored
// channel, the channel is new and a mask has nothing to stand for. On an early error only err is
// filled in, so callers must look at it first.
Resolved resolve(const channel* stored, const model::PushChannel& in) {
  Resolved r{.ch = in};
  model::PushChannel& c = r.ch;
  // Trimmed before the destinations are compared, so that spaces around an unchanged server do not
  // count as another one.
  for (std::string* f : {&c.Name, &c.Server, &c.ChatID, &c.Group, &c.Sound, &c.Icon}) *f = std::string(base::TrimSpace(*f));
  c.Method = base::ToUpperASCII(base::TrimSpace(c.Method));
  if (c.Kind == model::kPushWebhook) c.Server.clear();  // a webhook has no server; dropped silently

  // A masked value stands for the stored one, but only towards the destination it was
  // stored for: a changed kind or server (or, for header values, link) refuses it.
  const bool same = stored && sameDestination(stored->pub, c);
  // A value other than the mask is taken as sent. A mask on a new channel becomes empty, which
  // Check then refuses if it is the secret; a mask towards another destination is an error;
  // otherwise the kept value takes its place.
  auto unmask = [&](std::string value, const std::string& kept) -> base::Result<std::string> {
    if (value != kMask) return value;
    if (!stored) return std::string();
    if (!same) return base::Fail(elsewhere());
    return kept;
  };
  auto secret = unmask(std::string(base::TrimSpace(in.Secret)), stored ? stored->cred.Secret : "");
  if (!secret) return {.err = secret.error()};
  r.cred.Secret = std::move(*secret);
  if (c.Kind == model::kPushBark) {
    auto key = unmask(std::string(base::TrimSpace(in.EncryptKey)), stored ? stored->cred.EncryptKey : "");
    if (!key) return {.err = key.error()};
    r.cred.EncryptKey = std::move(*key);
  }

  std::vector<model::PushHeader> headers;
  if (c.Kind == model::kPushWebhook) {
    // same is true only with a stored channel, so it guards the access after it. The secret is
    // already unmasked here, so a masked link counts as the same link.
    const bool sameLink = same && r.cred.Secret == stored->cred.Secret;
    for (const auto& h : in.Headers) {
      std::string name(base::TrimSpace(h.Name));
      // Not trimmed, unlike the name: spaces can belong to a value, and a mask with spaces around
      // it is therefore taken literally.
      std::string value = h.Value;
      // Skips rows left blank. A value without a name goes on, and Check refuses it.
      if (name.empty() && value.empty()) continue;
      if (value == kMask && stored) {
        if (!sameLink) return {.err = elsewhere()};
        // Found by its exact name, so a renamed header that still shows the mask ends up with an
        // empty value.
        auto kept = stored->cred.Headers.find(name);
        value = kept == stored->cred.Headers.end() ? "" : kept->second;
      } else if (value == kMask) {
        value.clear();
      }
      // The name is copied into the map before the next line moves it away. When a name comes
      // twice the last value stays in the map, but both names stay in the list, so Check still
      // sees the duplicate.
      r.cred.Headers[name] = std::move(value);
      headers.push_back({.Name = std::move(name), .Value = ""});
    }
  }
  c.Headers = std::move(headers);

  std::vector<model::PushEvent> events;
  const std::vector<model::PushEvent> sent = in.Events.value_or(std::vector<model::PushEvent>{});
  // Walking the table and not the input gives one fixed order: "added", "completed" is stored as
  // "completed", "added".
  for (std::string_view e : model::PushEvents()) {
    if (std::find(sent.begin(), sent.end(), e) != sent.end()) events.emplace_back(e);
  }
  // Unknown and repeated events both leave fewer matches than were sent. "added" sent twice
  // matches once, and 1 < 2 refuses it.
  if (events.size() < sent.size()) return {.err = invalid("the events %v", sent)};
  c.Events = std::move(events);

  // From here on the public part holds no credential, which is what lets SetChannels hand it to
  // Save. The hint and the last result are derived or kept elsewhere, so a client's values for
  // them are dropped.
  c.Secret.clear();
  c.EncryptKey.clear();
  c.Hint.clear();
  c.SentAt.reset();
  c.Error.reset();
  // Fields foreign to the kind are emptied before Check, so a stray one cannot cause a refusal.
  if (c.Kind != model::kPushWebhook) {
    c.Method.clear();
    c.Body.clear();
  }
  if (c.Kind != model::kPushBark) {
    c.Group.clear();
    c.Sound.clear();
    c.Icon.clear();
  }
  if (c.Kind != model::kPushTelegram) c.ChatID.clear();
  r.err = Check(r.cred.Secret, r.cred.EncryptKey, r.cred.Headers, c);
  return r;
}

// Reads the last result as well, so the channel must not change meanwhile; Channels calls this
// with mu_ held.
model::PushChannel view(const channel& c) {
  model::PushChannel p = c.pub;
  if (!c.cred.Secret.empty()) {
    p.Secret = kMask;
    // The webhook's link is masked as a whole, so the hint is what still tells the user where it
    // leads.
    if (p.Kind == model::kPushWebhook) p.Hint = host(c.cred.Secret);
  }
  if (!c.cred.EncryptKey.empty()) p.EncryptKey = kMask;
  for (auto& h : p.Headers) {
    auto v = c.cred.Headers.find(h.Name);
    h.Value = v != c.cred.Headers.end() && !v->second.empty() ? std::string(kMask) : "";
  }
  p.SentAt = c.sent;
  p.Error = c.failed;
  return p;
}

Manager::Manager(Options o) : o_(std::move(o)), gate_(std::make_shared<gate>(this)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
}

// Fills in the options first, as the manager takes them over by move. Nothing below needs a lock,
// since no other thread knows the manager yet.
std::unique_ptr<Manager> New(Options o) {
  if (o.Gather <= std::chrono::nanoseconds::zero()) o.Gather = kDefaultGather;
  if (o.Interval <= std::chrono::nanoseconds::zero()) o.Interval = kDefaultInterval;
  if (o.Backoff.empty()) o.Backoff = kDefaultBackoff;
  if (!o.Now) o.Now = &base::RealClock();
  if (!o.HTTP) o.HTTP = NewClient();
  if (!o.Language) o.Language = [] { return i18n::Language(); };
  std::unique_ptr<Manager> m(new Manager(std::move(o)));

  std::vector<model::PushChannel> stored;
  if (m->o_.Load) {
    base::Error err;
    std::tie(stored, err) = m->o_.Load();
    // Only logged: whatever Load returned along with the error is still used.
    if (err) logx::Error("push: loading the channels", {logx::Err(err)});
  }
  for (auto& pub : stored) {
    auto c = std::make_shared<channel>();
    // Credentials come from the vault alone, so any found in the stored list are discarded, along
    // with old hints and results.
    pub.Secret.clear();
    pub.EncryptKey.clear();
    for (auto& h : pub.Headers) h.Value.clear();
    pub.Hint.clear();
    pub.SentAt.reset();
    pub.Error.reset();
    if (m->o_.Vault) {
      auto [cred, err] = m->o_.Vault->Push(pub.ID);
      // A channel whose credentials cannot be read stays in the list and keeps its ID and
      // settings.
      if (err) logx::Warn("push: reading the credentials of a channel", {{"channel", pub.ID}, logx::Err(err)});
      c->cred = std::move(cred);
    }
    c->pub = std::move(pub);
    m->chans_.push_back(std::move(c));
  }
  return m;
}

Manager::~Manager() { Close(); }

void Manager::Close() {
  // Close may be called by hand and again by the destructor; the second call does nothing.
  std::call_once(closeOnce_, [this] {
    cancel_();
    gate_->shut();  // a flush in progress ends first; none runs later
    std::vector<std::jthread> senders;
    {
      std::lock_guard lock(mu_);
      timer_.Stop();
      for (auto& c : chans_) {
        if (c->queue) c->queue->Close();
        c->queue.reset();
      }
      chans_.clear();
      // Moved out so that the joins happen after mu_ is released. Joining under the lock would
      // hang if a sender were waiting for it.
      senders = std::move(senders_);
    }
    senders.clear();  // joins; what was queued is dropped, the channels being gone
  });
}

// Takes no lock, so the caller must hold mu_. The shared pointer keeps the channel alive even when
// the list is replaced afterwards.
Manager::chanPtr Manager::find(std::string_view id) const {
  if (id.empty()) return nullptr;
  for (const auto& c : chans_)
    if (c->pub.ID == id) return c;
  return nullptr;
}

std::vector<model::PushChannel> Manager::Channels() const {
  std::lock_guard lock(mu_);
  std::vector<model::PushChannel> out;
  out.reserve(chans_.size());
  for (const auto& c : chans_) out.push_back(view(*c));
  return out;
}

std::vector<std::string> Manager::IDs() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : chans_) out.push_back(c->pub.ID);
  return out;
}

// Works in stages: resolve the whole list, write credentials, save the list, delete what is gone,
// then swap. An error before the swap leaves the list in use untouched. setMu_ keeps two
// replacements apart, while mu_ is held only to copy and to swap, so readers do not wait for
// storage.
base::Error Manager::SetChannels(const std::vector<model::PushChannel>& list) {
  if (list.size() > kMaxChannels) return invalid("%d channels, want at most %d", list.size(), kMaxChannels);
  std::lock_guard set(setMu_);
  std::vector<chanPtr> current;
  {
    std::lock_guard lock(mu_);
    current = chans_;
  }
  std::map<std::string, chanPtr, std::less<>> byID;
  for (const auto& c : current) byID[c->pub.ID] = c;

  struct next {
    chanPtr c;
    chanPtr old;       // the current channel of that ID, or null
    bool keep = false;  // takes over the old channel's last result
    bool write = false;  // its credentials go to the vault
  };
  std::vector<next> list2;
  std::set<std::string, std::less<>> used;
  for (const auto& in : list) {
    std::string id = in.ID;
    // An ID not in the current list, the empty one of a new channel among them, is replaced, so
    // clients cannot choose IDs.
    if (!byID.contains(id)) {
      do id = newID();
      while (byID.contains(id) || used.contains(id));
    }
    // Fresh IDs were checked against used above, so only a current ID sent twice gets here.
    if (!used.insert(id).second) return invalid("the channel %q twice", id);
    chanPtr old = byID.contains(id) ? byID[id] : nullptr;
    Resolved r = resolve(old.get(), in);
    if (r.err) return r.err;
    r.ch.ID = id;
    auto c = std::make_shared<channel>();
    c->pub = std::move(r.ch);
    c->cred = std::move(r.cred);
    next n{.c = c, .old = old};
    // Unchanged credentials, such as masks sent back, cause no vault write.
    n.write = !old || old->cred != c->cred;
    // A last result speaks for one destination and one set of credentials. A new name or other
    // events keep it; another chat or key drops it.
    n.keep = old && !n.write && old->pub.Kind == c->pub.Kind && old->pub.Server == c->pub.Server &&
             old->pub.ChatID == c->pub.ChatID;
    list2.push_back(std::move(n));
  }

  if (o_.Vault) {
    // Every write is tried, so one error can report all the failures together. It returns before
    // Save, so no list is stored that names channels without their credentials.
    std::vector<base::Error> errs;
    for (const auto& n : list2) {
      if (!n.write) continue;
      if (auto err = o_.Vault->SetPush(n.c->pub.ID, n.c->cred)) errs.push_back(err);
    }
    if (!errs.empty()) return model::Errorf(model::code::kInternal, {}, base::Join(std::move(errs)));
  }
  std::vector<model::PushChannel> stored;
  for (const auto& n : list2) stored.push_back(n.c->pub);
  if (o_.Save) {
    if (auto err = o_.Save(stored)) return model::Errorf(model::code::kInternal, {}, err);
  }
  // Deleted only once the new list is saved; a failed save must not cost the old channels their
  // credentials. By now the list stands, so a failed deletion is logged and not returned.
  std::vector<chanPtr> removed;
  for (const auto& c : current) {
    if (used.contains(c->pub.ID)) continue;
    removed.push_back(c);
    if (!o_.Vault) continue;
    if (auto err = o_.Vault->DeletePush(c->pub.ID))
      logx::Warn("push: deleting the credentials of a channel that was removed", {logx::Err(err)});
  }

  {
    // Queues and results move over in the same locked step as the list itself, so a reader sees
    // either the old state or the new one.
    std::lock_guard lock(mu_);
    std::vector<chanPtr> chans;
    for (auto& n : list2) {
      if (n.old) {
        // The replacement takes over the queue with whatever still waits in it, even when its
        // credentials changed.
        n.c->queue = std::move(n.old->queue);
        if (n.keep) {
          // Read here and not when keep was decided, so a result recorded in between is carried
          // over.
          n.c->sent = n.old->sent;
          n.c->failed = n.old->failed;
        }
      }
      chans.push_back(n.c);
    }
    for (auto& c : removed) {
      if (c->queue) c->queue->Close();  // its sender drains it without sending
      c->queue.reset();
    }
    chans_ = std::move(chans);
  }
  // Called after mu_ is released, so the callback can read the channels. setMu_ is still held.
  if (o_.Changed) o_.Changed();
  return {};
}

}  // namespace wendloft::push
