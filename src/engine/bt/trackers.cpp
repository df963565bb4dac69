/*
 * Gathers the starting points from which a session finds peers: tracker URLs, DHT router addresses
 * and DHT nodes saved earlier. The tracker list starts built in, gives way to the kept file if
 * that holds a usable URL, and later to a download, swapped in whole under a lock. Host names go
 * to the system's resolver and, when it gives fake addresses or none, to DNS over HTTPS.
 * StartingNodes joins routers, fixed addresses and saved nodes without repeats.
 */
#include "engine/bt/trackers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <ares.h>
#include <poll.h>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/url.h"
#include "base/utf8.h"
#include "engine/httpdl/client.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::bt {
namespace {

const std::vector<std::string> kBuiltin = {
    "udp://tracker.opentrackr.org:1337/announce",
    "udp://open.demonii.com:1337/announce",
    "udp://open.stealth.si:80/announce",
    "udp://tracker.torrent.eu.org:451/announce",
    "udp://exodus.desync.com:6969/announce",
    "udp://tracker.dler.org:6969/announce",
    "udp://explodie.org:6969/announce",
    "udp://tracker.theoks.net:6969/announce",
    "udp://opentracker.io:6969/announce",
    "udp://tracker.qu.ax:6969/announce",
    "https://tracker.tamersunion.org:443/announce",
    "http://tracker.bt4g.com:2095/announce",
};

const std::vector<std::string> kRouters = {
    "router.bittorrent.com:6881",
    "router.utorrent.com:6881",
    "dht.transmissionbt.com:6881",
    "dht.aelitis.com:6881",
    "dht.libtorrent.org:25401",
};

const std::vector<std::string> kFixedRouters = {
    "67.215.246.10:6881",  "87.98.162.88:6881",  "82.221.103.244:6881",
    "212.129.33.59:6881",  "185.157.221.247:25401", "91.121.59.153:6881",
};

const std::vector<std::string> kDoH = {
    "https://dns.google/resolve?type=A&name=",
    "https://cloudflare-dns.com/dns-query?type=A&name=",
};

// The address in its standard text form when the text is an IPv4 or IPv6 address.
std::optional<std::string> CanonicalAddress(std::string_view text) {
  // inet_pton wants a terminated string, which a view need not be. Going through the binary form
  // leaves one spelling per address: 2001:DB8:0::1 comes out as 2001:db8::1.
  std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v4, buf, sizeof buf) ? std::optional<std::string>(buf) : std::nullopt;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    char buf[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &v6, buf, sizeof buf) ? std::optional<std::string>(buf) : std::nullopt;
  }
  return std::nullopt;
}

std::string JoinHostPort(const std::string& address, std::string_view port) {
  // An IPv6 address has colons of its own, so it goes in brackets: ::1 and 6881 give [::1]:6881.
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::string(port);
  return address + ":" + std::string(port);
}

void AddOnce(std::vector<std::string>& list, std::string s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

}  // namespace

std::vector<std::string> ParseTrackers(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // An over-long line ends the parse, but the trackers read before it are kept.
    if (line.size() > kMaxTrackerLine) break;
    line = base::TrimSpace(line);
    if (line.empty()) continue;
    auto u = base::ParseURL(line);
    if (!u || u->Hostname().empty()) continue;
    std::string scheme = base::ToLowerASCII(u->Scheme);
    if (scheme != "udp" && scheme != "http" && scheme != "https") continue;
    AddOnce(out, std::string(line));
  }
  return out;
}

const std::vector<std::string>& BuiltinTrackers() { return kBuiltin; }

Trackers::Trackers(std::string path, std::shared_ptr<httpdl::Client> http, base::Clock& clock,
                   std::string list_url)
    : path_(std::move(path)), http_(std::move(http)), clock_(clock), list_url_(std::move(list_url)) {
  list_ = std::make_shared<const std::vector<std::string>>(kBuiltin);
  if (auto text = base::ReadFile(path_, 16 << 20)) {
    auto parsed = ParseTrackers(*text);
    if (!parsed.empty()) list_ = std::make_shared<const std::vector<std::string>>(std::move(parsed));
  }
}

