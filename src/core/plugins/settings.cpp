/*
 * Checks, stores and presents the settings a plugin's manifest declares, and hands out cookie jars
 * for the addresses a request's scope allows. Passwords go to the secret store and other values to
 * the value store; for display a stored password is replaced by a mask, and a mask that comes back
 * on saving means "unchanged". Saving runs under the manager's lock and checks the whole
 * submission before writing any of it. The jars live in memory, one per plugin and host, behind a
 * shared lock, and each jar guards its own cookies.
 */
#include "core/plugins/settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "core/plugins/cookies.h"
#include "core/plugins/manager_internal.h"
#include "model/codes.h"
#include "model/cookie.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

template <typename... Args>
base::Error badSetting(std::string_view format, const Args&... args) {
  return model::Errorf("settings.invalid", {}, base::Errorf(format, args...));
}

// True when the whole text is one finite decimal number.
bool number(std::string_view v) {
  // from_chars takes no leading plus, so one is stripped here: "+5" passes, "++5" does not.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return false;
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which isfinite turns away; "1e999" already fails as out
  // of range.
  return ec == std::errc() && end == v.data() + v.size() && std::isfinite(d);
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: "::1"
// with 8080 gives "[::1]:8080".
std::string hostPort(const manifest::Address& a) {
  if (a.Host.find(':') != std::string::npos) return "[" + a.Host + "]:" + std::to_string(a.Port);
  return a.Host + ":" + std::to_string(a.Port);
}

}  // namespace

// Name of a password in the secret store, such as "ext/p/token". Reading and saving both build it
// here; another format would lose sight of passwords already stored.
std::string passwordKey(std::string_view plugin, std::string_view key) {
  return "ext/" + std::string(plugin) + "/" + std::string(key);
}

// Checks one non-empty value against its declared type; the caller handles empty ones. A text
// setting that grants network access must parse as an address, just like a url.
base::Error checkValue(std::string_view value, bool network, const manifest::Setting& s) {
  if (value.find('\0') != std::string_view::npos) return badSetting("setting %q: a NUL in the value", s.Key);
  if (s.Type == "url" || (s.Type == "text" && network)) {
    if (auto a = manifest::ParseAddress(value); !a) {
      return badSetting("setting %q: %q is not an address (%w)", s.Key, value, a.error());
    }
  } else if (s.Type == "bool") {
    if (value != "true" && value != "false") return badSetting("setting %q: %q is neither true nor false", s.Key, value);
  } else if (s.Type == "number") {
    if (!number(value)) return badSetting("setting %q: %q is not a number", s.Key, value);
  } else if (s.Type == "select") {
    for (const manifest::Option& o : s.Options) {
      if (o.Value == value) return {};
    }
    return badSetting("setting %q: %q is not one of the options", s.Key, value);
  } else if (s.Type == "password") {
    // Returns here because passwords have their own size limit, not the general one below.
    if (value.size() <= kMaxPasswordBytes) return {};
    return badSetting("setting %q: the password is too long", s.Key);
  }
  if (value.size() > kMaxSettingBytes) {
    return badSetting("setting %q: the value is longer than %d bytes", s.Key, static_cast<int>(kMaxSettingBytes));
  }
  return {};
}

// Turns a manifest default into the text form in which setting values are kept; a missing or null
// default becomes empty text.
std::string defaultText(const std::shared_ptr<const base::Json>& def) {
  if (!def || def->is_null()) return {};
  if (def->is_boolean()) return def->get<bool>() ? "true" : "false";
  if (def->is_number_integer()) return def->dump();
  if (def->is_number_float()) {
    if (def->get<double>() == 0) return "0";  // -0 too
    // Fixed notation avoids exponents, so 1e-7 becomes "0.0000001". The longest doubles need fewer
    // than 400 characters, even the smallest ones with over 320 zeros after the point.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, def->get<double>(), std::chars_format::fixed);
    if (ec == std::errc()) return std::string(buf, end);
    return def->dump();
  }
  if (def->is_string()) return def->get<std::string>();
  return def->dump();
}

// A required setting may be left empty only if its default can stand in. False and 0 count as such
// defaults; null and the empty string do not.
bool needsValue(const manifest::Setting& s) {
  return s.Required && (!s.Default || s.Default->is_null() || (s.Default->is_string() && s.Default->get<std::string>().empty()));
}

