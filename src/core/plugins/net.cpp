// The plugin HTTP client over libcurl: three paths (direct with the address control,
// granted for addresses users typed, proxied), the cookie layer, and our own redirect loop.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <list>
#include <mutex>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "engine/httpdl/drive.h"
#include "core/plugins/fakeip.h"
#include "core/plugins/net_internal.h"
#include "model/error.h"

namespace wendloft::plugins {

// The first match wins. A missing header and an empty one both give "", so Exchange can treat a
// redirect without a usable Location as an ordinary response.
std::string Response::Get(std::string_view name) const {
  for (const auto& [k, v] : Header) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

// libcurl's global setup has to come before other use of the library. The transport constructor
// calls this, and call_once makes later and concurrent callers harmless: one does the work, the
// others wait for it.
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

// The trace travels in the context, so hop finds it without a parameter and adds one entry for
// each hop made under it.
base::Context WithRequestTrace(const base::Context& ctx, std::shared_ptr<RequestTrace> trace) {
  return base::WithValue(ctx, kTraceKey, std::move(trace));
}

namespace {

bool hasHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (base::EqualFoldASCII(k, name)) return true;
  }
  return false;
}

void dropHeader(Headers& h, std::string_view name) {
  std::erase_if(h, [&](const auto& kv) { return base::EqualFoldASCII(kv.first, name); });
}

using Steady = std::chrono::steady_clock;

// A transfer handle: an easy handle with a multi handle of its own, whose cache keeps only
// the connection the handle used last. (libcurl cannot share one connection cache between
// threads that transfer at once, so connections are pooled as handles.)
struct handle {
  handle() : multi(curl_multi_init()), easy(curl_easy_init()) {
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  // The easy handle goes first, the order libcurl asks for. Both are checked because creating
  // either may have failed; send checks them too before it uses a new handle.
  ~handle() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string key;  // the host its connection goes to
  Steady::time_point idleSince{};
};

// The connection pool of one path: idle handles, at most limits.maxIdlePerHost of one host
// and limits.maxIdle in all, each kept for limits.idle; names and TLS sessions shared by all.
class pool {
 public:
  // libcurl hands this back to the lock callbacks, so a pool has to stay at one address and cannot
  // be copied.
  explicit pool(const netLimits& l) : limits_(l) {
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &pool::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &pool::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Idle handles still use the share, and libcurl refuses to free a share that is in use, so they
  // have to be closed first.
  ~pool() {
    idle_.clear();
    curl_share_cleanup(sh_);
  }
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  CURLSH* get() const { return sh_; }

  // The idle handle for the host used last, else a new one.
  std::unique_ptr<handle> acquire(const std::string& key) {
    std::list<std::unique_ptr<handle>> expired;  // closed after the lock is released
    std::lock_guard lock(mu_);
    const auto now = Steady::now();
    // Expired handles go whatever their host, so a call for one host also clears out the others.
    // next is taken beforehand because splice moves the node, and the iterator with it, into the
    // other list.
    for (auto it = idle_.begin(); it != idle_.end();) {
      auto next = std::next(it);
      if (now - (*it)->idleSince > limits_.idle) expired.splice(expired.end(), idle_, it);
      it = next;
    }
    // release appends at the back, so searching from there finds the newest connection, the one
    // the server is least likely to have closed.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->key == key) {
        auto h = std::move(*it);
        // next(it).base() is the forward iterator to the element that it points at; it.base()
        // would be the element after it.
        idle_.erase(std::next(it).base());
        return h;
      }
    }
    return std::make_unique<handle>();
  }

  // Keeps the handle as idle, closing the oldest ones beyond the limits.
  void release(std::unique_ptr<handle> h, std::string key) {
    std::list<std::unique_ptr<handle>> dropped;  // closed after the lock is released
    h->key = std::move(key);
    h->idleSince = Steady::now();
    std::lock_guard lock(mu_);
    const std::string k = h->key;
    idle_.push_back(std::move(h));
    std::size_t same = 0;
    // The count includes the handle just added. With a limit of 2 for each host and A1, B1, A2
    // idle, releasing A3 makes it 3, so A1, the oldest for that host, is closed and B1 stays.
    for (const auto& e : idle_) same += e->key == k;
    for (auto it = idle_.begin(); same > limits_.maxIdlePerHost && it != idle_.end();) {
      auto next = std::next(it);
      if ((*it)->key == k) {
        dropped.splice(dropped.end(), idle_, it);
        same--;
      }
      it = next;
    }
    while (idle_.size() > limits_.maxIdle) dropped.splice(dropped.end(), idle_, idle_.begin());
  }

