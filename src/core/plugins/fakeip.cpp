// The fake-address check and the lookup over DNS over HTTPS.
#include "core/plugins/fakeip.h"

#include <curl/curl.h>
#include <idn2.h>
#include <ldns/ldns.h>

#include <array>
#include <memory>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "core/plugins/net_internal.h"

namespace wendloft::plugins {

namespace {

// Lower case only: a name must have been through asciiHost's conversion first, or its capitals are
// refused.
bool ldh(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The STD3 rules over the ASCII form (libidn2 lets some names through that they refuse).
bool validASCIIHost(std::string_view host) {
  // Walks the name label by label. "a..b" and "a." both leave an empty label and are refused; the
  // single trailing dot that is allowed has been taken off by asciiHost.
  if (host.empty()) return false;
  for (;;) {
    const auto dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!ldh(c)) return false;
    }
    // Hyphens in the third and fourth place are kept for encoded labels: "ab--cd" is refused,
    // "xn--" labels pass.
    if (label.size() >= 4 && label.substr(2, 2) == "--" && !label.starts_with("xn--")) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

// Gives the name from the ldns table, or "rcode" and the number for a code the table does not
// have.
std::string rcodeName(int rcode) {
  if (const ldns_lookup_table* t = ldns_lookup_by_id(ldns_rcodes, rcode); t && t->name) return t->name;
  return base::Sprintf("rcode %d", rcode);
}

// One query in flight.
struct query {
  std::uint16_t type = 0;
  // libcurl does not copy the POST data, so this must stay unchanged until the transfer is over.
  std::string msg;
  std::string body;
  std::string status;  // the status line after the version
  char errbuf[CURL_ERROR_SIZE] = {};
  // Declared last so that it is destroyed first: the handle holds pointers to the buffers above.
  // For the same reason a query must not move once its handle is set up.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
};

size_t dohBody(char* p, size_t size, size_t n, void* ud) {
  auto& q = *static_cast<query*>(ud);
  const size_t len = size * n;
  // Takes only what still fits. The body never grows past the limit, so the subtraction cannot
  // wrap.
  q.body.append(p, std::min(len, kDNSBodyLimit - q.body.size()));
  return q.body.size() >= kDNSBodyLimit ? 0 : len;  // 0 stops the transfer at the limit
}

size_t dohHeader(char* p, size_t size, size_t n, void* ud) {
  auto& q = *static_cast<query*>(ud);
  const std::string_view line(p, size * n);
  // libcurl calls this once per header line. "HTTP/1.1 404 Not Found" leaves "404 Not Found", and
  // a later status line replaces an earlier one. The full length is returned in each case, as
  // anything less would abort the transfer.
  if (line.starts_with("HTTP/")) {
    const auto sp = line.find(' ');
    q.status = sp == std::string_view::npos ? std::string() : std::string(base::TrimSpace(line.substr(sp + 1)));
  }
  return size * n;
}

using slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The addresses of a finished query, or why it failed.
base::Result<std::vector<IP>> finish(query& q, CURLcode res, const std::string& resolver) {
  // A body that reached the limit ends as a write error because dohBody stopped it. That is not a
  // failure here: what was read goes on to the parser, which decides.
  const bool full = res == CURLE_WRITE_ERROR && q.body.size() >= kDNSBodyLimit;
  if (res != CURLE_OK && !full) {
    return base::Fail(base::New(q.errbuf[0] ? std::string(q.errbuf) : std::string(curl_easy_strerror(res))));
  }
  long code = 0;
  curl_easy_getinfo(q.easy.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) return base::Fail(base::Errorf("doh %s: %s", resolver, q.status));
  auto ans = readDNSAnswer(q.body);
  if (!ans) return base::Fail(ans.error());
  // The name does not exist, which is an answer: no addresses, and no error. Other codes are
  // failures, so newDoH goes on to the next resolver.
  if (ans->rcode == LDNS_RCODE_NXDOMAIN) return std::vector<IP>{};
  if (ans->rcode != LDNS_RCODE_NOERROR) return base::Fail(base::Errorf("doh %s: %s", resolver, rcodeName(ans->rcode)));
  return std::move(ans->addrs);
}

}  // namespace

// Packs a recursive query for one record type into wire format, ready to be sent as the body of a
// POST.
base::Result<std::string> dnsQuery(std::string_view host, std::uint16_t qtype) {
  // The final dot makes the name absolute. It counts towards the length limit.
  const std::string name = std::string(host) + ".";
  if (name.size() > kMaxDNSName) return base::Fail(base::Errorf("plugins: the name %q is too long", host));
  ldns_rdf* dname = ldns_dname_new_frm_str(name.c_str());
  if (!dname) return base::Fail(base::Errorf("plugins: %q is not a DNS name", host));
  // The packet takes over dname, so freeing the packet frees the name as well.
  std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)> pkt(
      ldns_pkt_query_new(dname, static_cast<ldns_rr_type>(qtype), LDNS_RR_CLASS_IN, LDNS_RD), ldns_pkt_free);
  if (!pkt) return base::Fail(base::New("plugins: no DNS message"));
  // The HTTP exchange already pairs an answer with its query, so the ID can be 0, as is usual for
  // DNS over HTTPS.
  ldns_pkt_set_id(pkt.get(), 0);
  uint8_t* wire = nullptr;
  size_t size = 0;
  if (ldns_status st = ldns_pkt2wire(&wire, pkt.get(), &size); st != LDNS_STATUS_OK) {
    // ldns allocates the buffer with malloc. Freeing it is harmless when it is still null.
    free(wire);
    return base::Fail(base::Errorf("plugins: packing a DNS message: %s", ldns_get_errorstr_by_id(st)));
  }
  std::string out(reinterpret_cast<const char*>(wire), size);
  free(wire);
  return out;
}

base::Result<dnsAnswer> readDNSAnswer(std::string_view msg) {
  ldns_pkt* raw = nullptr;
  ldns_status st = ldns_wire2pkt(&raw, reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
  // Takes ownership before the status is checked, so the packet is freed on each way out.
  std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)> pkt(raw, ldns_pkt_free);
  if (st != LDNS_STATUS_OK || !pkt) {
    return base::Fail(base::Errorf("plugins: reading a DNS answer: %s", ldns_get_errorstr_by_id(st)));
  }
  dnsAnswer out;
  out.rcode = ldns_pkt_get_rcode(pkt.get());
  // Not an error at this level: the caller gets the code with no addresses and decides what it
  // means.
  if (out.rcode != LDNS_RCODE_NOERROR) return out;
  const ldns_rr_list* answers = ldns_pkt_answer(pkt.get());
  for (size_t i = 0; answers && i < ldns_rr_list_rr_count(answers); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(answers, i);
    const ldns_rr_type t = ldns_rr_get_type(rr);
    // Answers often hold other records too, such as the CNAMEs that lead to the address. They are
    // skipped.
    if (t != LDNS_RR_TYPE_A && t != LDNS_RR_TYPE_AAAA) continue;
    const ldns_rdf* rd = ldns_rr_rdf(rr, 0);
    const size_t want = t == LDNS_RR_TYPE_A ? 4 : 16;
    // The length is checked before the copies below, which read exactly 4 or 16 bytes.
    if (!rd || ldns_rdf_size(rd) != want) return base::Fail(base::New("plugins: reading a DNS answer: bad address"));
    IP ip;
    const uint8_t* d = ldns_rdf_data(rd);
    if (want == 4) {
      ip.v4 = true;
      ip.b[10] = ip.b[11] = 0xff;
      std::copy(d, d + 4, ip.b.begin() + 12);
    } else {
      std::copy(d, d + 16, ip.b.begin());
      // An IPv4-mapped answer is held as the IPv4 address.
      ip = parseIP(ipText(ip)).value_or(ip);
    }
    out.addrs.push_back(ip);
  }
  return out;
}

// Keeps the refusal's text and wraps it as the cause, adding a marker that isFakeRefusal finds by
// type. The text is copied first because the refusal is moved away afterwards.
base::Error fakeRefused(base::Error refusal) {
  std::string text = refusal.Text();
  return base::WithPayload(std::move(text), std::make_shared<fakeRefusal>(), std::move(refusal));
}

bool isFakeRefusal(const base::Error& err) { return base::As<fakeRefusal>(err) != nullptr; }

// Turns a host name into the ASCII form used for the lookup and as the cache key, so different
// spellings of a name share one verdict. Gives nothing for an empty name or one that breaks the
// rules.
std::optional<std::string> asciiHost(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  // libidn2 reads up to a zero byte, which a string_view need not have at its end.
  const std::string in(host);
  char* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()), reinterpret_cast<uint8_t**>(&out),
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || !out) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string ascii(out);
  idn2_free(out);
  if (!validASCIIHost(ascii)) return std::nullopt;
  return ascii;
}

