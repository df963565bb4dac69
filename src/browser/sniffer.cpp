// The per-view sniffer: its random names, the page script, polling and the hand-out of
// fresh resources.
#include "browser/sniffer.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/format.h"
#include "browser/sniffer_internal.h"
#include "embed/browser_script.h"

namespace wendloft::browser {

namespace {

constexpr size_t kKeyBytes = 12;
constexpr size_t kSecretBytes = 16;

base::Error systemRandom(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return {};
  char buf[256] = "the random source failed";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return base::New(buf);
}

std::string hexOf(const unsigned char* b, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; i++) {
    out.push_back(kDigits[b[i] >> 4]);
    out.push_back(kDigits[b[i] & 0x0f]);
  }
  return out;
}

[[noreturn]] void noRandomness(const base::Error& cause) {
  std::fprintf(stderr, "browser: no randomness: %s\n", cause.Text().c_str());
  std::fflush(stderr);
  std::abort();
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::unique_ptr<Sniffer> newSnifferFrom(RandomSource random) {
  unsigned char key[kKeyBytes];
  unsigned char secret[kSecretBytes];
  if (base::Error err = random(key, sizeof key)) noRandomness(err);
  if (base::Error err = random(secret, sizeof secret)) noRandomness(err);
  return std::unique_ptr<Sniffer>(new Sniffer("__wd" + hexOf(key, sizeof key), hexOf(secret, sizeof secret)));
}

std::unique_ptr<Sniffer> NewSniffer() { return newSnifferFrom(systemRandom); }

std::string randomHex(std::size_t n) {
  std::string bytes(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  if (base::Error err = systemRandom(p, n)) noRandomness(err);
  return hexOf(p, n);
}

std::string_view scriptTemplate() { return embed::browser_script().front().data; }

std::string fillScript(std::string_view key, std::string_view secret) {
  std::string s(scriptTemplate());
  replaceAll(s, kKeyPlaceholder, key);
  replaceAll(s, kSecretPlaceholder, secret);
  return s;
}

std::string jsString(std::string_view s) {
  std::string json = base::Json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); i++) {
    char c = json[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Sniffer::Script() const { return fillScript(key_, secret_); }

std::string Sniffer::readExpr() const {
  return "(function(){var f=window[" + jsString(key_) + "];return typeof f===\"function\"?f():null})()";
}

base::Result<Snapshot> Sniffer::Poll(const base::Context& ctx, Evaler& page) const {
  auto v = page.EvalContext(ctx, readExpr());
  if (!v) return base::Fail(v.error());
  if (!v->is_string()) return base::Fail(ErrNoSniffer);
  return ParseSnapshot(v->get_ref<const std::string&>());
}

std::vector<Resource> Sniffer::Fresh(const Snapshot& snap) {
  std::vector<Resource> out;
  std::lock_guard lock(mu_);
  for (const Resource& r : snap.Resources) {
    if (sent_.insert(r.URL).second) out.push_back(r);
  }
  return out;
}

void Sniffer::Reset() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

void Sniffer::Watch(const base::Context& ctx, Evaler& page, std::chrono::nanoseconds period, const WatchFunc& fn,
                    base::Clock& clock) {
  if (period <= std::chrono::nanoseconds::zero()) period = std::chrono::milliseconds(1);
  std::string last_page;
  auto next = clock.Steady() + period;
  for (;;) {
    // A ticker: a tick missed while a poll ran is taken at once, later ones are dropped.
    auto wait = next - clock.Steady();
    if (wait > std::chrono::nanoseconds::zero()) {
      if (clock.Sleep(ctx, wait)) return;
    } else if (ctx.Err()) {
      return;
    }
    auto now = clock.Steady();
    next += period;
    if (next <= now) next = now + period;

    auto [poll_ctx, cancel] = base::WithTimeout(ctx, clock, kWatchPollLimit);
    auto snap = Poll(poll_ctx, page);
    cancel();
    if (!snap) continue;
    if (snap->PageURL != last_page) {
      Reset();
      last_page = snap->PageURL;
    }
    std::vector<Resource> fresh = Fresh(*snap);
    if (!fresh.empty()) fn(fresh, *snap);
  }
}

}  // namespace wendloft::browser