// Builds the display form of the settings in manifest order. Either store may be null, and its
// values then show as unset.
std::vector<model::ExtensionSetting> settingsOf(const manifest::Manifest& m, std::string_view lang,
                                               const manifest::Permissions& granted, Values* values,
                                               secret::Store* secrets) {
  std::map<std::string, std::string> stored;
  if (values) stored = values->Get(m.ID);
  std::vector<model::ExtensionSetting> out;
  for (const manifest::Setting& s : m.Settings) {
    model::ExtensionSetting v;
    v.Key = s.Key;
    v.Type = s.Type;
    v.Required = s.Required;
    v.Label = m.Text(lang, "settings." + s.Key + ".label");
    v.Description = m.Text(lang, "settings." + s.Key + ".description");
    v.Default = defaultText(s.Default);
    auto it = stored.find(s.Key);
    const std::string value = it == stored.end() ? std::string() : it->second;
    v.Network = contains(m.Permissions.NetworkFrom, s.Key);
    // Network says what the manifest asks for, while Reach is filled only once the permission is
    // granted and the stored value parses as an address.
    if (v.Network && contains(granted.NetworkFrom, s.Key)) {
      if (auto a = manifest::ParseAddress(value)) v.Reach = hostPort(*a);
    }
    for (const manifest::Option& o : s.Options) {
      std::string label = m.Text(lang, "settings." + s.Key + ".options." + o.Value);
      v.Options.push_back({.Value = o.Value, .Label = label.empty() ? o.Value : label});
    }
    if (s.Type == "password") {
      // Only the presence of a password is shown, through the mask; its text never enters the
      // result.
      if (secrets && secrets->Get(passwordKey(m.ID, s.Key))) v.Value = kPasswordMask;
    } else {
      v.Value = value;
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Without a scope, or without an address source in it, the answer is no. The list is fetched anew
// for each check.
bool allowAddr(const base::Context& ctx, std::string_view host, int port) {
  const cookieScope* s = scopeOf(ctx);
  if (!s || !s->addrs) return false;
  return manifest::MatchAddress(s->addrs(), host, port);
}

bool userAddress(const base::Context& ctx, const base::URL& url) {
  int port = url.Scheme == "https" ? 443 : 80;
  const std::string p = url.Port();
  int n = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  if (!p.empty() && ec == std::errc() && end == p.data() + p.size()) port = n;
  return allowAddr(ctx, url.Hostname(), port);
}

std::shared_ptr<Jar> userJars::get(const base::Context& ctx, const base::URL& url) { return hook()(ctx, url); }

std::function<std::shared_ptr<Jar>(const base::Context&, const base::URL&)> userJars::hook() {
  // Captures the two pointers, not this, so calls do not go through the userJars object.
  return [jmu = jmu_, jars = jars_](const base::Context& ctx, const base::URL& url) -> std::shared_ptr<Jar> {
    if (!userAddress(ctx, url)) return nullptr;
    // scopeOf cannot be null here, since userAddress has already refused requests without a scope.
    // The plugin in the key keeps two plugins on one host from sharing cookies.
    const std::string key = scopeOf(ctx)->plugin + "|" + url.Host;
    std::lock_guard lock(*jmu);
    if (auto it = jars->find(key); it != jars->end()) return it->second;
    // At the limit all jars are dropped at once. Callers still holding one keep it alive, but the
    // next lookup gets a new, empty jar.
    if (jars->size() >= kMaxJars) jars->clear();
    auto j = newMemoryJar();
    (*jars)[key] = j;
    return j;
  };
}

namespace {

class memoryJar final : public Jar {
 public:
  std::vector<model::Cookie> Cookies(const base::URL& url) override {
    std::lock_guard lock(mu_);
    const std::int64_t now = std::time(nullptr);
    // Expires of 0 marks a cookie without an expiry time, so it is kept.
    std::erase_if(cookies_, [&](const model::Cookie& c) { return c.Expires > 0 && c.Expires <= now; });
    return model::MatchCookies(url.String(), cookies_, now);
  }

  void SetCookies(const base::URL& url, const std::vector<std::string>& set) override {
    std::lock_guard lock(mu_);
    for (const std::string& line : set) add(url, line);
  }

 private:
  // Parses one Set-Cookie line and stores, replaces or removes that cookie. The caller must hold
  // mu_.
  void add(const base::URL& url, std::string_view line) {
    model::Cookie c;
    const std::string host = base::ToLowerASCII(url.Hostname());
    bool first = true, remove = false;
    while (!line.empty()) {
      const auto semi = line.find(';');
      std::string_view part = base::TrimSpace(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      const auto eq = part.find('=');
      std::string_view name = base::TrimSpace(part.substr(0, eq));
      std::string_view value = eq == std::string_view::npos ? std::string_view() : base::TrimSpace(part.substr(eq + 1));
      if (first) {
        // The first part must be name=value; otherwise the whole line is ignored.
        if (eq == std::string_view::npos || name.empty()) return;
        c.Name = name;
        c.Value = value;
        first = false;
        continue;
      }
      const std::string attr = base::ToLowerASCII(name);
      if (attr == "domain" && !value.empty()) {
        std::string d = base::ToLowerASCII(value);
        if (d.starts_with('.')) d.erase(0, 1);
        // The added dot limits matches to whole labels: "a.example.com" may set "example.com", but
        // "badexample.com" may not.
        if (host != d && !(host.size() > d.size() && host.ends_with("." + d))) return;  // not for this host
        c.Domain = d;
      } else if (attr == "path" && value.starts_with('/')) {
        c.Path = value;
      } else if (attr == "secure") {
        c.Secure = true;
      } else if (attr == "max-age") {
        long long s = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
        if (ec != std::errc()) continue;
        if (s <= 0) {
          // Parsing goes on, as a later Domain or Path still decides which cookie is removed.
          remove = true;
        } else {
          c.Expires = static_cast<std::int64_t>(std::time(nullptr)) + s;
        }
      }
    }
    if (c.Domain.empty()) {
      c.Domain = host;
      c.HostOnly = true;
    }
    if (c.Path.empty()) {
      std::string p = url.Path;
      const auto slash = p.rfind('/');
      // The default path is the URL's directory: "/a/b" gives "/a", while "/a" or an empty path
      // gives "/".
      c.Path = slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
    }
    // Name, domain and path identify a cookie, so the old one goes first, whether it is being
    // replaced or removed.
    std::erase_if(cookies_, [&](const model::Cookie& o) {
      return o.Name == c.Name && o.Domain == c.Domain && o.Path == c.Path;
    });
    if (!remove) cookies_.push_back(std::move(c));
  }

  std::mutex mu_;
  std::vector<model::Cookie> cookies_;
};

}  // namespace

std::shared_ptr<Jar> newMemoryJar() { return std::make_shared<memoryJar>(); }

// Applies a partial update: settings missing from values keep what is stored, and an empty value
// clears its setting.
base::Error Manager::SetSettings(std::string_view id, const std::map<std::string, std::string>& values) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second->man) return model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}});
  const manifest::Manifest& m = *it->second->man;
  auto declared = [&](std::string_view key) -> const manifest::Setting* {
    for (const manifest::Setting& s : m.Settings) {
      if (s.Key == key) return &s;
    }
    return nullptr;
  };
  // This pass only checks, so one bad value rejects the update before anything is written.
  for (const auto& [key, value] : values) {
    const manifest::Setting* s = declared(key);
    if (!s) return badSetting("the plugin %s has no setting %q", id, key);
    if (s->Type == "password" && value == kPasswordMask) continue;
    if (!value.empty()) {
      if (base::Error err = checkValue(value, contains(m.Permissions.NetworkFrom, key), *s)) return err;
    } else if (needsValue(*s)) {
      return badSetting("setting %q is required", key);
    }
  }
  std::map<std::string, std::string> next;
  if (opts_.Values) {
    for (auto& [k, v] : opts_.Values->Get(id)) {
      const manifest::Setting* s = declared(k);
      // Drops stored keys the manifest no longer declares, or now declares as passwords.
      if (s && s->Type != "password") next[k] = std::move(v);
    }
  }
  std::vector<std::pair<std::string, std::string>> passwords;
  for (const auto& [key, value] : values) {
    const manifest::Setting* s = declared(key);
    // s is not null, because the first pass returned on undeclared keys.
    if (s->Type == "password") {
      if (value != kPasswordMask) passwords.emplace_back(key, value);
    } else if (value.empty()) {
      next.erase(key);
    } else {
      next[key] = value;
    }
  }
  if (opts_.Values) {
    // If this write fails, no password has been touched yet.
    if (base::Error err = opts_.Values->Set(id, next)) return err;
  }
  // Errors are gathered so that one failing password does not stop the rest. The values written
  // above stay in place.
  std::vector<base::Error> failed;
  for (const auto& [key, value] : passwords) {
    if (!opts_.Secrets) {
      failed.push_back(base::New("no secret store"));
      continue;
    }
    base::Error err = value.empty() ? opts_.Secrets->Delete(passwordKey(id, key))
                                    : opts_.Secrets->Set(passwordKey(id, key), value);
    if (err) failed.push_back(err);
  }
  if (!failed.empty()) {
    return model::Errorf(model::code::kInternal, {}, base::Errorf("storing the settings of %s: %w", id, base::Join(failed)));
  }
  return {};
}

}  // namespace wendloft::plugins