fakeCheck::fakeCheck(realLookup lookup, std::function<bool(const IP&)> ok, base::Clock& clock)
    : lookup_(std::move(lookup)), ok_(std::move(ok)), clock_(clock) {}

// Looks in the cache, asks the resolvers if need be, then refuses the host if even one of its
// addresses is fake or not allowed. An empty error lets the connection go ahead. The lock is not
// held during the lookup, so a slow name does not hold up others; two callers may then ask for the
// same name, and the later verdict stays.
base::Error fakeCheck::check(const base::Context& ctx, std::string_view host) {
  const auto name = asciiHost(host);
  if (!name) return refusedText(host);
  {
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(*name); it != cache_.end()) {
      // A verdict whose end time is exactly now counts as expired.
      if (clock_.Now() < it->second.until) return it->second.err;
      cache_.erase(it);  // expired: asked again below
    }
  }
  auto addrs = lookup_(ctx, *name);
  // Nothing is stored in this case, so the next check asks the resolvers again.
  if (!addrs) return {};  // the resolvers cannot tell: the connection goes ahead
  base::Error err;
  for (const IP& ip : *addrs) {
    if (isFake(ip) || !ok_(ip)) {
      err = refused(ip);
      break;
    }
  }
  std::lock_guard lock(mu_);
  // Passes are kept as well as refusals, also for a name without addresses. The lifetime starts
  // after the lookup, not before it.
  cache_[*name] = verdict{err, clock_.Now() + kVerdictLifetime};
  return err;
}

