// The plugin HTTP client over libcurl: three paths (direct with the address control,
// granted for addresses users typed, proxied), the cookie layer, and our own redirect loop.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <mutex>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "core/plugins/fakeip.h"
#include "core/plugins/net_internal.h"
#include "model/error.h"

namespace wendloft::plugins {

std::string Response::Get(std::string_view name) const {
  for (const auto& [k, v] : Header) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

void curlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

const base::ContextKey<std::shared_ptr<RequestTrace>> kTraceKey;

// What a trace shows of a failure.
std::string traceError(const base::Error& err) {
  if (auto e = model::ErrorOf(err)) return e->Code;
  return err.Text();
}

}  // namespace

base::Context WithRequestTrace(const base::Context& ctx, std::shared_ptr<RequestTrace> trace) {
  return base::WithValue(ctx, kTraceKey, std::move(trace));
}

namespace {

long millis(std::chrono::nanoseconds d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool hasHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (base::EqualFoldASCII(k, name)) return true;
  }
  return false;
}

void dropHeader(Headers& h, std::string_view name) {
  std::erase_if(h, [&](const auto& kv) { return base::EqualFoldASCII(kv.first, name); });
}

// A connection pool of one path: connections, names and TLS sessions shared by its requests.
// Its connections close with it, once no request in flight holds it.
class pool {
 public:
  pool() {
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &pool::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &pool::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~pool() { curl_share_cleanup(sh_); }
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  CURLSH* get() const { return sh_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<pool*>(ud)->mu_[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* ud) {
    static_cast<pool*>(ud)->mu_[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  CURLSH* sh_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mu_;
};

enum class path { direct, granted, proxied };

class transport;

// One exchange in flight.
struct exchange {
  const transport* t = nullptr;
  bool control = false;
  bool proxied = false;
  bool fakeOK = false;
  base::Error refusal;  // the first refused connection attempt
  std::size_t maxBody = 0;
  bool tooLarge = false;
  CURL* easy = nullptr;
  bool gotHead = false;       // a status line has come
  bool headTimedOut = false;
  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {};
};

std::optional<std::pair<IP, int>> fromSockaddr(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return std::nullopt;
    auto ip = parseIP(buf);
    if (!ip) return std::nullopt;
    return std::pair{*ip, static_cast<int>(ntohs(in->sin_port))};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(sa);
    if (!inet_ntop(AF_INET6, &in->sin6_addr, buf, sizeof buf)) return std::nullopt;
    auto ip = parseIP(buf);
    if (!ip) return std::nullopt;
    return std::pair{*ip, static_cast<int>(ntohs(in->sin6_port))};
  }
  return std::nullopt;
}

// Points the socket address at ip:port; false when the families differ.
bool toSockaddr(curl_sockaddr* a, const IP& ip, int port) {
  if (a->family == AF_INET && ip.v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a->addr);
    std::copy(ip.b.begin() + 12, ip.b.end(), reinterpret_cast<std::uint8_t*>(&in->sin_addr));
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    return true;
  }
  if (a->family == AF_INET6 && !ip.v4) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&a->addr);
    std::copy(ip.b.begin(), ip.b.end(), in->sin6_addr.s6_addr);
    in->sin6_port = htons(static_cast<std::uint16_t>(port));
    return true;
  }
  return false;
}

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto& x = *static_cast<exchange*>(ud);
  const size_t len = size * n;
  if (len > x.maxBody - x.resp.Body.size()) {
    x.tooLarge = true;
    return 0;
  }
  x.resp.Body.append(p, len);
  return len;
}

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto& x = *static_cast<exchange*>(ud);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new response (after an interim one)
    x.gotHead = true;
    x.resp.Header.clear();
    const auto sp = line.find(' ');
    x.resp.StatusText = sp == std::string_view::npos ? "" : std::string(base::TrimSpace(line.substr(sp + 1)));
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    x.resp.Header.emplace_back(std::string(line.substr(0, colon)), std::string(base::TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

// Ends an exchange whose response head has not begun kResponseHeaderTimeout after the
// connection was ready.
int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<exchange*>(ud);
  if (x.gotHead) return 0;
  curl_off_t ready = 0, total = 0;
  curl_easy_getinfo(x.easy, CURLINFO_PRETRANSFER_TIME_T, &ready);
  curl_easy_getinfo(x.easy, CURLINFO_TOTAL_TIME_T, &total);
  if (ready > 0 && total - ready > std::chrono::microseconds(kResponseHeaderTimeout).count()) {
    x.headTimedOut = true;
    return 1;
  }
  return 0;
}

class transport {
 public:
  transport(ClientOptions o, netSeams s) : o_(std::move(o)), seams_(std::move(s)) {
    curlInit();
    for (auto& [host, addr] : o_.Hosts) {
      const std::string mapped = addr.find(':') != std::string::npos ? "[" + addr + "]" : addr;
      connectTo_.push_back(host + "::" + mapped + ":");
      hostKeys_.push_back(base::ToLowerASCII(host));
    }
    dohOptions doh;
    doh.proxy = o_.Proxy;
    doh.caPEM = o_.CAPEM;
    realLookup lookup;
    if (o_.RealLookup) {
      lookup = [f = o_.RealLookup](const base::Context& ctx, std::string_view host) -> base::Result<std::vector<IP>> {
        auto texts = f(ctx, host);
        if (!texts) return base::Fail(texts.error());
        std::vector<IP> out;
        for (const std::string& t : *texts) {
          if (auto ip = parseIP(t)) out.push_back(*ip);
        }
        return out;
      };
    } else {
      lookup = newDoH(std::move(doh));
    }
    fake_ = std::make_unique<fakeCheck>(std::move(lookup), [this](const IP& ip) { return ok(ip); });
  }

  // An allowed destination.
  bool ok(const IP& ip) const { return !blocked(ip) || (o_.AllowLoopback && isLoopback(ip)); }
  // One of the plugin's own local services.
  bool service(const IP& ip, int port) const { return o_.AllowLocalPort && isLoopback(ip) && o_.AllowLocalPort(port); }

  bool serviceURL(const base::URL& u) const {
    auto ip = parseIP(u.Hostname());
    const std::string port = u.Port();
    if (!ip || port.empty() || port.size() > 5) return false;
    int p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p > 65535) return false;
    return service(*ip, p);
  }

  // The connect-time control of the direct path.
  curl_socket_t open(exchange& x, curl_sockaddr* a) const {
    auto addr = fromSockaddr(&a->addr);
    if (x.control) {
      base::Error refusal;
      if (!addr) {
        refusal = refusedText("?");
      } else if (ok(addr->first) || service(addr->first, addr->second)) {
      } else if (!isFake(addr->first)) {
        refusal = refused(addr->first);
      } else if (!x.fakeOK) {
        refusal = fakeRefused(refused(addr->first));
      }
      if (refusal) {
        if (!x.refusal) x.refusal = refusal;
        return CURL_SOCKET_BAD;
      }
    }
    if (seams_.dial && addr && !x.proxied) {
      auto [ip, port] = seams_.dial(addr->first, addr->second);
      if (!toSockaddr(a, ip, port)) return CURL_SOCKET_BAD;
    }
    return socket(a->family, a->socktype, a->protocol);
  }

  // One exchange over a path, no redirects followed.
  base::Result<Response> send(const base::Context& ctx, const Request& req, const base::URL& url, path p,
                              const std::string& proxy, bool fakeOK) const {
    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    const std::shared_ptr<pool> shared = poolOf(p);  // outlives the handle below
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi) return base::Fail(base::New("plugins: no transfer handle"));
    using slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
    auto append = [](slist& list, const std::string& line) {
      if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
        (void)list.release();
        list.reset(grown);
      }
    };
    slist header(nullptr, curl_slist_free_all), connectTo(nullptr, curl_slist_free_all),
        resolve(nullptr, curl_slist_free_all);
    for (const auto& [k, v] : req.Header) append(header, v.empty() ? k + ";" : k + ": " + v);
    if (p == path::granted && !hasHeader(req.Header, "Connection")) append(header, "Connection: close");
    if (p != path::proxied) {
      for (const auto& c : connectTo_) append(connectTo, c);
    }
    for (const auto& r : seams_.resolve) append(resolve, r);

    exchange x;
    x.t = this;
    x.control = p == path::direct;
    x.proxied = p == path::proxied;
    x.fakeOK = fakeOK;
    x.maxBody = req.MaxBody;

    CURL* e = easy.get();
    const std::string target = url.String();
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, shared->get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millis(kConnectTimeout + kTLSHandshakeTimeout));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAlive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAlive.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleTimeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kMaxIdle);
    curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
    if (p == path::granted) {
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    }
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" turns the environment's proxies off
    if (!hasHeader(req.Header, "Accept-Encoding")) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header.get());
    if (connectTo) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo.get());
    if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
    if (!o_.CAPEM.empty()) {
      curl_blob blob{const_cast<char*>(o_.CAPEM.data()), o_.CAPEM.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, +[](void* ud, curlsocktype, curl_sockaddr* a) -> curl_socket_t {
      auto& x = *static_cast<exchange*>(ud);
      return x.t->open(x, a);
    });
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.errbuf);
    x.easy = e;
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    if (req.Method == "GET" || req.Method.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (req.Method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body.data());
      if (req.Method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    }

    CURLM* m = multi.get();
    if (curl_multi_add_handle(m, e) != CURLM_OK) return base::Fail(base::New("plugins: no transfer handle"));
    base::AfterFuncStop wake = base::AfterFunc(ctx, [m] { curl_multi_wakeup(m); });
    CURLcode res = CURLE_OK;
    bool done = false;
    while (!done && !ctx.Done().IsSet()) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          res = msg->data.result;
          done = true;
        }
      }
      if (!done) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    wake.StopAndWait();  // the wake-up uses the multi handle
    curl_multi_remove_handle(m, e);

    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    if (!done) return base::Fail(base::New("plugins: the transfer did not finish"));
    if (x.tooLarge) return base::Fail(ErrBodyTooLarge);
    if (x.headTimedOut) return base::Fail(ErrHeaderTimeout);
    if (res != CURLE_OK) {
      if (x.refusal) return base::Fail(x.refusal);
      return base::Fail(base::New(x.errbuf[0] ? std::string(x.errbuf) : std::string(curl_easy_strerror(res))));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    x.resp.Status = static_cast<int>(status);
    return std::move(x.resp);
  }

  // The direct path with the fake-address retry.
  base::Result<Response> direct(const base::Context& ctx, const Request& req, const base::URL& url) const {
    auto r = send(ctx, req, url, path::direct, "", false);
    if (r || !isFakeRefusal(r.error())) return r;
    const std::string host = connectHost(url);
    if (host.empty() || parseIP(host)) return r;  // a fake address named directly
    if (base::Error err = fake_->check(ctx, host)) return base::Fail(err);
    return send(ctx, req, url, path::direct, "", true);
  }

  // The host a connection to the URL is made to: the mapped address of a listed host.
  std::string connectHost(const base::URL& url) const {
    const std::string h = url.Hostname();
    if (auto it = o_.Hosts.find(h); it != o_.Hosts.end()) return it->second;
    return h;
  }

  bool listedHost(const base::URL& url) const {
    const std::string h = base::ToLowerASCII(url.Hostname());
    return std::find(hostKeys_.begin(), hostKeys_.end(), h) != hostKeys_.end();
  }

  base::Error checkTarget(const base::Context& ctx, const std::string& host) const {
    if (auto ip = parseIP(host)) return ok(*ip) ? base::Error() : refused(*ip);
    auto addrs = seams_.sysLookup ? seams_.sysLookup(ctx, host) : systemLookup(host);
    if (!addrs) return {};  // the proxy may know names the local resolver does not
    for (const IP& ip : *addrs) {
      if (isFake(ip)) {
        if (base::Error err = fake_->check(ctx, host)) return err;
      } else if (!ok(ip)) {
        return refused(ip);
      }
    }
    return {};
  }

  static base::Result<std::vector<IP>> systemLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) {
      return base::Fail(base::Errorf("plugins: looking up %s: %s", host, gai_strerror(rc)));
    }
    std::vector<IP> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
      if (auto ip = fromSockaddr(a->ai_addr)) out.push_back(ip->first);
    }
    freeaddrinfo(res);
    return out;
  }

  base::Result<Response> roundTripUser(const base::Context& ctx, const Request& req, const base::URL& url) const {
    std::string proxy;
    auto ip = parseIP(url.Hostname());
    if (!(ip && blocked(*ip)) && o_.Proxy) {
      auto p = o_.Proxy(url);
      if (!p) return base::Fail(p.error());
      if (*p) proxy = (*p)->String();
    }
    if (!proxy.empty()) return send(ctx, req, url, path::proxied, proxy, false);
    return send(ctx, req, url, path::granted, "", false);
  }

  base::Result<Response> roundTrip(const base::Context& ctx, const Request& req, const base::URL& url) const {
    if (o_.UserAddress && o_.UserAddress(ctx, url)) return roundTripUser(ctx, req, url);
    std::string proxy;
    if (o_.Proxy && !serviceURL(url) && !listedHost(url)) {
      auto p = o_.Proxy(url);
      if (!p) return base::Fail(p.error());
      if (*p) proxy = (*p)->String();
    }
    if (!proxy.empty()) {
      if (base::Error err = checkTarget(ctx, url.Hostname())) return base::Fail(err);
      return send(ctx, req, url, path::proxied, proxy, false);
    }
    return direct(ctx, req, url);
  }

  // The cookie layer over roundTrip.
  base::Result<Response> withCookies(const base::Context& ctx, Request req, const base::URL& url) const {
    dropHeader(req.Header, "Cookie");
    std::string cookie = o_.Cookies(ctx, url);
    std::shared_ptr<Jar> jar = o_.UserJar ? o_.UserJar(ctx, url) : nullptr;
    if (jar) {
      for (const model::Cookie& c : jar->Cookies(url)) {
        if (!cookie.empty()) cookie += "; ";
        cookie += c.Name + "=" + c.Value;
      }
    }
    if (!cookie.empty()) req.Header.emplace_back("Cookie", std::move(cookie));
    auto r = roundTrip(ctx, req, url);
    if (!r) return r;
    if (jar) {
      std::vector<std::string> set;
      for (const auto& [k, v] : r->Header) {
        if (base::EqualFoldASCII(k, "Set-Cookie")) set.push_back(v);
      }
      if (!set.empty()) jar->SetCookies(url, set);
    }
    dropHeader(r->Header, "Set-Cookie");
    dropHeader(r->Header, "Set-Cookie2");
    return r;
  }

  base::Result<Response> hop(const base::Context& ctx, const Request& req, const base::URL& url) const {
    const std::shared_ptr<RequestTrace>* trace = ctx.Value(kTraceKey);
    if (!trace || !*trace) return o_.Cookies ? withCookies(ctx, req, url) : roundTrip(ctx, req, url);
    TracedRequest tr{.Start = base::RealClock().Now(), .Method = req.Method, .URL = url.String()};
    const auto began = std::chrono::steady_clock::now();
    auto r = o_.Cookies ? withCookies(ctx, req, url) : roundTrip(ctx, req, url);
    tr.DurationMS = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    if (r) tr.Status = r->Status;
    else tr.Error = traceError(r.error());
    (*trace)->AddRequest(std::move(tr));
    return r;
  }

  // Later requests get new pools; the old ones close when their last request ends.
  void closeIdle() {
    std::lock_guard lock(poolMu_);
    for (auto& p : pools_) p = std::make_shared<pool>();
  }

 private:
  std::shared_ptr<pool> poolOf(path p) const {
    std::lock_guard lock(poolMu_);
    return pools_[static_cast<int>(p)];
  }

  mutable std::mutex poolMu_;
  std::array<std::shared_ptr<pool>, 3> pools_{std::make_shared<pool>(), std::make_shared<pool>(),
                                              std::make_shared<pool>()};
  ClientOptions o_;
  netSeams seams_;
  std::vector<std::string> connectTo_;
  std::vector<std::string> hostKeys_;
  std::unique_ptr<fakeCheck> fake_;
};

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Whether headers that carry credentials may follow a redirect from the first host to next.
bool sameSite(const base::URL& first, const base::URL& next) {
  const std::string a = base::ToLowerASCII(first.Hostname()), b = base::ToLowerASCII(next.Hostname());
  return a == b || (b.size() > a.size() && b.ends_with(a) && b[b.size() - a.size() - 1] == '.');
}

