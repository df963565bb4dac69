/*
 * Performs HTTP exchanges with libcurl and streams each final response to a Sink, following
 * redirects itself so it can check every hop. Do takes one pooled handle and calls Perform once
 * per hop; curl then calls back into OnHeader, OnBody, OnPrereq and OnProgress, which share that
 * hop's Hop state. Those callbacks record why they stopped a transfer, and Perform turns the
 * record into the error it returns. The handle must go back through Release after the last hop,
 * once the context's wake callback has been stopped. FeedResponse drives the same header and body
 * callbacks from a byte string, without a connection.
 */
#include "engine/httpdl/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include "base/ascii.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <list>
#include <mutex>

#include "base/format.h"
#include "model/codes.h"
#include "model/error.h"

// Connections are pooled per handle rather than in a shared connection cache:
// libcurl does not support sharing one connection cache between threads that
// transfer at the same time. Each pooled handle is an easy handle with its own
// multi handle, whose cache keeps the one connection it used last; the pool
// holds at most kMaxIdleConns of them, kMaxIdleConnsPerHost per origin, each for
// at most kIdleConnTimeout. DNS answers and TLS sessions are shared by all.

namespace wendloft::httpdl {
namespace {

using Steady = std::chrono::steady_clock;

std::string Lower(std::string_view s) { return base::ToLowerASCII(s); }

bool EqualFold(std::string_view a, std::string_view b) { return base::EqualFoldASCII(a, b); }

// Trailing CR and LF go as well as blanks, but leading ones stay. The result is a view into s, so
// it must not outlive the text behind it.
std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative. After it
// they fail the upper bound, so non-ASCII names are refused.
bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool ValidHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenChar);
}

// A CR or LF would begin another line in the request, and a NUL would cut short the C string
// handed to curl. The explicit length 3 keeps the NUL in the search set.
bool ValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Fields the transport writes itself or that name the framing of a body.
bool Excluded(std::string_view name) {
  for (std::string_view x : {"host", "content-length", "transfer-encoding", "trailer"})
    if (EqualFold(name, x)) return true;
  return false;
}

// Names that count as secret whatever the options say; Impl::Secret adds the configured test to
// these.
bool AlwaysSecret(std::string_view name) {
  for (std::string_view x : {"authorization", "www-authenticate", "cookie", "cookie2"})
    if (EqualFold(name, x)) return true;
  return false;
}

// Other 3xx answers, such as 300 and 304, are not followed and reach the sink as ordinary
// responses.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// How far a redirect's body is read to keep its connection before it is dropped instead.
constexpr std::size_t kRedirectBodyLimit = 64 * 1024;

// Every Impl calls this, but the global setup runs once per process, and call_once makes
// concurrent first callers wait until it has finished.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The NetError travels as a payload, so callers can examine the cause without parsing the text.
// The URL is put into the message through Redacted.
base::Error HopError(const base::URL& url, std::string_view msg, NetError info) {
  auto payload = std::make_shared<NetError>(info);
  return base::WithPayload(base::Sprintf("Get %q: %s", url.Redacted(), msg), payload);
}

base::Error Permanent(const base::URL& url, std::string_view msg) {
  NetError info;
  info.permanent = true;
  return HopError(url, msg, info);
}

// Checked for the starting URL and again for each redirect target before anything is sent to it.
bool Fetchable(const base::URL& u) { return (u.Scheme == "http" || u.Scheme == "https") && !u.Host.empty(); }

// Where a connection goes: the proxy and the origin.
std::string PoolKey(const std::string& proxy, const base::URL& u) {
  std::string port = u.Port();
  if (port.empty()) port = u.Scheme == "https" ? "443" : "80";
  return proxy + "|" + u.Scheme + "://" + Lower(u.Hostname()) + ":" + port;
}