// Asks one resolver for the A and AAAA records side by side on one multi handle. Both queries have
// to succeed: if either fails, so does the lookup, and addresses already found are dropped.
base::Result<std::vector<IP>> dohLookup(const base::Context& parent, const dohOptions& opts,
                                        const std::string& resolver, std::string_view host) {
  curlInit();
  // The time limit is for this one resolver, since newDoH calls here anew for each. The parent
  // context can still end it sooner.
  auto [ctx, cancel] = base::WithTimeout(parent, opts.timeout);
  struct cancelOnReturn {
    base::CancelFunc f;
    ~cancelOnReturn() { f(); }
  } done{cancel};
  if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());

  // If it stays empty, libcurl is told to use no proxy, and ignores proxy variables in the
  // environment as well.
  std::string proxy;
  if (opts.proxy) {
    auto target = base::ParseURL(resolver);
    if (!target) return base::Fail(target.error());
    auto p = opts.proxy(*target);
    if (!p) return base::Fail(p.error());
    if (*p) proxy = (*p)->String();
  }

  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return base::Fail(base::New("plugins: no transfer handle"));
  slist header(nullptr, curl_slist_free_all);
  // "Expect:" without a value stops libcurl from sending that header.
  for (const char* line : {"Content-Type: application/dns-message", "Accept: application/dns-message", "Expect:"}) {
    // Appending returns the head of the same list, so the old pointer is released, not freed,
    // before the new one is stored. On failure the list stays as it was.
    if (curl_slist* grown = curl_slist_append(header.get(), line)) {
      (void)header.release();
      header.reset(grown);
    }
  }
  const long timeoutMS = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(opts.timeout).count());

  std::array<query, 2> qs;
  qs[0].type = kTypeA;
  qs[1].type = kTypeAAAA;
  for (query& q : qs) {
    auto msg = dnsQuery(host, q.type);
    if (!msg) return base::Fail(msg.error());
    q.msg = std::move(*msg);
    q.easy.reset(curl_easy_init());
    CURL* e = q.easy.get();
    if (!e) return base::Fail(base::New("plugins: no transfer handle"));
    curl_easy_setopt(e, CURLOPT_URL, resolver.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is not followed, so it ends in finish as a status other than 200.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMS);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMS);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header.get());
    // The message is binary and starts with the two zero bytes of its ID, so libcurl must be given
    // the length and cannot measure it as text.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(q.msg.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, q.msg.data());
    if (!opts.caPEM.empty()) {
      // The blob struct is local to this block, and libcurl makes its own copy of the
      // certificates.
      curl_blob blob{const_cast<char*>(opts.caPEM.data()), opts.caPEM.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, q.errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &dohBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &q);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &dohHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &q);
    // Lets the loop below get from a finished handle back to its query.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &q);
  }

  CURLM* m = multi.get();
  int added = 0;
  // Takes the easy handles off the multi handle before either is cleaned up. It holds a reference
  // to the count, so it removes just those that were added, even when adding the second one fails.
  struct detach {
    CURLM* m;
    std::array<query, 2>& qs;
    int& added;
    ~detach() {
      for (int i = 0; i < added; ++i) curl_multi_remove_handle(m, qs[i].easy.get());
    }
  } detachAll{m, qs, added};
  for (query& q : qs) {
    if (curl_multi_add_handle(m, q.easy.get()) != CURLM_OK) return base::Fail(base::New("plugins: no transfer handle"));
    added++;
  }
  // A cancel wakes the poll at once instead of leaving it to run out its second. curl_multi_wakeup
  // may be called from another thread.
  base::AfterFuncStop wake = base::AfterFunc(ctx, [m] { curl_multi_wakeup(m); });
  struct stopWake {
    base::AfterFuncStop& w;
    ~stopWake() { w.StopAndWait(); }  // the wake-up uses the multi handle
  } stop{wake};

  std::vector<IP> out;
  int finished = 0;
  while (finished < 2) {
    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) return base::Fail(base::New("plugins: the transfer failed"));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      query* q = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &q);
      auto addrs = finish(*q, msg->data.result, resolver);
      if (!addrs) return base::Fail(addrs.error());
      // Addresses come in the order the queries finish, so IPv6 ones may stand first.
      out.insert(out.end(), addrs->begin(), addrs->end());
      finished++;
    }
    // Waits for network activity, a wake-up or one second, whichever comes first, then the context
    // is checked again.
    if (finished < 2) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  return out;
}

// Tries the resolvers in their given order and takes the first answer, even an empty one. The
// returned function owns its options. If none answers, the error joins what each of those tried
// reported.
realLookup newDoH(dohOptions opts) {
  return [opts = std::move(opts)](const base::Context& ctx, std::string_view host) -> base::Result<std::vector<IP>> {
    std::vector<base::Error> errs;
    for (const std::string& r : opts.resolvers) {
      auto addrs = dohLookup(ctx, opts, r, host);
      if (addrs) return addrs;
      errs.push_back(addrs.error());
      // With the caller's context over, the remaining resolvers would fail the same way.
      if (ctx.Done().IsSet()) break;
    }
    if (errs.empty()) return base::Fail(base::New("plugins: no resolver to ask"));
    return base::Fail(base::Join(std::move(errs)));
  };
}

}  // namespace wendloft::plugins