class client final : public Client {
 public:
  client(ClientOptions o, netSeams s) : t_(std::make_unique<transport>(std::move(o), std::move(s))) {}

  base::Result<Response> Do(const base::Context& parent, Request req) override {
    auto [ctx, cancel] = base::WithTimeoutCause(parent, kRequestTimeout, ErrTimeout);
    struct cancelOnReturn {
      base::CancelFunc f;
      ~cancelOnReturn() { f(); }
    } done{cancel};
    auto url = base::ParseURL(req.URL);
    if (!url) return base::Fail(url.error());
    const base::URL first = *url;
    for (int redirects = 0;; ++redirects) {
      if (url->Scheme != "http" && url->Scheme != "https") {
        return base::Fail(base::Errorf("plugins: unsupported protocol scheme %q", url->Scheme));
      }
      auto r = t_->hop(ctx, req, *url);
      if (!r) return r;
      const std::string loc = r->Get("Location");
      if (!isRedirect(r->Status) || loc.empty()) {
        r->URL = url->String();
        return r;
      }
      if (redirects == kMaxRedirects) return base::Fail(base::Errorf("plugins: stopped after %d redirects", kMaxRedirects));
      auto ref = base::ParseURL(loc);
      if (!ref) return base::Fail(base::Errorf("plugins: failed to parse Location header %q: %w", loc, ref.error()));
      base::URL next = url->ResolveReference(*ref);
      if (r->Status == 301 || r->Status == 302 || r->Status == 303) {
        if (req.Method != "HEAD") req.Method = "GET";
        req.Body.clear();
        dropHeader(req.Header, "Content-Type");
        dropHeader(req.Header, "Content-Length");
      }
      if (!sameSite(first, next)) {
        for (std::string_view h : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) dropHeader(req.Header, h);
      }
      *url = std::move(next);
    }
  }

  void CloseIdleConnections() override { t_->closeIdle(); }

 private:
  std::unique_ptr<transport> t_;
};

}  // namespace

std::shared_ptr<Client> newClient(ClientOptions opts, netSeams seams) {
  return std::make_shared<client>(std::move(opts), std::move(seams));
}

std::shared_ptr<Client> NewClient(ClientOptions opts) { return newClient(std::move(opts), {}); }

}  // namespace wendloft::plugins