std::shared_ptr<const std::vector<std::string>> Trackers::List() const {
  // The lock covers only the copy of the pointer. The list behind it is never changed, since
  // Refresh puts a new one in its place, so a caller may go on reading the old one.
  std::shared_lock lock(mu_);
  return list_;
}

void Trackers::Refresh(const base::Context& ctx) {
  struct stat st {};
  // The kept file's modification time marks the last good refresh, so the age holds across runs.
  // Without a file the download goes ahead; a time in the future gives a negative age and counts
  // as fresh.
  if (::stat(path_.c_str(), &st) == 0) {
    auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (clock_.Now() - mtime < kTrackersMaxAge) return;
  }
  auto [rctx, cancel] = base::WithTimeout(ctx, clock_, kRefreshTimeout);
  auto body = http_->Get(rctx, list_url_, {}, "", kMaxTrackerListBytes, nullptr);
  cancel(base::Error{});
  if (!body) {
    // A status answer is not worth a line; a failed exchange is.
    std::string code = model::CodeOf(body.error());
    if (code != model::code::kHTTPStatus && code != model::code::kHTTPNotFound &&
        code != model::code::kHTTPBadRange && code != model::code::kHTTPLinkExpired) {
      logx::Info("bt: no fresh list of trackers", {logx::Err(body.error())});
    }
    return;
  }
  auto urls = ParseTrackers(*body);
  // An answer with too few valid lines, such as an error page, changes neither the file nor the
  // list, so the next call tries again.
  if (urls.size() < kMinTrackers) return;
  std::string text;
  for (const auto& u : urls) text += u + "\n";
  // A failed write is only logged: the new list still serves this run, and the old file's age
  // makes a later call download again.
  if (auto err = base::WriteFileAtomic(path_, text, 0600)) {
    logx::Warn("bt: keeping the trackers", {logx::Err(err)});
  }
  auto fresh = std::make_shared<const std::vector<std::string>>(std::move(urls));
  std::unique_lock lock(mu_);
  list_ = std::move(fresh);
}

bool IsFakeIP(std::string_view address) {
  std::string s(address);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) != 1) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    std::memcpy(&v4, v6.s6_addr + 12, 4);
  }
  std::uint32_t a = ntohl(v4.s_addr);
  return (a & 0xFFFE0000u) == 0xC6120000u;  // 198.18.0.0/15
}

LookupFunc SystemLookup() {
  return [](const base::Context& ctx, std::string_view host) -> base::Result<std::vector<std::string>> {
    // c-ares, so that the caller's context ends a lookup in progress.
    static std::once_flag init;
    std::call_once(init, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_channel channel = nullptr;
    if (int rc = ares_init(&channel); rc != ARES_SUCCESS) {
      return std::unexpected(base::Errorf("looking up %s: %s", host, ares_strerror(rc)));
    }
    struct Answer {
      bool done = false;
      int status = ARES_SUCCESS;
      std::vector<std::string> addresses;
    } answer;
    std::string name(host);
    // The callback may run before this call returns, for instance for a numeric address, which is
    // why the loop tests done first. The host entry is freed after the callback, so the addresses
    // are copied out as text.
    ares_gethostbyname(
        channel, name.c_str(), AF_INET,
        [](void* arg, int status, int, hostent* he) {
          auto* a = static_cast<Answer*>(arg);
          a->done = true;
          a->status = status;
          if (status != ARES_SUCCESS || !he) return;
          for (char** p = he->h_addr_list; *p; ++p) {
            char buf[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, *p, buf, sizeof buf)) AddOnce(a->addresses, buf);
          }
        },
        &answer);
    while (!answer.done) {
      if (ctx.Err()) {
        ares_cancel(channel);  // runs the callback with ARES_ECANCELLED
        break;
      }
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
        if (events) fds.push_back({socks[i], events, 0});
      }
      if (fds.empty()) break;
      timeval most{0, 50 * 1000};  // wake up to look at the context
      timeval tv{};
      // Yields the shorter of 50 ms and the next query timeout, so an ended context is noticed
      // about that soon even when no packet arrives.
      ares_timeout(channel, &most, &tv);
      int ms = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
      if (::poll(fds.data(), fds.size(), ms) <= 0) {
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
        continue;
      }
      for (const auto& f : fds) {
        ares_process_fd(channel, (f.revents & (POLLIN | POLLERR | POLLHUP)) ? f.fd : ARES_SOCKET_BAD,
                        (f.revents & POLLOUT) ? f.fd : ARES_SOCKET_BAD);
      }
    }
    // Queries still pending, as when no socket was left to wait on, get their callback here with
    // an error status. So answer must outlive the channel, and its status is read only afterwards.
    ares_destroy(channel);
    if (ctx.Err()) return std::unexpected(ctx.Cause());
    if (answer.status != ARES_SUCCESS) {
      return std::unexpected(base::Errorf("looking up %s: %s", name, ares_strerror(answer.status)));
    }
    return answer.addresses;
  };
}