  // The list is swapped out under the lock, and the handles are closed after the lock is released,
  // because all is declared first. Handles in use are not in the list and come back through
  // release as usual.
  void closeIdle() {
    std::list<std::unique_ptr<handle>> all;
    std::lock_guard lock(mu_);
    all.swap(idle_);
  }

 private:
  // There is one mutex for each kind of shared data, so a transfer working on names does not wait
  // for one working on TLS sessions.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<pool*>(ud)->locks_[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* ud) {
    static_cast<pool*>(ud)->locks_[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  netLimits limits_;
  CURLSH* sh_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex mu_;  // guards idle_
  std::list<std::unique_ptr<handle>> idle_;  // oldest first
};

// direct checks addresses at connect time, granted leaves that check out for an address the user
// typed, and proxied lets the proxy connect to the target. The values index pools_, so the paths
// do not share connections, and a new value needs a pool of its own.
enum class path { direct, granted, proxied };

// What one hop hands its response to: the head once it is complete (it may be edited on the
// way), then the body. An error from either ends the hop and comes back unchanged.
struct hopSink {
  std::function<base::Error(Response& head)> head;
  std::function<base::Error(std::string_view bytes)> body;
};

class transport;

// One exchange in flight.
struct exchange {
  // Lives on the stack of send while libcurl's callbacks hold a pointer to it, so it has to last
  // as long as the transfer. The callbacks note here why they stopped it, since libcurl itself
  // reports just a general error.
  const transport* t = nullptr;
  bool control = false;
  bool proxied = false;
  bool fakeOK = false;
  base::Error refusal;  // the first refused connection attempt
  hopSink* sink = nullptr;
  base::Error sinkErr;
  CURL* easy = nullptr;
  bool gotHead = false;   // a status line has come
  bool headDone = false;  // the final head went to the sink
  bool headTimedOut = false;
  std::optional<std::chrono::steady_clock::time_point> sentAt;  // when the request was written
  std::chrono::milliseconds headerTimeout{};
  int code = 0;
  Response head;
  char errbuf[CURL_ERROR_SIZE] = {};
};

// Goes through the text form so that parseIP builds the address. Families other than IPv4 and IPv6
// give nothing, which the direct path treats as a refusal.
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
  // An IP has sixteen bytes and keeps an IPv4 address in the last four, hence the offset of 12.
  // The family has to match because libcurl has already laid the structure out for it.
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

// Returning less than the length makes libcurl end the transfer with a write error; send then
// returns sinkErr in its place.
size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto& x = *static_cast<exchange*>(ud);
  const size_t len = size * n;
  if (!x.headDone) return len;
  if (base::Error err = x.sink->body(std::string_view(p, len))) {
    x.sinkErr = err;
    return 0;  // stops the transfer
  }
  return len;
}

// Called for each header line, status lines and the blank line that ends a head included. After a
// 100 Continue the code is 100, so its blank line is passed over, and the next status line starts
// a fresh head.
size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto& x = *static_cast<exchange*>(ud);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new response (after an interim one)
    x.gotHead = true;
    x.head = Response{};
    const auto sp = line.find(' ');
    x.head.StatusText = sp == std::string_view::npos ? "" : std::string(base::TrimSpace(line.substr(sp + 1)));
    // StatusText holds code and reason together, and from_chars stops at the first character that
    // is no digit: "404 Not Found" gives 404. Without a number the code stays 0, the head counts
    // as interim, and send reports that no response came.
    x.code = 0;
    std::from_chars(x.head.StatusText.data(), x.head.StatusText.data() + x.head.StatusText.size(), x.code);
    return size * n;
  }
  if (line.empty()) {  // the end of a head
    if (x.code < 200 || x.headDone) return size * n;  // an interim response
    x.head.Status = x.code;
    x.headDone = true;
    if (base::Error err = x.sink->head(x.head)) {
      x.sinkErr = err;
      return 0;
    }
    return size * n;
  }
  // Trailers after the body land here too, but the sink has had its head by then and does not see
  // them.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    x.head.Header.emplace_back(std::string(line.substr(0, colon)), std::string(base::TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