// One exchange's state while curl runs it.
struct Hop {
  Sink* sink = nullptr;
  const base::Context* ctx = nullptr;
  // The address rule of the chain: the test, whether this is its first hop, and
  // whether the first hop's connection went to a public address.
  const LocalAddressTest* local = nullptr;
  bool first = true;
  bool* from_public = nullptr;
  // Non-empty means OnPrereq aborted the transfer; Perform tests this before looking at curl's own
  // result.
  std::string blocked;  // the local address a redirect was refused
  Response resp;
  bool head_done = false;
  bool follow = true;
  bool redirect = false;
  std::string location;
  // Bytes of a redirect's body thrown away so far, compared with kRedirectBodyLimit.
  std::size_t discarded = 0;
  base::Error sink_err;
};

// Runs at the blank line that ends a final response's head. It settles the body length, then
// either marks a redirect or hands the head to the sink, so a followed redirect is never seen by
// the sink.
void FinishHead(Hop& h) {
  h.head_done = true;
  std::string te = Lower(h.resp.Get("Transfer-Encoding"));
  std::string cl(TrimOWS(h.resp.Get("Content-Length")));
  // -1 means the length is unknown. It stays so for a chunked body, whose Content-Length is
  // ignored, and for a value that is negative, overflows or has trailing text: "120" gives 120,
  // "120, 120" gives -1.
  h.resp.content_length = -1;
  if (te.find("chunked") == std::string::npos && !cl.empty()) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
    if (ec == std::errc() && p == cl.data() + cl.size() && v >= 0) h.resp.content_length = v;
  }
  if (h.follow && IsRedirect(h.resp.status)) {
    h.location = h.resp.Get("Location");
    // A redirect status without a Location has nowhere to go, so it falls through to the sink as a
    // normal response.
    if (!h.location.empty()) {
      h.redirect = true;
      return;
    }
  }
  h.sink_err = h.sink->Head(h.resp);
}

// curl passes one header line per call. Returning anything other than len makes curl fail the
// transfer, which is how a sink's refusal of the head takes effect.
size_t OnHeader(char* data, size_t size, size_t n, void* ud) {
  auto& h = *static_cast<Hop*>(ud);
  size_t len = size * n;
  if (h.head_done) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new head, so fields from an earlier interim response are discarded. For
  // "HTTP/1.1 404 Not Found" the status text becomes "404 Not Found" and the code 404; a line
  // without digits there leaves the code 0.
  if (line.starts_with("HTTP/")) {
    h.resp.headers.clear();
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : TrimOWS(line.substr(sp + 1));
    h.resp.status_text = std::string(rest);
    int code = 0;
    std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), code);
    h.resp.status = code;
    return len;
  }
  if (line.empty()) {
    // The blank line after a 1xx response ends only that interim head, and the real status line is
    // still to come.
    if (h.resp.status >= 200) {
      FinishHead(h);
      if (h.sink_err) return 0;  // ends the transfer before its body
    }
    return len;
  }
  // A line that starts with a blank continues the previous field: "X: a" followed by "  b" is
  // stored as "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !h.resp.headers.empty()) {
    h.resp.headers.back().second += " " + std::string(TrimOWS(line));
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  h.resp.headers.emplace_back(std::string(TrimOWS(line.substr(0, colon))),
                              std::string(TrimOWS(line.substr(colon + 1))));
  return len;
}

// Discards a redirect's body up to the limit and passes other bodies to the sink. A sink error is
// kept in sink_err because curl itself would report only a write failure.
size_t OnBody(char* data, size_t size, size_t n, void* ud) {
  auto& h = *static_cast<Hop*>(ud);
  size_t len = size * n;
  if (h.redirect) {
    h.discarded += len;
    return h.discarded > kRedirectBodyLimit ? CURL_WRITEFUNC_ERROR : len;
  }
  if (!h.head_done || h.sink_err) return CURL_WRITEFUNC_ERROR;
  h.sink_err = h.sink->Body(std::string_view(data, len));
  return h.sink_err ? CURL_WRITEFUNC_ERROR : len;
}