Resolver::Resolver(std::shared_ptr<httpdl::Client> http, base::Clock& clock, ResolverOptions opts)
    : http_(std::move(http)), clock_(clock), opts_(std::move(opts)) {
  // Empty options take the defaults, so Routers has at least one entry, which test relies on when
  // it takes the front.
  if (!opts_.System) opts_.System = SystemLookup();
  if (opts_.DoH.empty()) opts_.DoH = kDoH;
  if (opts_.Routers.empty()) opts_.Routers = kRouters;
  if (opts_.FixedRouters.empty()) opts_.FixedRouters = kFixedRouters;
}

bool Resolver::FakeIP() {
  bool due;
  {
    std::lock_guard lock(mu_);
    // Read under the lock, which is released before test, since test takes it again to store the
    // verdict. Two callers may therefore test at once, and the later result stands.
    due = !tested_ || clock_.Steady() - tested_at_ > kFakeIPVerdictAge;
  }
  if (due) test();
  std::lock_guard lock(mu_);
  return fake_;
}

void Resolver::test() {
  std::string host = opts_.Routers.front().substr(0, opts_.Routers.front().find(':'));
  // Runs on its own context, so a caller that gives up can't falsify a verdict that later callers
  // share. A failed lookup counts as not fake, while one fake address among the answers is enough
  // for fake.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), clock_, kFakeIPTestTimeout);
  auto got = opts_.System(ctx, host);
  cancel(base::Error{});
  bool fake = got && std::any_of(got->begin(), got->end(), [](const std::string& a) { return IsFakeIP(a); });
  std::lock_guard lock(mu_);
  fake_ = fake;
  tested_ = true;
  tested_at_ = clock_.Steady();
}

std::vector<std::string> Resolver::Lookup(const base::Context& ctx, std::string_view host) {
  // A fake verdict skips the system's resolver. Otherwise fake addresses are dropped one by one,
  // and if no real one is left the endpoints are asked in order until one answers. An empty result
  // stands for failure or an ended context.
  if (!FakeIP()) {
    if (auto got = opts_.System(ctx, host)) {
      std::vector<std::string> real;
      for (const auto& a : *got) {
        if (!IsFakeIP(a)) real.push_back(a);
      }
      if (!real.empty()) return real;
    }
  }
  for (const auto& endpoint : opts_.DoH) {
    if (ctx.Err()) break;
    auto got = DoH(ctx, endpoint + std::string(host));
    if (!got.empty()) return got;
  }
  return {};
}