// Ends an exchange whose response head has not begun kResponseHeaderTimeout after the
// request was written.
int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto& x = *static_cast<exchange*>(ud);
  if (x.gotHead) return 0;
  curl_off_t ready = 0;
  curl_easy_getinfo(x.easy, CURLINFO_PRETRANSFER_TIME_T, &ready);
  // The pretransfer time is 0 until the connection, with TLS if used, is ready, and ulnow trails
  // ultotal while the body is being sent. The clock starts after both, so a slow connect or a long
  // upload does not count against the header timeout.
  if (ready <= 0 || ulnow < ultotal) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!x.sentAt) x.sentAt = now;
  // Returning 1 makes libcurl abort, and the flag lets send return ErrHeaderTimeout instead of
  // libcurl's own text.
  if (now - *x.sentAt > x.headerTimeout) {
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
    // The lookup that fake_ judges names by: the caller's if one is set, otherwise newDoH with the
    // same proxy choice and CA certificates. Answers that do not parse as addresses are left out
    // without an error.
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
    // The lambda captures this, so a transport must not move; client keeps it behind a unique_ptr.
    fake_ = std::make_unique<fakeCheck>(std::move(lookup), [this](const IP& ip) { return ok(ip); });
  }

  // An allowed destination.
  bool ok(const IP& ip) const { return !blocked(ip) || (o_.AllowLoopback && isLoopback(ip)); }
  // One of the plugin's own local services.
  bool service(const IP& ip, int port) const { return o_.AllowLocalPort && isLoopback(ip) && o_.AllowLocalPort(port); }

  // Takes an address literal with an explicit port; a host name is not looked up here and goes the
  // normal way. The length test rules out long numbers before parsing, and 70000 then fails on the
  // range.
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
    // libcurl asks here for a socket for each address it tries, so the check sees the address
    // about to be dialled, whatever the name resolved to earlier. A refusal covers that address
    // alone: libcurl goes on to the next one.
    auto addr = fromSockaddr(&a->addr);
    if (x.control) {
      base::Error refusal;
      if (!addr) {
        refusal = refusedText("?");
      } else if (ok(addr->first) || service(addr->first, addr->second)) {
      } else if (!isFake(addr->first)) {
        refusal = refused(addr->first);
      } else if (!x.fakeOK) {
        // A fake address gets a refusal of its own kind, which direct recognises and may answer
        // with a second try that sets fakeOK.
        refusal = fakeRefused(refused(addr->first));
      }
      if (refusal) {
        if (!x.refusal) x.refusal = refusal;
        return CURL_SOCKET_BAD;
      }
    }
    // Comes after the check, so the check judges the address libcurl wanted and not the one put in
    // its place here.
    if (seams_.dial && addr && !x.proxied) {
      auto [ip, port] = seams_.dial(addr->first, addr->second);
      if (!toSockaddr(a, ip, port)) return CURL_SOCKET_BAD;
    }
    return socket(a->family, a->socktype, a->protocol);
  }

  // One exchange over a path, no redirects followed.
  base::Error send(const base::Context& ctx, const Request& req, const base::URL& url, path p,
                   const std::string& proxy, bool fakeOK, hopSink& sink) const {
    if (ctx.Done().IsSet()) return ctx.Cause();
    pool& shared = *pools_[static_cast<int>(p)];
    // The proxy is part of the key because the connection leads to it: one site reached through
    // two proxies must not share a connection.
    const std::string key = url.Scheme + "://" + base::ToLowerASCII(url.Hostname()) + ":" + url.Port() + " " + proxy;
    std::unique_ptr<handle> h = shared.acquire(key);
    if (!h->easy || !h->multi) return base::New("plugins: no transfer handle");
    // Gives the handle back on each return below, failed transfers included. A granted handle is
    // not kept, so h destroys it together with its connection, and the next call to a typed
    // address connects afresh.
    struct releaseOnReturn {
      pool& to;
      std::unique_ptr<handle>& h;
      const std::string& key;
      bool keep;
      ~releaseOnReturn() {
        if (keep) to.release(std::move(h), key);
      }
    } release{shared, h, key, p != path::granted};
    // A pooled handle still carries the last call's options, some of them pointing to that call's
    // stack. The reset clears them and keeps the open connection.
    curl_easy_reset(h->easy);
    using slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
    auto append = [](slist& list, const std::string& line) {
      // curl_slist_append returns null on failure and leaves the old list valid, so the old
      // pointer is given up once the new one is there.
      if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
        (void)list.release();
        list.reset(grown);
      }
    };
    slist header(nullptr, curl_slist_free_all), connectTo(nullptr, curl_slist_free_all),
        resolve(nullptr, curl_slist_free_all);
    // libcurl takes "Name:" with nothing after it as an order to leave the header out; "Name;"
    // sends it with an empty value.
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
    x.sink = &sink;
    x.headerTimeout = seams_.limits.header;

    CURL* e = h->easy;
    const std::string target = url.String();
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Exchange follows redirects itself, so each new target goes through path choice, address
    // control and cookies again.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, shared.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(seams_.limits.connect.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAlive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAlive.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(seams_.limits.idle).count()));
    curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
    // Connection: close belongs to HTTP/1.1 and has no place in HTTP/2, so this path stays with
    // the older version.
    if (p == path::granted) {
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    }
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" turns the environment's proxies off
    // Otherwise a proxy's reply to CONNECT, a 200 with its own blank line, would reach onHeader
    // and be taken for the final head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The empty string offers the encodings libcurl was built with and has it decode the body. A
    // caller that sets its own Accept-Encoding gets the body as it was sent.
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
      // The explicit size lets a body with zero bytes in it go out whole. libcurl keeps the
      // pointer without copying, so req.Body must not change during the transfer. CUSTOMREQUEST
      // replaces just the method word of the POST.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body.data());
      if (req.Method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    }

    CURLM* m = h->multi;
    if (curl_multi_add_handle(m, e) != CURLM_OK) return base::New("plugins: no transfer handle");
    auto [done, res] = httpdl::Drive(ctx, m, e);

    // The order decides which reason is reported. When a callback stops the transfer, libcurl has
    // nothing but a general error, so cancellation, the sink's error, the header timeout and a
    // refused address are looked at before its text.
    if (ctx.Done().IsSet()) return ctx.Cause();
    if (!done) return base::New("plugins: the transfer did not finish");
    if (x.sinkErr) return x.sinkErr;
    if (x.headTimedOut) return ErrHeaderTimeout;
    if (res != CURLE_OK) {
      if (x.refusal) return x.refusal;
      return base::New(x.errbuf[0] ? std::string(x.errbuf) : std::string(curl_easy_strerror(res)));
    }
    if (!x.headDone) return base::New("plugins: the server sent no response");
    return {};
  }

  // The direct path with the fake-address retry.
  base::Error direct(const base::Context& ctx, const Request& req, const base::URL& url, hopSink& sink) const {
    base::Error err = send(ctx, req, url, path::direct, "", false, sink);
    if (!err || !isFakeRefusal(err)) return err;
    const std::string host = connectHost(url);
    if (host.empty() || parseIP(host)) return err;  // a fake address named directly
    // fake_ judges the name by the real lookup and the rule in ok, and its refusal replaces the
    // first one. If it passes, the second try lets fake addresses through, while other blocked
    // addresses stay refused.
    if (base::Error refusal = fake_->check(ctx, host)) return refusal;
    return send(ctx, req, url, path::direct, "", true, sink);
  }

  // The host a connection to the URL is made to: the mapped address of a listed host.
  std::string connectHost(const base::URL& url) const {
    const std::string h = url.Hostname();
    for (const auto& [key, addr] : o_.Hosts) {
      if (base::EqualFoldASCII(key, h)) return addr;
    }
    return h;
  }

  // roundTrip keeps these hosts away from the proxy, because send leaves the address mappings out
  // on the proxied path.
  bool listedHost(const base::URL& url) const {
    const std::string h = base::ToLowerASCII(url.Hostname());
    return std::find(hostKeys_.begin(), hostKeys_.end(), h) != hostKeys_.end();
  }

  // Behind a proxy, open sees the proxy's address and not the target's, so the target is checked
  // here beforehand. One refused address is enough to refuse the host, unlike the direct path,
  // where another address may still do.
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

  // A blocked address written as a literal skips the proxy and is dialled from here; a name or an
  // unblocked address still uses the proxy chosen for it. Neither branch checks the target, since
  // UserAddress has already accepted the URL.
  base::Error roundTripUser(const base::Context& ctx, const Request& req, const base::URL& url,
                            hopSink& sink) const {
    std::string proxy;
    auto ip = parseIP(url.Hostname());
    if (!(ip && blocked(*ip)) && o_.Proxy) {
      auto p = o_.Proxy(url);
      if (!p) return p.error();
      if (*p) proxy = (*p)->String();
    }
    if (!proxy.empty()) return send(ctx, req, url, path::proxied, proxy, false, sink);
    return send(ctx, req, url, path::granted, "", false, sink);
  }

  // Picks the path: first an address the user typed, then a proxy if one is chosen for the URL,
  // else direct. A proxy choice that fails ends the request and does not fall back to a direct
  // connection.
  base::Error roundTrip(const base::Context& ctx, const Request& req, const base::URL& url, hopSink& sink) const {
    if (o_.UserAddress && o_.UserAddress(ctx, url)) return roundTripUser(ctx, req, url, sink);
    std::string proxy;
    if (o_.Proxy && !serviceURL(url) && !listedHost(url)) {
      auto p = o_.Proxy(url);
      if (!p) return p.error();
      if (*p) proxy = (*p)->String();
    }
    if (!proxy.empty()) {
      if (base::Error err = checkTarget(ctx, url.Hostname())) return err;
      return send(ctx, req, url, path::proxied, proxy, false, sink);
    }
    return direct(ctx, req, url, sink);
  }

  // The cookie layer over roundTrip.
  base::Error withCookies(const base::Context& ctx, Request req, const base::URL& url, hopSink& outer) const {
    // A Cookie header from the caller is dropped, so what goes out comes from o_.Cookies and the
    // jar, both asked for this hop's URL. req is a copy, so the header added here does not travel
    // on to the next redirect target.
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
    hopSink inner{.head =
                      [&](Response& head) {
                        // The jar has to read Set-Cookie before the lines below remove it from
                        // what the outer sink sees. Heads of redirects pass through here too, so a
                        // cookie set on the way to the final page is kept.
                        if (jar) {
                          std::vector<std::string> set;
                          for (const auto& [k, v] : head.Header) {
                            if (base::EqualFoldASCII(k, "Set-Cookie")) set.push_back(v);
                          }
                          if (!set.empty()) jar->SetCookies(url, set);
                        }
                        dropHeader(head.Header, "Set-Cookie");
                        dropHeader(head.Header, "Set-Cookie2");
                        return outer.head(head);
                      },
                  .body = outer.body};
    return roundTrip(ctx, req, url, inner);
  }

  base::Error hop(const base::Context& ctx, const Request& req, const base::URL& url, hopSink& sink) const {
    const std::shared_ptr<RequestTrace>* trace = ctx.Value(kTraceKey);
    if (!trace || !*trace) return o_.Cookies ? withCookies(ctx, req, url, sink) : roundTrip(ctx, req, url, sink);
    // Tracing makes the same call as the plain branch and wraps the sink just to note the status,
    // which stays 0 if no final head came. The duration runs to the end of the body. ErrStopped is
    // not recorded as a failure, because the sink itself ended the hop.
    TracedRequest tr{.Start = base::RealClock().Now(), .Method = req.Method, .URL = url.String()};
    int status = 0;
    hopSink seen{.head =
                     [&](Response& head) {
                       status = head.Status;
                       return sink.head(head);
                     },
                 .body = sink.body};
    const auto began = std::chrono::steady_clock::now();
    base::Error err = o_.Cookies ? withCookies(ctx, req, url, seen) : roundTrip(ctx, req, url, seen);
    tr.DurationMS = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    if (status != 0) tr.Status = status;
    if (err && !base::Is(err, ErrStopped)) tr.Error = traceError(err);
    (*trace)->AddRequest(std::move(tr));
    return err;
  }

  void closeIdle() {
    for (auto& p : pools_) p->closeIdle();
  }

  const netLimits& limits() const { return seams_.limits; }

 private:
  ClientOptions o_;
  netSeams seams_;
  // The initialisers read seams_.limits, so this has to stay declared after seams_. There is one
  // pool for each value of path.
  std::array<std::unique_ptr<pool>, 3> pools_{std::make_unique<pool>(seams_.limits), std::make_unique<pool>(seams_.limits),
                                              std::make_unique<pool>(seams_.limits)};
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

  base::Error Exchange(const base::Context& parent, Request req, const RedirectCheck& check, Sink& sink) override {
    // One time limit covers the whole chain of redirects and the final body, as each hop runs
    // under this ctx. When it runs out, send returns the cause, ErrTimeout.
    auto [ctx, cancel] = base::WithTimeoutCause(parent, t_->limits().request, ErrTimeout);
    struct cancelOnReturn {
      base::CancelFunc f;
      ~cancelOnReturn() { f(); }
    } done{cancel};
    auto url = base::ParseURL(req.URL);
    if (!url) return url.error();
    const base::URL first = *url;
    for (int redirects = 0;; ++redirects) {
      if (url->Scheme != "http" && url->Scheme != "https") {
        return base::Errorf("plugins: unsupported protocol scheme %q", url->Scheme);
      }
      std::optional<Response> redirect;
      hopSink hs{.head =
                     [&](Response& head) -> base::Error {
                       // With NoRedirects, or without a Location, a redirect status goes to the
                       // caller's sink like another response.
                       if (!req.NoRedirects && isRedirect(head.Status) && !head.Get("Location").empty()) {
                         redirect = head;
                         return {};
                       }
                       head.URL = url->String();
                       return sink.Head(head);
                     },
                 .body = [&](std::string_view bytes) -> base::Error {
                   if (redirect) return {};  // a redirect's own body is dropped
                   return sink.Body(bytes);
                 }};
      // A sink returns ErrStopped when it has had enough, so the caller sees that as success.
      if (base::Error err = t_->hop(ctx, req, *url, hs)) return base::Is(err, ErrStopped) ? base::Error() : err;
      if (!redirect) return {};
      const std::string loc = redirect->Get("Location");
      auto resolved = url->Parse(loc);
      if (!resolved) return base::Errorf("plugins: failed to parse Location header %q: %w", loc, resolved.error());
      base::URL next = std::move(*resolved);
      if (check) {
        if (base::Error err = check(next)) return err;
      }
      // The count starts at 0 and is tested before following, so kMaxRedirects are followed and
      // the next one fails. check has run by then, so its error comes first.
      if (redirects == kMaxRedirects) return base::Errorf("plugins: stopped after %d redirects", kMaxRedirects);
      // These turn the request into a GET without a body, and the headers describing the body go
      // with it; HEAD stays HEAD. 307 and 308 repeat method and body unchanged.
      if (redirect->Status == 301 || redirect->Status == 302 || redirect->Status == 303) {
        if (req.Method != "HEAD") req.Method = "GET";
        req.Body.clear();
        dropHeader(req.Header, "Content-Type");
        dropHeader(req.Header, "Content-Length");
      }
      // The headers are removed from req itself, so they do not come back if a later redirect
      // returns to the first host.
      if (!sameSite(first, next)) {
        for (std::string_view h : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) dropHeader(req.Header, h);
      }
      *url = std::move(next);
    }
  }

  base::Result<Response> Do(const base::Context& ctx, Request req) override {
    struct collect final : Sink {
      explicit collect(std::size_t max) : max(max) {}
      base::Error Head(const Response& head) override {
        resp = head;
        return {};
      }
      base::Error Body(std::string_view bytes) override {
        // The stored body does not grow beyond max, so the subtraction cannot wrap round, as
        // adding the sizes might. With max 10 and 8 bytes stored, 2 more pass and 3 fail.
        if (bytes.size() > max - resp.Body.size()) return ErrBodyTooLarge;
        resp.Body.append(bytes);
        return {};
      }
      std::size_t max;
      Response resp;
    } c(req.MaxBody);
    if (base::Error err = Exchange(ctx, std::move(req), nullptr, c)) return base::Fail(err);
    return std::move(c.resp);
  }

  void CloseIdleConnections() override { t_->closeIdle(); }

 private:
  std::unique_ptr<transport> t_;
};

}  // namespace

base::Result<std::vector<IP>> systemLookup(const std::string& host) {
  // Asks for IPv4 and IPv6 together. Naming one socket type keeps getaddrinfo from listing an
  // address once for each type.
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

std::shared_ptr<Client> newClient(ClientOptions opts, netSeams seams) {
  return std::make_shared<client>(std::move(opts), std::move(seams));
}

// Empty seams mean the default limits, the system's own lookup, and connections to the addresses
// libcurl chose.
std::shared_ptr<Client> NewClient(ClientOptions opts) { return newClient(std::move(opts), {}); }

}  // namespace wendloft::plugins
