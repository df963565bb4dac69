/*
 * Builds the tables of functions that a plugin's script may call, with the hashing, base64, UUID
 * and error helpers behind them. An entry that takes text reads it through text() before doing
 * other work, then gives back JSON, or an error that the script sees as a throw. What belongs to
 * the plugin, such as storage, log gate and renderer, comes from the shared hostEnv; what belongs
 * to one call comes from stateOf(ctx). An error recorded on that call state can end the call even
 * when the script catches the throw.
 */
#include "ext/script/host.h"

#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/utf8.h"
#include "ext/resource/resource.h"
#include "ext/script/convert.h"
#include "ext/script/xml/xml.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

using Args = std::vector<sandbox::HostArg>;
using sandbox::HostFunc;

// Argument i as text: "argument %d is missing" / "argument %d must be a string".
base::Result<std::string> text(const Args& args, std::size_t i) {
  // Indexes count from zero and go into the message unchanged: hash('md5') has no args[1], so the
  // script reads "argument 1 is missing".
  if (i >= args.size()) {
    return base::Fail(base::Errorf("argument %d is missing", i));
  }
  if (!args[i].Value.is_string()) return base::Fail(base::Errorf("argument %d must be a string", i));
  return args[i].Value.get<std::string>();
}

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; i++) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// A number as a fail parameter: its integer part, held to the 64-bit range.
std::int64_t integerOf(const base::Json& v) {
  // An unsigned value may exceed the signed range, so it is compared before the conversion and
  // held at the maximum.
  if (v.is_number_integer()) return v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
                                        ? std::numeric_limits<std::int64_t>::max()
                                        : v.get<std::int64_t>();
  // Cut toward zero, not rounded: 404.7 gives 404 and -3.9 gives -3.
  double d = std::trunc(v.get<double>());
  // NaN compares false with both bounds below, so it has to leave before the cast, which is
  // undefined for it.
  if (std::isnan(d)) return 0;
  // The constant is 2^63 as a double, one above the largest int64, hence >= and not >. Infinity
  // also stops here.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

struct allowedCode {
  std::string_view code;
  std::string_view param;  // empty: none kept
};
// The count has to match the rows: a larger one would add blank entries, and failError would then
// accept an empty code.
constexpr std::array<allowedCode, 10> kAllowed = {{
    {"stream.live", ""},
    {"stream.drm", ""},
    {"net.failed", ""},
    {"http.not_found", ""},
    {"http.link_expired", ""},
    {"media.failed", "Detail"},
    {"tool.unavailable", "Tool"},
    {"task.bad_option", "Detail"},
    {"http.status", "Status"},
    {"ext.failed", "Detail"},
}};

// Passes a failure inside the XML parser on to the call's state. It holds a reference, so it must
// not outlive that state; xmlParse keeps it in its own stack frame.
class callFailure final : public xml::CallFailure {
 public:
  explicit callFailure(CallState& st) : st_(st) {}
  void fail(const base::Error& err) override { (void)st_.fail(err); }

 private:
  CallState& st_;
};

}  // namespace

// The window opens with the first line and lasts one second; the first line after that opens the
// next. The lock keeps window start and count in step when calls log at once.
bool logGate::pass() {
  auto now = clock_ ? clock_->Now() : std::chrono::system_clock::now();
  std::lock_guard lock(mu_);
  if (!started_ || now - window_ >= std::chrono::seconds(1)) {
    started_ = true;
    window_ = now;
    n_ = 0;
  }
  return ++n_ <= kLogsPerSecond;
}

// The length is checked before the name, so an overlong text with an unknown hash reports the
// length. Names match exactly: "SHA256" is unknown.
base::Result<std::string> hashHex(std::string_view algo, std::string_view text) {
  if (text.size() > kMaxHashText) return base::Fail(base::New("the text is too long to hash"));
  const EVP_MD* md = algo == "md5" ? EVP_md5() : algo == "sha1" ? EVP_sha1() : algo == "sha256" ? EVP_sha256() : nullptr;
  if (!md) return base::Fail(base::Errorf("unknown hash %q", algo));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), out, &n, md, nullptr) != 1) return base::Fail(base::New("hash: the digest failed"));
  return hex(out, n);
}

base::Result<std::string> hmacHex(std::string_view key, std::string_view text) {
  if (text.size() > kMaxHashText) return base::Fail(base::New("the text is too long to hash"));
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) return base::Fail(base::New("hmac: no HMAC"));
  EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t n = 0;
  // A null key tells EVP_MAC_init to keep a key set earlier, and an empty view may hold a null
  // pointer. A real address with length 0 stands for the empty key.
  static const unsigned char kEmpty = 0;
  const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  // The chain stops at the first failure, a null context included, and both frees below run either
  // way.
  bool ok = c && EVP_MAC_init(c, k, key.size(), params) == 1 &&
            EVP_MAC_update(c, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1 &&
            EVP_MAC_final(c, out, &n, sizeof out) == 1;
  EVP_MAC_CTX_free(c);
  EVP_MAC_free(mac);
  if (!ok) return base::Fail(base::New("hmac: the digest failed"));
  return hex(out, n);
}