std::vector<std::string> Resolver::DoH(const base::Context& ctx, const std::string& url) {
  auto body = http_->Get(ctx, url, {{"Accept", "application/dns-json"}}, "", 1 << 20, nullptr);
  if (!body) return {};
  std::vector<std::string> out;
  try {
    // With exceptions off, bad JSON gives a discarded value, which is no object and so ends as an
    // empty answer.
    auto doc = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return {};
    auto it = doc.find("Answer");
    if (it == doc.end() || !it->is_array()) return {};
    for (const auto& a : *it) {
      if (!a.is_object()) continue;
      auto type = a.find("type");
      auto data = a.find("data");
      // Type 1 is an A record. An alias comes in the same list with a host name as its data and is
      // passed over.
      if (type == a.end() || !type->is_number_integer() || type->get<std::int64_t>() != 1) continue;
      if (data == a.end() || !data->is_string()) continue;
      auto addr = CanonicalAddress(data->get<std::string>());
      if (addr && !IsFakeIP(*addr)) out.push_back(*addr);
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

std::vector<std::string> Resolver::Routers(const base::Context& ctx) {
  std::vector<std::string> out;
  for (const auto& entry : opts_.Routers) {
    size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    std::string port = entry.substr(colon + 1);
    for (const auto& a : Lookup(ctx, std::string_view(entry).substr(0, colon))) {
      AddOnce(out, JoinHostPort(a, port));
    }
  }
  // Added without a lookup, so there are addresses to try even when DNS fails or the context has
  // ended.
  for (const auto& fixed : opts_.FixedRouters) AddOnce(out, fixed);
  return out;
}

std::string EncodeDHTNodes(const std::vector<DHTNode>& nodes) {
  std::string out;
  // A record is 38 bytes: 20 of ID, 16 of address and 2 of port, high byte first, so port 6881
  // (0x1AE1) is written 1A E1. An IPv4 address takes the mapped form ::ffff:a.b.c.d, for which the
  // zeroed v6 supplies the first ten bytes.
  out.reserve(nodes.size() * 38);
  for (const auto& n : nodes) {
    in6_addr v6{};
    in_addr v4{};
    if (inet_pton(AF_INET, n.Address.c_str(), &v4) == 1) {
      v6.s6_addr[10] = 0xff;
      v6.s6_addr[11] = 0xff;
      std::memcpy(v6.s6_addr + 12, &v4, 4);
    } else if (inet_pton(AF_INET6, n.Address.c_str(), &v6) != 1) {
      continue;
    }
    out.append(reinterpret_cast<const char*>(n.ID.data()), n.ID.size());
    out.append(reinterpret_cast<const char*>(v6.s6_addr), 16);
    out.push_back(static_cast<char>(n.Port >> 8));
    out.push_back(static_cast<char>(n.Port & 0xff));
  }
  return out;
}

std::vector<DHTNode> DecodeDHTNodes(std::string_view bytes) {
  std::vector<DHTNode> out;
  // Only whole records are read: 80 bytes give 2 nodes and the last 4 are ignored, so a file cut
  // short loses just its broken tail.
  for (size_t off = 0; off + 38 <= bytes.size(); off += 38) {
    DHTNode n;
    std::memcpy(n.ID.data(), bytes.data() + off, 20);
    in6_addr v6{};
    std::memcpy(v6.s6_addr, bytes.data() + off + 20, 16);
    char buf[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr v4{};
      std::memcpy(&v4, v6.s6_addr + 12, 4);
      if (!inet_ntop(AF_INET, &v4, buf, sizeof buf)) continue;
    } else if (!inet_ntop(AF_INET6, &v6, buf, sizeof buf)) {
      continue;
    }
    n.Address = buf;
    // The casts keep a byte such as 0xE1 from being sign-extended and setting the high bits of the
    // port.
    n.Port = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[off + 36]) << 8) |
                                        static_cast<unsigned char>(bytes[off + 37]));
    out.push_back(std::move(n));
  }
  return out;
}

base::Error WriteDHTNodes(const std::string& path, const std::vector<DHTNode>& nodes) {
  return base::WriteFile(path, EncodeDHTNodes(nodes), 0640);
}

std::vector<DHTNode> ReadDHTNodes(const std::string& path) {
  auto bytes = base::ReadFile(path, 16 << 20);
  if (!bytes) return {};
  return DecodeDHTNodes(*bytes);
}

std::vector<std::string> StartingNodes(const base::Context& ctx, Resolver& resolver,
                                       const std::string& nodes_path) {
  // The time limit applies to the router lookups; the saved nodes are read afterwards and join the
  // list even if it ran out.
  auto [bctx, cancel] = base::WithTimeout(ctx, kBootstrapTimeout);
  std::vector<std::string> out = resolver.Routers(bctx);
  cancel(base::Error{});
  for (const auto& n : ReadDHTNodes(nodes_path)) {
    AddOnce(out, JoinHostPort(n.Address, std::to_string(n.Port)));
  }
  return out;
}

}  // namespace wendloft::bt
