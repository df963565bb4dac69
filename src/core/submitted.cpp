#include "core/submitted.h"

#include <algorithm>
#include <array>

#include "base/url.h"
#include "config/settings.h"
#include "engine/httpdl/header.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/option.h"
#include "model/site.h"

namespace wendloft::core {
namespace {

constexpr std::array<std::string_view, 14> kRefusedHeaders = {
    "Host",  "Content-Length", "Transfer-Encoding", "Connection",       "Keep-Alive",
    "Upgrade", "Te",           "Trailer",           "Proxy-Connection", "Proxy-Authorization",
    "Range", "If-Range",       "Accept-Encoding",   "Expect"};

constexpr std::string_view kSeparators = "\"(),/:;<=>?@[\\]{}";

bool HasAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

bool HasLineOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

base::Error BadRequest(base::Error cause = {}) {
  return model::Errorf(model::code::kAPIBadRequest, {}, std::move(cause));
}

bool TakesHeaders(const std::string& protocol) {
  return protocol == "http" || protocol == "hls" || protocol == "dash" ||
         protocol == "ext:official.yt-dlp/video";
}

bool TakesCookies(const std::string& protocol) {
  return protocol == "http" || protocol == "hls" || protocol == "dash" || model::PluginOf(protocol).second;
}

std::string HostOf(std::string_view link) {
  auto u = base::ParseURL(link);
  if (!u) return {};
  return model::SiteHost(u->Hostname());
}

// The same registrable domain; hosts without one (addresses, single labels) must be equal.
bool SameSite(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  auto ra = model::Registrable(a);
  auto rb = model::Registrable(b);
  return ra && rb && *ra == *rb;
}

}  // namespace

std::string canonicalHeader(std::string_view name) { return httpdl::canonicalKey(name); }

bool headerName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHeaderName) return false;
  for (unsigned char c : name) {
    if (c < 33 || c > 126 || kSeparators.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

base::Error checkHeader(const HeaderMap& header) {
  if (header.size() > kMaxHeaders) return BadRequest();
  for (const auto& [name, value] : header) {  // std::map: ascending byte order
    bool bad = !headerName(name) || value.size() > kMaxHeaderValue || HasLineOrNul(value);
    if (!bad) {
      std::string canon = canonicalHeader(name);
      bad = std::find(kRefusedHeaders.begin(), kRefusedHeaders.end(), canon) != kRefusedHeaders.end();
    }
    if (bad) return model::Errorf(model::code::kTaskBadHeader, {{"Name", name}});
  }
  return {};
}

void applyHeader(std::vector<model::Resource>& resources, const HeaderMap& header, std::string_view link) {
  if (header.empty()) return;
  const std::string link_host = HostOf(link);
  for (auto& r : resources) {
    if (!TakesHeaders(r.Protocol)) continue;
    // Credentials stay on the site they were sent for.
    const bool credentials = r.Protocol == "http" && SameSite(link_host, HostOf(r.URL));
    HeaderMap merged;
    for (const auto& [name, value] : header) {
      std::string canon = canonicalHeader(name);
      if ((canon == "Authorization" || canon == "Cookie") && !credentials) continue;
      merged[canon] = value;
    }
    for (const auto& [name, value] : r.Header) merged[name] = value;
    r.Header = std::move(merged);
  }
}

base::Error checkCookies(const std::vector<model::Cookie>& cookies) {
  if (cookies.size() > kMaxCookies) return BadRequest();
  std::size_t total = 0;
  for (const auto& c : cookies) {
    if (c.Name.empty() || c.Name.size() > kMaxCookieName ||
        HasAny(c.Name, std::string_view(";,= \t\r\n\0", 9))) {
      return BadRequest();
    }
    if (c.Value.size() > kMaxCookieValue || HasAny(c.Value, std::string_view(";\r\n\0", 4))) return BadRequest();
    if (c.Domain.size() > kMaxCookieDomain || HasAny(c.Domain, std::string_view(" /;\r\n\0", 6))) {
      return BadRequest();
    }
    if (c.Path.size() > kMaxCookiePath || HasAny(c.Path, std::string_view(";\r\n\0", 4))) return BadRequest();
    total += c.Name.size() + c.Value.size();
  }
  if (total > kMaxCookieBytes) return BadRequest();
  return {};
}

void applyCookies(std::vector<model::Resource>& resources, const std::vector<model::Cookie>& cookies,
                  std::string_view link) {
  if (cookies.empty()) return;
  const std::string link_host = HostOf(link);
  for (auto& r : resources) {
    if (!TakesCookies(r.Protocol)) continue;
    const std::string host = HostOf(r.URL);
    std::vector<model::Cookie> kept;
    for (model::Cookie c : cookies) {
      if (c.Domain.empty()) {
        c.Domain = link_host;
        c.HostOnly = true;
      }
      if (!host.empty() && c.AppliesTo(host)) kept.push_back(std::move(c));
    }
    r.Cookies = std::move(kept);
  }
}

base::Error checkOptions(std::int64_t connections, const std::optional<model::Proxy>& proxy) {
  if (connections < 0 || connections > kMaxConnections) return BadRequest();
  if (proxy) {
    if (auto err = config::CheckProxy(proxy->Mode, proxy->URL)) return BadRequest(err);
  }
  return {};
}

base::Error checkChoice(const std::optional<model::Choice>& choice) {
  if (!choice) return {};
  const auto& c = *choice;
  bool ok = c.Quality >= 0 && c.Quality <= kMaxChoiceQuality && c.Subtitles.size() <= kMaxChoiceSubtitles &&
            c.Kinds.size() <= kMaxChoiceKinds && (c.AudioFormat.empty() || (c.AudioFormat == "mp3" && c.AudioOnly));
  return ok ? base::Error{} : BadRequest();
}

base::Result<model::Selection> selectionOf(const model::Submission& sub) {
  if (auto err = checkChoice(sub.Choice)) return std::unexpected(err);
  model::Selection sel = sub.Choice ? sub.Choice->Selection() : model::Selection{};
  sel = sel.Merge(sub.Options);
  if (auto err = model::CheckSelection(sel)) {
    return std::unexpected(model::Errorf(model::code::kTaskBadOption, {{"Detail", err.Text()}}));
  }
  return sel;
}

std::vector<model::Selection> applySelection(const handler::Registry& reg, std::string_view handler,
                                             std::vector<model::Resource>& resources, const model::Selection& sel) {
  std::vector<model::Selection> out;
  out.reserve(resources.size());
  for (auto& r : resources) {
    auto [res, kept] = reg.Apply(handler, std::move(r), sel);
    r = std::move(res);
    out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace wendloft::core
