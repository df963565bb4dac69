/*
 * Turns text typed as an address into a URL to open, a web search or an error, and decides which
 * addresses may be navigated to, downloaded or offered in a context menu. Address tries an
 * explicit scheme first, then the refused schemes, then a bare host, and falls back to a search.
 * Navigable and Downloadable share one check of scheme and host; pop-up decisions build on the
 * first and menu entries on the second. Blocked pop-ups are kept in a list guarded by a mutex.
 */
#include "browser/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"
#include "model/task.h"

namespace wendloft::browser {

namespace {

// Schemes that never open from the address bar, with or without "//".
constexpr std::array<std::string_view, 13> kRefused = {"javascript", "file",   "data",       "vbscript", "about",
                                                       "blob",       "view-source", "mailto", "tel",     "magnet",
                                                       "filesystem", "chrome", "intent"};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// White space as a regular expression's \s sees it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether the text begins with a scheme and "://".
bool hasScheme(std::string_view s) {
  if (s.empty() || !isLetter(s[0])) return false;
  std::size_t i = 1;
  while (i < s.size() && (isLetter(s[i]) || isDigit(s[i]) || s[i] == '+' || s[i] == '.' || s[i] == '-')) i++;
  return s.substr(i).starts_with("://");
}

// Whether the lower-cased text begins with a refused scheme, white space and ":".
bool refusedScheme(std::string_view lower) {
  for (std::string_view scheme : kRefused) {
    if (!lower.starts_with(scheme)) continue;
    std::size_t i = scheme.size();
    while (i < lower.size() && isBlank(lower[i])) i++;
    // The colon is required, so a host such as "data.example" is not taken for the "data" scheme.
    if (i < lower.size() && lower[i] == ':') return true;
  }
  return false;
}

bool isIP(std::string_view host) {
  // inet_pton accepts an IPv6 address only without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string h(host);
  // Sixteen bytes hold an IPv6 address, the larger of the two results.
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// The host part of bare text: up to the first "/", "?" or "#", without a port.
std::string_view hostPart(std::string_view text) {
  // When no delimiter is found, npos is the largest size_t, so min selects the whole text.
  std::string_view h = text.substr(0, std::min(text.size(), text.find_first_of("/?#")));
  if (h.starts_with('[')) {
    std::size_t close = h.find(']');
    return close == std::string_view::npos ? h : h.substr(0, close + 1);
  }
  // A single colon starts a port, so "example.com:8080" gives "example.com". With two or more, as
  // in "::1", the text is kept whole as a possible IPv6 address.
  std::size_t colon = h.find(':');
  if (colon != std::string_view::npos && h.find(':', colon + 1) == std::string_view::npos) return h.substr(0, colon);
  return h;
}

bool isLocal(std::string_view host) {
  const std::string lower = base::ToLowerASCII(host);
  return lower == "localhost" || lower.ends_with(".local") || isIP(host);
}

// Whether text without a scheme names a host: "localhost", an IP address, or a dotted name
// with an optional path, query or fragment.
bool bareHost(std::string_view text) {
  std::string_view host = hostPart(text);
  if (base::EqualFoldASCII(host, "localhost") || isIP(host)) return true;
  const std::size_t end = std::min(text.size(), text.find_first_of("/?#"));
  std::string_view head = text.substr(0, end);
  std::string_view tail = text.substr(end);
  if (std::any_of(head.begin(), head.end(), isBlank)) return false;
  if (std::any_of(tail.begin(), tail.end(), isBlank)) return false;
  // Besides ruling out texts too short for "a.b", this keeps size() - 2 below from wrapping
  // around.
  if (head.size() < 3) return false;
  // A dot with something on each side.
  return head.substr(1, head.size() - 2).find('.') != std::string_view::npos;
}

bool hostedWith(std::string_view address, std::initializer_list<std::string_view> schemes) {
  auto u = base::ParseURL(address);
  if (!u || u->Hostname().empty()) return false;
  const std::string scheme = base::ToLowerASCII(u->Scheme);
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

}  // namespace

// Spaces and control characters are removed from candidate before the scheme checks, so a scheme
// broken up by a tab or newline is still recognised. The search query uses trimmed instead, which
// keeps the spaces between words.
base::Result<std::string> Address(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return base::Fail(ErrEmptyAddress);
  std::string candidate;
  candidate.reserve(trimmed.size());
  for (char c : trimmed)
    if (static_cast<unsigned char>(c) > ' ' && c != 127) candidate += c;

  // Text with a scheme and "://" ends here with a URL or an error; it never becomes a search.
  if (hasScheme(candidate)) {
    auto u = base::ParseURL(candidate);
    if (u && (u->Scheme == "http" || u->Scheme == "https") && !u->Hostname().empty()) return u->String();
    return base::Fail(ErrSchemeNotAllowed);
  }
  if (refusedScheme(base::ToLowerASCII(candidate))) return base::Fail(ErrSchemeNotAllowed);

  // This looks at trimmed because candidate has already lost its spaces. Without it, "localhost:80
  // help" would pass as a host.
  const bool spaced = trimmed.find_first_of(" \t\n") != std::string_view::npos;
  if (!spaced && bareHost(trimmed)) {
    const std::string withScheme = (isLocal(hostPart(trimmed)) ? "http://" : "https://") + candidate;
    auto u = base::ParseURL(withScheme);
    if (u && !u->Hostname().empty()) return u->String();
  }
  return std::string(kWebSearch) + base::QueryEscape(trimmed);
}

bool Navigable(std::string_view address) { return address == "about:blank" || hostedWith(address, {"http", "https"}); }

bool Downloadable(std::string_view address) { return hostedWith(address, {"ftp", "ftps", "http", "https"}); }

model::Submission Capture::Submission() const {
  model::Submission s{.Input = URL, .Name = Name, .Cookies = Cookies, .Origin = std::string(model::kOriginGUI)};
  // Empty values add no header at all, rather than a header with an empty value.
  if (!Referer.empty()) s.Header["Referer"] = Referer;
  if (!UserAgent.empty()) s.Header["User-Agent"] = UserAgent;
  return s;
}

// Returns whether the pop-up may open. A user's own request passes without touching the list;
// otherwise a navigable address is recorded and refused. "about:blank" is refused even for the
// user, though Navigable accepts it.
bool Popups::Decide(std::string_view address, bool user) {
  if (!Navigable(address) || address == "about:blank") return false;
  if (user) return true;
  std::lock_guard lock(mu_);
  // A repeated address keeps its place in the list and does not push out an older one.
  if (std::find(blocked_.begin(), blocked_.end(), address) != blocked_.end()) return false;
  if (blocked_.size() >= kMaxBlockedPopups) blocked_.pop_front();
  blocked_.emplace_back(address);
  return false;
}

std::size_t Popups::Blocked() const {
  std::lock_guard lock(mu_);
  return blocked_.size();
}

// Returns the most recently recorded address and forgets the rest too; the result is empty when
// nothing was blocked.
std::string Popups::Take() {
  std::lock_guard lock(mu_);
  std::string newest = blocked_.empty() ? std::string() : blocked_.back();
  blocked_.clear();
  return newest;
}

void Popups::Dismiss() {
  std::lock_guard lock(mu_);
  blocked_.clear();
}

// Entries come out in the order link, image, media, page, without those that are empty or not
// downloadable. Editable targets get none.
std::vector<Entry> ContextEntries(std::string_view link, std::string_view image, std::string_view media,
                                  std::string_view page, bool editable) {
  std::vector<Entry> out;
  if (editable) return out;
  auto add = [&](std::string_view kind, std::string_view url) {
    if (!url.empty() && Downloadable(url)) out.push_back({.Kind = std::string(kind), .URL = std::string(url)});
  };
  add(EntryLink, link);
  // An image that links to itself is listed once, as the link.
  if (image != link) add(EntryImage, image);
  add(EntryMedia, media);
  if (page != "about:blank") add(EntryPage, page);
  return out;
}

}  // namespace wendloft::browser
