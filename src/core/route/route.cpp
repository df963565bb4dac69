/*
 * Reduces a resource to the few properties that rules look at, then walks the rules in list order
 * to the first that applies. SubjectOf builds the subject, Match requires each condition that is
 * set, where one hit in a list is enough, and Decide adds the availability of the target. An empty
 * protocol marks a subject outside routing; Decide tests for it, Match does not, so Match alone
 * would accept such a subject for a rule without conditions.
 */
#include "core/route/route.h"

#include <algorithm>

#include "base/url.h"
#include "model/site.h"

namespace wendloft::route {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string joined(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

Subject SubjectOf(const model::Resource& r) {
  const std::string& p = r.Protocol;
  const bool torrent = p == model::kProtocolBT || p == model::kProtocolMagnet;
  if (!torrent && p != model::kProtocolHTTP && p != model::kProtocolFTP) return {};
  Subject s{.Protocol = p, .Size = r.Size};
  auto u = base::ParseURL(r.URL);
  // A link that does not parse is no failure: the site stays empty, and without a file name the
  // kind is judged from an empty path.
  if (u && p != model::kProtocolMagnet) s.Site = model::SiteHost(u->Hostname());
  // Tested before the file name, so a magnet link named "movie.mkv" is a torrent and not a video.
  if (torrent) {
    s.Kind = model::kKindTorrent;
  } else if (!r.Filename.empty()) {
    s.Kind = model::KindOf(r.Filename);
  } else {
    s.Kind = model::KindOf(u ? u->Path : "");
  }
  return s;
}

bool inDomains(const std::vector<std::string>& domains, std::string_view site) {
  if (site.empty()) return false;
  for (const auto& d : domains) {
    // Brought to the same form as Subject::Site, so ".Example.COM" compares equal to
    // "example.com". An entry without a site form is skipped and the later ones still count.
    const std::string want = model::SiteHost(d);
    if (want.empty()) continue;
    if (site == want) return true;
    // The character before the suffix must be a dot. Against "example.com" (11 characters), both
    // "dl.example.com" and "badexample.com" have 14, so index 2 decides: '.' passes, 'd' does not.
    if (site.size() > want.size() && site.ends_with(want) && site[site.size() - want.size() - 1] == '.') return true;
  }
  return false;
}

bool Match(const Subject& s, const model::RouteMatch& m) {
  if (!m.Protocols.empty() && !contains(m.Protocols, s.Protocol)) return false;
  if (!m.Domains.empty() && !inDomains(m.Domains, s.Site)) return false;
  if (m.MinSize > 0 || m.MaxSize > 0) {
    if (s.Size <= 0) return false;
    if (m.MinSize > 0 && s.Size < m.MinSize) return false;
    if (m.MaxSize > 0 && s.Size > m.MaxSize) return false;
  }
  if (!m.Kinds.empty() && !contains(m.Kinds, s.Kind)) return false;
  return true;
}

std::optional<Decision> Decide(std::span<const model::RouteRule> rules, const Available& available,
                               const Subject& s) {
  if (s.Protocol.empty()) return std::nullopt;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const model::RouteRule& r = rules[i];
    if (r.Off || !Match(s, r.Match)) continue;
    // A matching rule whose target is unavailable does not end the search; later rules get their
    // turn. "builtin" is compared first, so the availability test is not asked about it.
    if (r.Target == kBuiltin || !available || available(r.Target)) return Decision{.Rule = &r, .Index = i};
  }
  return std::nullopt;
}

std::string Describe(const model::RouteRule& r) {
  if (!r.Name.empty()) return r.Name;
  const model::RouteMatch& m = r.Match;
  std::vector<std::string> parts;
  if (!m.Protocols.empty()) parts.push_back(joined(m.Protocols, "/"));
  if (!m.Domains.empty()) parts.push_back(joined(m.Domains, "/"));
  if (!m.Kinds.empty()) parts.push_back(joined(m.Kinds, "/"));
  if (m.MinSize > 0 && m.MaxSize > 0) {
    parts.push_back("size " + std::to_string(m.MinSize) + "-" + std::to_string(m.MaxSize));
  } else if (m.MinSize > 0) {
    parts.push_back("size >= " + std::to_string(m.MinSize));
  } else if (m.MaxSize > 0) {
    parts.push_back("size <= " + std::to_string(m.MaxSize));
  }
  if (parts.empty()) return "everything";
  return joined(parts, ", ");
}

}  // namespace wendloft::route