std::string base64Encode(std::string_view text) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // The unsigned cast keeps a byte above 0x7f from spreading its sign over the group. For 'a', n
    // is 0x610000: the first two symbols are 24 and 16, 'Y' and 'Q', and the missing bytes give
    // "==".
    std::uint32_t n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += kAlpha[(n >> 18) & 63];
    out += kAlpha[(n >> 12) & 63];
    out += i + 1 < text.size() ? kAlpha[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kAlpha[n & 63] : '=';
  }
  return out;
}

// Takes the standard or the URL alphabet, with or without padding; line breaks inside are skipped,
// and other characters outside the alphabet fail.
base::Result<std::string> base64Decode(std::string_view in) {
  std::string_view s = base::TrimSpace(in);
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  // One '-' or '_' sets the URL alphabet for the whole text, so a mixture such as "Pz4_/" fails at
  // the '/'.
  const bool url = s.find_first_of("-_") != std::string_view::npos;
  auto value = [url](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
  };
  const base::Error notBase64 = base::New("base64Decode: not base64");
  std::string out;
  out.reserve(s.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0, count = 0;
  for (char c : s) {
    if (c == '\r' || c == '\n') continue;
    int v = value(c);
    if (v < 0) return base::Fail(notBase64);
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    ++count;
    // For "aGk" the values are 26, 6 and 36. After 'G' 12 bits are held: 8 go out as 'h' and 4
    // stay. 'k' makes 10, giving 'i' with 2 left. Bits already used stay in acc, and the mask
    // hides them.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A last group of one symbol holds 6 bits, too few for a byte. Padding and line breaks are not
  // in count.
  if (count % 4 == 1) return base::Fail(notBase64);
  // The bytes become a JSON string, which must be UTF-8: "//4=" decodes to ff fe and is refused.
  if (!base::ValidUTF8(out)) return base::Fail(base::New("base64Decode: the bytes are not UTF-8 text"));
  return out;
}

base::Result<std::string> newUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return base::Fail(base::New("uuid: the system's random source failed"));
  // Sets the version digit to 4 and, on the next line, the top two bits to 10: ff becomes 4f in
  // byte 6 and bf in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string h = hex(b, sizeof b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Finds the code by exact match and gives its error with true; a code off the list yields a
// failure that quotes a short excerpt of it, with false. One named parameter is kept, and if it is
// absent or neither text nor number the error goes out without it.
std::pair<base::Error, bool> failError(std::string_view code, const base::Json& params) {
  for (const auto& a : kAllowed) {
    if (a.code != code) continue;
    model::ErrorParams out;
    if (!a.param.empty() && params.is_object()) {
      auto it = params.find(std::string(a.param));
      if (it != params.end()) {
        if (it->is_string()) {
          out[std::string(a.param)] = base::ToValidUTF8(resource::Excerpt(it->get<std::string>(), kMaxDetail), "");
        } else if (it->is_number()) {
          out[std::string(a.param)] = integerOf(*it);
        }
      }
    }
    return {model::Errorf(code, std::move(out)), true};
  }
  std::string shown = resource::Excerpt(code, 40);
  return {failed("ctx.fail: %q is not an error a plugin may end with", shown), false};
}

// The functions that use env capture the shared pointer by value, so env lives as long as the
// tables do.
sandbox::Host hostTables(std::shared_ptr<hostEnv> env) {
  sandbox::Host h;
  auto fn = [](auto f) -> HostFunc { return f; };

  h.Sync["log"] = fn([env](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    auto level = text(args, 0);
    if (!level) return base::Fail(level.error());
    auto msg = text(args, 1);
    if (!msg) return base::Fail(msg.error());
    logx::Level l;
    if (*level == "debug") l = logx::Level::Debug;
    else if (*level == "info") l = logx::Level::Info;
    else if (*level == "warn") l = logx::Level::Warn;
    else if (*level == "error") l = logx::Level::Error;
    else return base::Fail(base::Errorf("unknown log level %q", *level));
    // The call's own cap is asked first, so a line it drops uses up none of the plugin's window.
    // Dropped lines return null like written ones: too much logging does not throw.
    if (CallState* st = stateOf(ctx); st && !st->countLog()) return base::Json();
    if (!env->gate.pass()) return base::Json();
    // The cut is by bytes and may split a character, whose remains ToValidUTF8 removes: 2047 'm'
    // and an 'é' leave 2047 'm' and "...".
    std::string m = msg->size() > kMaxLogMessage
                        ? base::ToValidUTF8(std::string_view(*msg).substr(0, kMaxLogMessage), "") + "..."
                        : std::move(*msg);
    env->log.LogContext(ctx, l, m, {logx::Attr("from", logx::Value("script"))});
    return base::Json();
  });

  h.Sync["hash"] = fn([](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto algo = text(args, 0);
    if (!algo) return base::Fail(algo.error());
    auto t = text(args, 1);
    if (!t) return base::Fail(t.error());
    auto d = hashHex(*algo, *t);
    if (!d) return base::Fail(d.error());
    return base::Json(*d);
  });

  h.Sync["hmac"] = fn([](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto key = text(args, 0);
    if (!key) return base::Fail(key.error());
    auto t = text(args, 1);
    if (!t) return base::Fail(t.error());
    auto d = hmacHex(*key, *t);
    if (!d) return base::Fail(d.error());
    return base::Json(*d);
  });

  h.Sync["base64Encode"] = fn([](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto t = text(args, 0);
    if (!t) return base::Fail(t.error());
    return base::Json(base64Encode(*t));
  });

  h.Sync["base64Decode"] = fn([](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto t = text(args, 0);
    if (!t) return base::Fail(t.error());
    auto d = base64Decode(*t);
    if (!d) return base::Fail(d.error());
    return base::Json(*d);
  });

  h.Sync["uuid"] = fn([](const base::Context&, Args&) -> base::Result<base::Json> {
    auto u = newUUID();
    if (!u) return base::Fail(u.error());
    return base::Json(*u);
  });

  h.Sync["fail"] = fn([](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    auto code = text(args, 0);
    if (!code) return base::Fail(code.error());
    auto [err, allowed] = failError(*code, args.size() > 1 ? args[1].Value : base::Json());
    // Recorded on the call as well as returned, so catching the throw does not undo it. A first
    // allowed code stands against later allowed ones, but a code off the list replaces it.
    if (CallState* st = stateOf(ctx)) {
      if (allowed) st->end(err);
      else st->endReplacing(err);
    }
    return base::Fail(err);
  });

  h.Sync["tick"] = fn([](const base::Context&, Args&) -> base::Result<base::Json> { return base::Json(); });

  h.Sync["kvGet"] = fn([env](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto key = text(args, 0);
    if (!key) return base::Fail(key.error());
    auto v = env->kv->Get(*key);
    if (!v) return base::Fail(v.error());
    // A missing key is no error: the result is good and the optional inside it is empty, which
    // gives null.
    return *v ? base::Json(**v) : base::Json();
  });

  h.Sync["kvSet"] = fn([env](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto key = text(args, 0);
    if (!key) return base::Fail(key.error());
    auto value = text(args, 1);
    if (!value) return base::Fail(value.error());
    if (base::Error err = env->kv->Set(*key, *value)) return base::Fail(err);
    return base::Json();
  });

  h.Sync["kvDelete"] = fn([env](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto key = text(args, 0);
    if (!key) return base::Fail(key.error());
    if (base::Error err = env->kv->Delete(*key)) return base::Fail(err);
    return base::Json();
  });

  h.Sync["kvKeys"] = fn([env](const base::Context&, Args&) -> base::Result<base::Json> {
    auto keys = env->kv->Keys();
    if (!keys) return base::Fail(keys.error());
    base::Json out = base::Json::array();
    for (auto& k : *keys) out.push_back(std::move(k));
    return out;
  });

  h.Sync["xmlParse"] = fn([](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    auto t = text(args, 0);
    if (!t) return base::Fail(t.error());
    CallState* st = stateOf(ctx);
    // The adapter exists only when there is a call state, and stays in this frame until the parser
    // returns.
    std::optional<callFailure> call;
    if (st) call.emplace(*st);
    auto j = xml::hostXMLParse(*t, call ? &*call : nullptr);
    if (!j) return base::Fail(j.error());
    return base::Json(std::move(*j));
  });

  h.Async["render"] = fn([env](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    auto link = text(args, 0);
    if (!link) return base::Fail(link.error());
    CallState* st = stateOf(ctx);
    if (!st) return base::Fail(base::New("render: no call"));
    if (!env->browser || !env->renderer) return base::Fail(st->fail(model::Errorf(model::code::kExtNoBrowser)));
    auto u = resource::ParseLink(nullptr, *link);
    if (!u || (u->Scheme != "http" && u->Scheme != "https") || u->Hostname().empty()) {
      return base::Fail(base::Errorf("render: %q is not an http or https link", resource::Excerpt(*link, 80)));
    }
    std::string host = u->Hostname();
    // Without a host check no host is allowed.
    if (!env->allow || !env->allow(host)) {
      return base::Fail(st->fail(model::Errorf(model::code::kExtPermission, {{"Host", host}})));
    }
    // Spent after the checks above, so a refused link costs nothing of the call's request budget.
    if (base::Error err = st->spend()) return base::Fail(err);
    auto page = env->renderer->Render(rules::WithRenderHostTest(ctx, env->allow), u->String());
    if (!page) {
      // An error with a code goes to the call as it is; one without becomes an ordinary throw with
      // "render: " before it.
      if (model::ErrorOf(page.error())) return base::Fail(st->fail(page.error()));
      return base::Fail(base::Errorf("render: %w", page.error()));
    }
    // A page of exactly MaxBytes passes; one byte more fails the call with the size limit.
    if (static_cast<std::int64_t>(page->size()) > env->lim.MaxBytes) return base::Fail(st->fail(limit("size")));
    return base::Json(std::move(*page));
  });
  return h;
}

}  // namespace wendloft::script