// After the connection is made (or taken from the pool), before the request goes out.
int OnPrereq(void* ud, char* primary_ip, char*, int primary_port, int) {
  auto& h = *static_cast<Hop*>(ud);
  if (!h.local || !*h.local || !h.from_public) return CURL_PREREQFUNC_OK;
  const bool local = (*h.local)(primary_ip, primary_port);
  // Only the first hop sets the flag and later hops only read it. A chain going public, public,
  // local is therefore refused at the third hop, while one that began at a local address may go on
  // to others.
  if (h.first) {
    *h.from_public = !local;
  } else if (*h.from_public && local) {
    h.blocked = primary_ip;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// A nonzero return makes curl abort, so a finished context also stops a transfer that is busy
// inside curl_multi_perform.
int OnProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& h = *static_cast<Hop*>(ud);
  return h.ctx->Done().IsSet() ? 1 : 0;
}

}  // namespace

// Replays a raw response through the same callbacks as a live transfer, the head line by line and
// the body in chunks of up to piece bytes. No transfer decoding happens here, so a chunked body
// would reach the sink with its chunk framing.
Fed FeedResponse(std::string_view raw, Sink& sink, bool follow, std::size_t piece) {
  Hop h;
  h.sink = &sink;
  h.follow = follow;
  Fed out;
  // Each line keeps its newline, and a last line without one is fed as it is. If the input ends
  // before the head does, the sink is never called.
  while (!raw.empty() && !h.head_done) {
    const std::size_t nl = raw.find('\n');
    std::string line(raw.substr(0, nl == std::string_view::npos ? raw.size() : nl + 1));
    raw.remove_prefix(line.size());
    if (OnHeader(line.data(), 1, line.size(), &h) != line.size()) {
      out.stopped = true;
      break;
    }
  }
  // A piece of 0 would never shorten raw and the loop below would not end.
  piece = std::max<std::size_t>(piece, 1);
  while (!out.stopped && !raw.empty() && h.head_done) {
    std::string part(raw.substr(0, piece));
    raw.remove_prefix(part.size());
    if (OnBody(part.data(), 1, part.size(), &h) != part.size()) out.stopped = true;
  }
  out.redirect = h.redirect;
  out.location = h.location;
  out.sink_err = h.sink_err;
  return out;
}

// The first match wins. An absent field and an empty one both give "", so use Has to tell them
// apart.
std::string Response::Get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return v;
  return "";
}

bool Response::Has(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return true;
  return false;
}

// Tells whether an IP literal lies in a loopback, private, link-local, carrier-shared or
// unspecified range. The port is ignored, and text that is not an IP address counts as not local.
bool LocalAddress(std::string_view ip, int) {
  const std::string text(ip);
  std::array<unsigned char, 16> b{};
  bool v4 = false;
  if (::inet_pton(AF_INET, text.c_str(), &b[12]) == 1) {
    v4 = true;
  } else if (::inet_pton(AF_INET6, text.c_str(), b.data()) == 1) {
    bool mapped = b[10] == 0xff && b[11] == 0xff;
    for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
    v4 = mapped;
  } else {
    return false;
  }
  if (v4) {
    const unsigned a = b[12], c = b[13];
    return a == 0 || a == 10 || a == 127 || (a == 100 && (c & 0xc0) == 64) || (a == 169 && c == 254) ||
           (a == 172 && (c & 0xf0) == 16) || (a == 192 && c == 168);
  }
  bool zero = true;
  for (int i = 0; i < 15; ++i) zero = zero && b[i] == 0;
  if (zero && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  // Matches fc00::/7, the unique local addresses, and fe80::/10, the link-local ones.
  return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

// Secrets survive a hop to the first host or a subdomain of it, but never a step from https to
// http, even on the same host. The host is compared with the start of the chain, not with the
// previous hop.
bool keepsSecrets(const base::URL& first, const base::URL& from, const base::URL& to) {
  if (from.Scheme == "https" && to.Scheme == "http") return false;
  std::string ihost = Lower(first.Hostname()), dhost = Lower(to.Hostname());
  if (ihost == dhost) return true;
  // The dot must stand right before the suffix: from example.com, a.example.com passes and
  // badexample.com does not.
  return dhost.size() > ihost.size() && dhost.ends_with(ihost) && dhost[dhost.size() - ihost.size() - 1] == '.';
}

// Holds what concurrent calls share: the options, the DNS and TLS session share, and the idle
// pool. A handle in use belongs to one Do call alone and is not in the list.
struct Transport::Impl {
  struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // The PoolKey of the last hop served, set by Release; a handle that was never released has it
    // empty.
    std::string key;
    Steady::time_point idle_since;

    Handle() {
      multi = curl_multi_init();
      easy = curl_easy_init();
      // The cache keeps only the connection this handle used last.
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    ~Handle() {
      if (easy) curl_easy_cleanup(easy);
      if (multi) curl_multi_cleanup(multi);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
  };

  TransportOptions opts;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, because curl locks the kinds separately and may hold more
  // than one.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  std::mutex mu;  // guards idle
  std::list<std::unique_ptr<Handle>> idle;  // oldest first

  // The lock callbacks are set before any data is shared, and curl gets this as their argument, so
  // an Impl must stay at one address.
  explicit Impl(TransportOptions o) : opts(std::move(o)) {
    GlobalInit();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    // The handles go first: curl will not free a share that easy handles still use, and cleaning
    // them up may still call the lock functions.
    idle.clear();
    curl_share_cleanup(share);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<Impl*>(ud)->locks[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* ud) {
    static_cast<Impl*>(ud)->locks[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  bool Secret(std::string_view name) const { return AlwaysSecret(name) || (opts.secret && opts.secret(name)); }

  // Takes the most recently used idle handle with this key, or makes a new one. Expired handles
  // are moved to a local list so that closing their connections happens after the lock is
  // released.
  std::unique_ptr<Handle> Acquire(const std::string& key) {
    std::list<std::unique_ptr<Handle>> expired;
    std::unique_ptr<Handle> h;
    {
      std::lock_guard lock(mu);
      auto now = Steady::now();
      for (auto it = idle.begin(); it != idle.end();) {
        auto next = std::next(it);
        if (now - (*it)->idle_since > kIdleConnTimeout) expired.splice(expired.end(), idle, it);
        it = next;
      }
      for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
        if ((*it)->key == key) {
          h = std::move(*it);
          // A reverse iterator's base() is the element after the one it names, hence the step
          // forward before the conversion. The erase invalidates it, so the loop must end here.
          idle.erase(std::next(it).base());
          break;
        }
      }
    }
    if (!h) h = std::make_unique<Handle>();
    return h;
  }

  // Puts the handle back as the newest entry, then drops the oldest ones beyond the per-origin
  // limit and after that beyond the total limit.
  void Release(std::unique_ptr<Handle> h, std::string key) {
    std::list<std::unique_ptr<Handle>> dropped;
    h->key = std::move(key);
    h->idle_since = Steady::now();
    std::lock_guard lock(mu);
    // This reference stays valid after the move below because the Handle object itself does not
    // move, only the pointer to it.
    const std::string& k = h->key;
    idle.push_back(std::move(h));
    int same = 0;
    for (const auto& e : idle) same += e->key == k;
    for (auto it = idle.begin(); same > kMaxIdleConnsPerHost && it != idle.end();) {
      auto next = std::next(it);
      if ((*it)->key == k) {
        dropped.splice(dropped.end(), idle, it);
        same--;
      }
      it = next;
    }
    while (idle.size() > static_cast<size_t>(kMaxIdleConns)) dropped.splice(dropped.end(), idle, idle.begin());
    // `dropped` is cleaned up after the lock is released (declared before it).
  }

  // Swaps the list out under the lock and closes the connections after it. Handles in use are
  // untouched and return to the pool when their call ends.
  void CloseIdle() {
    std::list<std::unique_ptr<Handle>> all;
    {
      std::lock_guard lock(mu);
      all.swap(idle);
    }
  }

  // Runs one exchange on the handle; fills hop and returns curl's result, or the
  // failure that stopped it on our side.
  base::Error Perform(const base::Context& ctx, Handle& handle, const base::URL& url, const Header& header,
                      const std::string& method, const std::string& body, const std::string& proxy,
                      bool proxy_set, std::size_t buffer, Hop& hop) {
    CURL* e = handle.easy;
    // Clears the options of the previous hop or call but keeps the live connection, so everything
    // needed is set again below.
    curl_easy_reset(e);
    hop.resp.url = url;
    std::string url_text = url.String();
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* list = nullptr;
    bool has_accept = false, has_type = false;
    for (const auto& [name, value] : header) {
      if (Excluded(name)) continue;
      if (!ValidHeaderName(name) || !ValidHeaderValue(value)) {
        curl_slist_free_all(list);
        return Permanent(url, base::Sprintf("invalid header field %q", name));
      }
      has_accept = has_accept || EqualFold(name, "accept");
      has_type = has_type || EqualFold(name, "content-type");
      // curl reads "Name;" as a field to send with an empty value, whereas "Name:" would remove
      // the field.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    if (!has_accept) list = curl_slist_append(list, "Accept:");  // no default Accept of curl's
    const bool get = method.empty() || method == "GET" || method == "HEAD";
    if (!get) {
      // Stops curl from sending Expect: 100-continue and waiting before it uploads the body.
      list = curl_slist_append(list, "Expect:");
      // Without this curl would label the body as form data.
      if (!has_type) list = curl_slist_append(list, "Content-Type:");
    }

    curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Do follows redirects instead, so that secrets, cookies and the address rule are dealt with
    // at each hop.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (get) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // curl does not copy the body, so it must stay unchanged until the transfer ends. The
      // explicit size lets it contain NUL bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The sink gets the body as it was encoded by the server, for example still gzipped, so its
    // size agrees with Content-Length.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Dot segments such as /../ are sent as written instead of being collapsed.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    // Keeps curl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(buffer, 1024, kReadBuffer)));
    // The connect phase holds the dial and, for https, the TLS handshake.
    auto connect = kDialTimeout + (url.Scheme == "https" ? kTLSHandshakeTimeout : std::chrono::seconds(0));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count() * 1000));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAliveInterval.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAliveInterval.count()));
    curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(kExpectContinueTimeout.count() * 1000));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleConnTimeout.count()));
    // Otherwise a proxy's 200 answer to CONNECT would reach OnHeader and be taken for the head of
    // the real response.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (proxy_set) curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" means none
    if (opts.tls) {
      if (!opts.tls->CAFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, opts.tls->CAFile.c_str());
      } else if (!opts.tls->CAPEM.empty()) {
        curl_blob blob{const_cast<char*>(opts.tls->CAPEM.data()), opts.tls->CAPEM.size(), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
      }
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &hop);

    auto started = Steady::now();
    CURLcode res = CURLE_OK;
    bool done = false, header_timeout = false;
    base::Error fail;
    if (CURLMcode mc = curl_multi_add_handle(handle.multi, e); mc != CURLM_OK) {
      fail = HopError(url, curl_multi_strerror(mc), {});
    } else {
      for (;;) {
        int running = 0;
        CURLMcode mc2 = curl_multi_perform(handle.multi, &running);
        if (mc2 != CURLM_OK) {
          fail = HopError(url, curl_multi_strerror(mc2), {});
          break;
        }
        int queued = 0;
        // Only one easy handle is attached, so a DONE message is always for this transfer. The
        // result is copied now because the message does not outlive the handle's removal.
        while (CURLMsg* m = curl_multi_info_read(handle.multi, &queued)) {
          if (m->msg == CURLMSG_DONE) {
            res = m->data.result;
            done = true;
          }
        }
        if (done || running == 0 || ctx.Done().IsSet()) break;
        // The header timeout runs from the moment the request is about to be sent, not from the
        // start, so a slow connect does not use it up. Until then curl reports 0 and the test is
        // skipped.
        if (!hop.head_done) {
          curl_off_t sent_us = 0;
          curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &sent_us);
          if (sent_us > 0 &&
              Steady::now() - (started + std::chrono::microseconds(sent_us)) > kResponseHeaderTimeout) {
            header_timeout = true;
            break;
          }
        }
        // Waits for socket activity, a wakeup from the context, or one second at most, which
        // bounds how late the header timeout is noticed.
        curl_multi_poll(handle.multi, nullptr, 0, 1000, nullptr);
      }
      // An easy handle must leave its multi handle before the next hop can reset and add it again.
      // The connection stays in the multi handle's cache.
      curl_multi_remove_handle(handle.multi, e);
    }
    long os_errno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
    curl_slist_free_all(list);
    // errbuf is on this stack frame while the easy handle lives on in the pool, so the pointer
    // must not remain set.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

    if (fail) return fail;
    // The order of these tests matters: a stop from our side also shows up as a generic abort or
    // write error in res, so the specific causes are tested first.
    if (!hop.blocked.empty()) {
      return model::Errorf(model::code::kHTTPRedirectBlocked, {{"Host", hop.blocked}},
                           base::Errorf("Get %q: a redirect from a public address to %s", url.Redacted(), hop.blocked));
    }
    if (hop.sink_err) return hop.sink_err;
    if (ctx.Done().IsSet()) return ctx.Cause();
    if (header_timeout) return HopError(url, "timeout awaiting response headers", {});
    if (hop.redirect) return {};  // followed by the caller, even when its body was cut short
    if (!done) return HopError(url, "the transfer did not finish", {});
    if (res != CURLE_OK) {
      NetError info;
      info.curl_code = static_cast<int>(res);
      info.os_errno = static_cast<int>(os_errno);
      info.eof = res == CURLE_PARTIAL_FILE || res == CURLE_GOT_NOTHING;
      // A reset counts as refused at any stage of the transfer, ECONNREFUSED only when the connect
      // itself failed.
      info.refused = (res == CURLE_COULDNT_CONNECT && os_errno == ECONNREFUSED) || os_errno == ECONNRESET;
      std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(res));
      return HopError(url, msg, info);
    }
    if (!hop.head_done) {
      NetError info;
      info.eof = true;
      return HopError(url, "no response", info);
    }
    return {};
  }

  // Runs the whole chain on one handle, updating URL, header, method and body between hops. Each
  // exit from the loop sets result and then passes through the common release below.
  base::Error Do(const base::Context& ctx, const Wire& w, Sink& sink) {
    if (ctx.Done().IsSet()) return ctx.Cause();
    base::URL cur = w.url;
    if (!Fetchable(cur)) return Permanent(cur, base::Sprintf("unsupported protocol scheme %q", cur.Scheme));
    Header header = w.header;
    // Secret fields go only where requests of the origin's own would.
    const base::URL first = w.origin.value_or(w.url);
    // Matters when the origin differs from the URL: secrets meant for the origin are dropped
    // before the first request.
    if (!keepsSecrets(first, first, cur)) std::erase_if(header, [this](const auto& kv) { return Secret(kv.first); });
    std::string method = w.method, body = w.body;
    bool from_public = false;
    std::unique_ptr<Handle> handle;
    std::string key;
    // Wakes the handle's wait when the context ends.
    CURLM* waking = nullptr;
    base::AfterFuncStop stop_wake;
    base::Error result;

    for (int redirects = 0;; redirects++) {
      std::string proxy;
      bool proxy_set = false;
      if (w.proxy) {
        auto p = w.proxy(cur);
        if (!p) {
          result = p.error();
          break;
        }
        proxy_set = true;
        if (*p) proxy = (*p)->String();
      }
      // "env" stands for the case where no proxy function is given and curl picks the proxy from
      // its environment.
      std::string hop_key = PoolKey(proxy_set ? proxy : "env", cur);
      if (!handle) {
        handle = Acquire(hop_key);
        waking = handle->multi;
        // curl_multi_wakeup is one of the few multi calls allowed from another thread while the
        // handle is waiting.
        stop_wake = base::AfterFunc(ctx, [waking] { curl_multi_wakeup(waking); });
      }
      // The handle now caches the connection to this hop, so it must be pooled under the last key
      // and not the one it was acquired with.
      key = hop_key;

      Hop hop;
      hop.sink = &sink;
      hop.ctx = &ctx;
      hop.follow = w.follow;
      hop.local = &opts.local;
      hop.first = redirects == 0;
      hop.from_public = &from_public;
      if (w.cookies) {
        // Each hop gets the cookies its own URL matches.
        std::erase_if(header, [](const auto& kv) { return EqualFold(kv.first, "cookie"); });
        if (std::string c = w.cookies(cur); !c.empty()) header["Cookie"] = std::move(c);
      }
      result = Perform(ctx, *handle, cur, header, method, body, proxy, proxy_set, w.buffer, hop);
      if (result || !hop.redirect) break;

      auto next = cur.Parse(hop.location);
      if (!next) {
        result = Permanent(cur, base::Sprintf("failed to parse Location header %q: %s", hop.location,
                                              next.error().Text()));
        break;
      }
      // The caller can veto a target before the limit and scheme checks, so it also sees a
      // redirect that those then refuse.
      if (w.redirect) {
        if (base::Error err = w.redirect(*next)) {
          result = err;
          break;
        }
      }
      // With a limit of 3, up to four requests are sent, and a redirect in answer to the fourth
      // ends the chain.
      if (redirects >= opts.max_redirects) {
        result = Permanent(cur, base::Sprintf("stopped after %d redirects", opts.max_redirects));
        break;
      }
      if (!Fetchable(*next)) {
        result = Permanent(*next, base::Sprintf("redirect refused: unsupported protocol scheme %q", next->Scheme));
        break;
      }
      if (!keepsSecrets(first, cur, *next)) {
        // Once dropped, they stay dropped for the rest of the chain.
        std::erase_if(header, [this](const auto& kv) { return Secret(kv.first); });
      }
      // After 301, 302 or 303 a request with a body is repeated as a plain GET, while 307 and 308
      // repeat the method and body. HEAD stays HEAD.
      if (hop.resp.status <= 303 && method != "GET" && method != "HEAD" && !method.empty()) {
        method = "GET";
        body.clear();
        std::erase_if(header, [](const auto& kv) { return EqualFold(kv.first, "content-type"); });
      }
      cur = std::move(*next);
    }

    if (handle) {
      // The wake callback holds the raw multi pointer, so it has to be finished before Release,
      // after which another call may take the handle or the pool may destroy it.
      stop_wake.StopAndWait();
      Release(std::move(handle), key);
    }
    // A sink returns ErrStopBody when it has read enough, so that ending counts as success.
    if (result && base::Is(result, ErrStopBody)) return {};
    return result;
  }
};

Transport::Transport(TransportOptions opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}
Transport::~Transport() = default;

base::Error Transport::Do(const base::Context& ctx, const Wire& w, Sink& sink) { return impl_->Do(ctx, w, sink); }

void Transport::CloseIdle() { impl_->CloseIdle(); }

}  // namespace wendloft::httpdl
