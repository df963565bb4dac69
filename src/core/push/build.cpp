// The request each kind of channel sends, how its reply is judged, and the text
// tools that keep error texts free of credentials.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"
#include "engine/httpdl/header.h"
#include "core/push/internal.h"

namespace wendloft::push {

namespace {

// Telegram's message limit, in characters, counted against the title's bytes.
constexpr std::int64_t kTelegramText = 3996;
// ServerChan titles longer than this many characters are cut.
constexpr std::size_t kServerChanTitle = 32;
// The service's words in an error detail, in characters.
constexpr std::size_t kDetailRunes = 120;
// The quotes stand in the template, so the values filled in must be escaped for JSON but carry no
// quotes of their own, which is what jsonString returns.
constexpr std::string_view kDefaultWebhookBody = R"({"event":"{{event}}","title":"{{title}}","text":"{{text}}"})";

// Callers append a path that begins with a slash, so a server address typed with one at its end
// would otherwise give two.
std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The first n characters of s.
std::string firstRunes(std::string_view s, std::size_t n) {
  // cut moves by whole characters, so a multi-byte character is never split. Text shorter than n
  // comes back whole.
  std::size_t cut = 0;
  for (std::size_t i = 0; i < n && cut < s.size(); i++) cut += base::DecodeRune(s.substr(cut)).second;
  return std::string(s.substr(0, cut));
}

// Working on single bytes is enough: the five characters are ASCII, and the bytes of longer UTF-8
// characters never equal them.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A "<" becomes an entity so that it cannot open an HTML tag, and the other marks get a backslash:
// "a_b*" becomes "a\_b\*".
std::string markdownEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '<') {
      out += "&lt;";
      continue;
    }
    if (std::string_view("\\`*_[]#>|~").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The reply as a JSON object, or none when it is not one.
std::optional<base::Json> replyObject(std::string_view body) {
  auto j = base::ParseJSON(body);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

// A member that is missing or not a string gives empty text, so callers can join several members
// without testing each.
std::string textMember(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// An integer member, 0 when it is absent or of another type.
std::int64_t intMember(const base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

Request jsonRequest(std::string method, std::string url, const base::Json& v) {
  return Request{.Method = std::move(method),
                 .URL = std::move(url),
                 .Header = {{"Content-Type", "application/json"}},
                 .Body = marshal(v)};
}

// Replaces a header whose name differs only in ASCII case instead of sending it twice, and takes
// over the new spelling of the name.
void setHeader(Request& r, std::string name, std::string value) {
  for (auto& [n, v] : r.Header) {
    if (base::EqualFoldASCII(n, name)) {
      n = std::move(name);
      v = std::move(value);
      return;
    }
  }
  r.Header.emplace_back(std::move(name), std::move(value));
}

std::optional<std::chrono::nanoseconds> retryAfter(std::string_view v) {
  v = base::TrimSpace(v);
  // Only the form in plain digits is understood. A Retry-After given as a date yields no wait.
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t n = 0;
  for (char c : v) {
    n = n * 10 + (c - '0');
    // Testing the cap after each digit ends the loop early, so a long run of digits cannot
    // overflow n.
    if (n > kMaxRetryAfter.count()) return kMaxRetryAfter;
  }
  if (n < 1) return std::nullopt;
  return std::chrono::seconds(n);
}

}  // namespace

std::string marshal(const base::Json& v) { return base::DumpJSON(v); }

// The map hands out its keys in order, so the members go in sorted however the caller listed them.
base::Json sortedObject(const std::map<std::string, base::Json>& members) {
  base::Json j = base::Json::object();
  for (const auto& [k, v] : members) j[k] = v;
  return j;
}

// The value is dumped as a JSON string and its two outer quotes are cut off, so a"b becomes a\"b,
// ready to go between quotes in a template.
std::string jsonString(std::string_view s) {
  std::string q = base::DumpJSON(base::Json(std::string(s)));
  return q.substr(1, q.size() - 2);
}

std::vector<std::pair<std::string, std::string>> placeholders(const Message& m) {
  return {{"event", m.Event.empty() ? "test" : m.Event},
          {"title", m.Title},
          {"text", m.Text},
          {"name", m.Name},
          {"size", m.Size},
          {"error", m.Error},
          {"count", std::to_string(m.Count)}};
}

// One pass from left to right. Inserted values go straight to the output and are not scanned
// again, so a title that contains "{{text}}" stays as it is. An unknown placeholder is copied
// unchanged.
std::string fill(std::string_view tmpl, const std::function<std::string(std::string_view)>& escape, const Message& m) {
  const auto values = placeholders(m);
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    bool done = false;
    if (tmpl.compare(i, 2, "{{") == 0) {
      for (const auto& [k, v] : values) {
        // The order of the tests keeps the positions in range: the second compare starts right
        // after a name that has already matched, so it cannot begin past the end of the template.
        if (tmpl.compare(i + 2, k.size(), k) == 0 && tmpl.compare(i + 2 + k.size(), 2, "}}") == 0) {
          out += escape(v);
          // Skips the name and its four braces, 9 bytes for "{{title}}".
          i += k.size() + 4;
          done = true;
          break;
        }
      }
    }
    if (!done) out.push_back(tmpl[i++]);
  }
  return out;
}

// Returns the Base64 of the ciphertext with its 16-byte tag appended, and the IV. The key length
// alone picks AES-128, 192 or 256, and another length is an error.
base::Result<std::pair<std::string, std::string>> encryptGCM(std::string_view key, std::string_view plaintext) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                             : key.size() == 32 ? EVP_aes_256_gcm()
                                                : nullptr;
  if (!cipher) return base::Fail(base::Errorf("push: an encryption key of %d bytes", key.size()));
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[12];
  if (RAND_bytes(raw, sizeof raw) != 1) return base::Fail(base::New("push: no random bytes for the IV"));
  std::string iv;
  // Each random byte is mapped to a letter or digit, so the 12 characters can travel as JSON text
  // and serve unchanged as the 12-byte IV. GCM needs a new IV for each message under the same key.
  for (unsigned char b : raw) iv.push_back(kLetters[b % kLetters.size()]);

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  // The steps depend on their order: the tag exists only after the final call, and it is written
  // right behind the ciphertext, into the 16 bytes reserved above.
  if (!c || EVP_EncryptInit_ex(c.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_EncryptUpdate(c.get(), o, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), o + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, o + n + tail) != 1) {
    return base::Fail(base::New("push: encrypting the message failed"));
  }
  const std::size_t sealed = static_cast<std::size_t>(n + tail) + 16;
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a zero
  // byte. 46 sealed bytes need 64 characters plus 1; the resize then drops the zero byte.
  std::string b64(4 * ((sealed + 2) / 3) + 1, '\0');
  const int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), o, static_cast<int>(sealed));
  b64.resize(static_cast<std::size_t>(w));
  return std::pair{std::move(b64), std::move(iv)};
}

// A server set on the channel wins. Otherwise a key of the form sctp, digits, t, letters or digits
// puts its digits in the host name: "sctp12tAb" goes to host "12." plus the domain. For other keys
// nothing is inserted before the key, so ServerChanSend must bring its own separator.
std::string serverChanURL(std::string_view server, std::string_view key, const Services& s) {
  if (!server.empty()) return trimSlashes(server) + "/" + std::string(key) + ".send";
  static const RE2 perUser("sctp([0-9]+)t[A-Za-z0-9]+");
  std::string uid;
  if (RE2::FullMatch(key, perUser, &uid))
    return "https://" + uid + "." + s.ServerChanDomain + "/send/" + std::string(key) + ".send";
  return s.ServerChanSend + std::string(key) + ".send";
}

std::string statusDetail(int status, std::string_view body) {
  std::string out = base::Sprintf("HTTP %d", status);
  std::string said;
  if (auto j = replyObject(body)) {
    // Services name this member differently; absent ones add nothing.
    said = textMember(*j, "description") + textMember(*j, "message") + textMember(*j, "info");
  } else if (body.find_first_of("<{") == std::string_view::npos) {
    // A body that is not a JSON object is quoted only when it has no "<" or "{", which keeps HTML
    // pages and broken JSON out of the message.
    said = std::string(body);
  }
  said = clip(base::ToValidUTF8(said), kDetailRunes);
  if (!said.empty()) out += ": " + said;
  return out;
}

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // Very short values would also match ordinary words and make the text unreadable, so they are
    // left alone.
    if (s.size() < 4) continue;
    // The search resumes after the three stars just written, so they are not scanned again.
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) text.replace(at, s.size(), "***");
  }
  return text;
}

// Walks down the chain of wrapped errors. At a RequestError it uses the text of the error inside
// and leaves out the text the RequestError itself adds; either way the known secrets are then
// masked.
std::string detail(const base::Error& err, const std::vector<std::string>& secrets) {
  for (base::Error e = err; e; e = e.Unwrap()) {
    if (dynamic_cast<const RequestError*>(e.OwnPayload())) return scrub(e.Unwrap().Text(), secrets);
  }
  return scrub(err.Text(), secrets);
}

Built telegram(const Credentials& cred, const model::PushChannel& ch, const Message& m, const Services& s) {
  const std::string base = trimSlashes(ch.Server.empty() ? s.TelegramAPI : ch.Server);
  std::string text = m.Text;
  // The limit is signed because a very long title makes it negative. With a 100-byte title it is
  // 3896, so a longer text keeps 3895 characters plus the ellipsis; with no room left, only the
  // ellipsis remains. Cutting comes before escaping, so an entity such as "&lt;" is not cut in
  // half.
  const auto limit = kTelegramText - static_cast<std::int64_t>(m.Title.size());
  if (static_cast<std::int64_t>(base::RuneCount(text)) > limit)
    text = firstRunes(text, static_cast<std::size_t>(std::max<std::int64_t>(limit - 1, 0))) + "…";
  std::string html = "<b>" + htmlEscape(m.Title) + "</b>";
  if (!text.empty()) html += "\n" + htmlEscape(text);
  Built b{.req = jsonRequest("POST", base + "/bot" + cred.Secret + "/sendMessage",
                             sortedObject({{"chat_id", ch.ChatID},
                                           {"disable_web_page_preview", true},
                                           {"parse_mode", "HTML"},
                                           {"text", html}}))};
  // Runs on replies with a 2xx status. Text returned means the service refused the message, even
  // if the text is empty; nullopt means accepted. A reply that is not an object, or lacks a
  // boolean "ok", counts as accepted.
  b.check = [](std::string_view body) -> std::optional<std::string> {
    auto j = replyObject(body);
    if (!j) return std::nullopt;
    auto ok = j->find("ok");
    if (ok != j->end() && ok->is_boolean() && !ok->get<bool>()) return textMember(*j, "description");
    return std::nullopt;
  };
  return b;
}

Built bark(const Credentials& cred, const model::PushChannel& ch, const Message& m, const Services& s) {
  const std::string base = trimSlashes(ch.Server.empty() ? s.BarkServer : ch.Server);
  base::Json payload = base::Json::object();
  payload["title"] = m.Title;
  payload["body"] = m.Text;
  // The device key stays outside the payload, so it is sent in the clear part even when the rest
  // is encrypted.
  std::map<std::string, base::Json> members{{"device_key", cred.Secret}};
  for (const auto& [k, v] : {std::pair{"group", &ch.Group}, {"sound", &ch.Sound}, {"icon", &ch.Icon}}) {
    if (!v->empty()) payload[k] = *v;
  }
  payload["level"] = "active";
  if (!cred.EncryptKey.empty()) {
    // The whole payload, title and options included, is sealed into one member, and the IV goes
    // beside it because decryption needs it. A bad key length ends here with an error and no
    // request.
    auto sealed = encryptGCM(cred.EncryptKey, marshal(payload));
    if (!sealed) return {.err = sealed.error()};
    members["ciphertext"] = sealed->first;
    members["iv"] = sealed->second;
  } else {
    for (const auto& [k, v] : payload.items()) members[k] = v;
  }
  Built b{.req = jsonRequest("POST", base + "/push", sortedObject(members))};
  b.check = [](std::string_view body) -> std::optional<std::string> {
    auto j = replyObject(body);
    if (!j) return std::nullopt;
    const auto code = intMember(*j, "code");
    // An absent code reads as 0, so a reply without one is taken as success.
    if (code != 0 && code != 200) return textMember(*j, "message");
    return std::nullopt;
  };
  return b;
}

Built serverChan(const Credentials& cred, const model::PushChannel& ch, const Message& m, const Services& s) {
  std::string title = m.Title;
  // A title of 40 characters becomes 31 plus the ellipsis, which is 32 again.
  if (base::RuneCount(title) > kServerChanTitle) title = firstRunes(title, kServerChanTitle - 1) + "…";
  std::string desp;
  for (char c : markdownEscape(m.Text)) {
    desp.push_back(c);
    // Markdown joins lines parted by a single line break, so each one is doubled to keep the lines
    // apart.
    if (c == '\n') desp.push_back('\n');
  }
  Built b{.req = jsonRequest("POST", serverChanURL(ch.Server, cred.Secret, s),
                             sortedObject({{"desp", desp}, {"title", title}}))};
  b.check = [](std::string_view body) -> std::optional<std::string> {
    auto j = replyObject(body);
    if (!j || intMember(*j, "code") == 0) return std::nullopt;
    return textMember(*j, "message") + textMember(*j, "info");
  };
  return b;
}

Built webhook(const Credentials& cred, const model::PushChannel& ch, const Message& m) {
  Built b;
  b.req.Method = ch.Method.empty() ? "POST" : ch.Method;
  // The stored secret is the URL template itself. Values are query-escaped so that an "&" or a
  // space in a title cannot change the URL's structure.
  b.req.URL = fill(cred.Secret, [](std::string_view v) { return base::QueryEscape(v); }, m);
  if (b.req.Method != "GET") {
    const std::string_view tmpl = base::TrimSpace(ch.Body).empty() ? kDefaultWebhookBody : std::string_view(ch.Body);
    // Custom templates get JSON escaping too, so their placeholders need to stand inside quotes.
    b.req.Body = fill(tmpl, jsonString, m);
    b.req.Header.emplace_back("Content-Type", "application/json");
  }
  // The channel's headers come after the default Content-Type so that they can replace it. A
  // header without a stored value is left out.
  for (const auto& h : ch.Headers) {
    auto v = cred.Headers.find(h.Name);
    if (v != cred.Headers.end()) setHeader(b.req, httpdl::canonicalKey(h.Name), v->second);
  }
  return b;
}

// An unknown kind gives a Built with err set, so the caller has to look at err before it sends the
// request.
Built build(const Credentials& cred, const model::PushChannel& ch, const Message& m, const Services& s) {
  if (ch.Kind == model::kPushTelegram) return telegram(cred, ch, m, s);
  if (ch.Kind == model::kPushBark) return bark(cred, ch, m, s);
  if (ch.Kind == model::kPushServerChan) return serverChan(cred, ch, m, s);
  if (ch.Kind == model::kPushWebhook) return webhook(cred, ch, m);
  return {.err = invalid("unknown kind %q", ch.Kind)};
}

// Sends one request and does not retry by itself; it reports whether a retry makes sense and how
// long to wait. A failed exchange is retryable.
Outcome doRequest(HTTP& client, const base::Context& ctx, const Request& req, const ReplyCheck& check,
                  const std::vector<std::string>& secrets) {
  auto r = client.Do(ctx, req);
  if (!r) return {.err = detail(r.error(), secrets), .retryable = true};
  if (r->Status >= 200 && r->Status <= 299) {
    if (check) {
      // A refusal inside a 2xx reply is not marked retryable. Its text comes from the service and
      // may repeat a credential, so it is masked as well.
      if (auto refused = check(r->Body)) return {.err = scrub(*refused, secrets)};
    }
    return {.ok = true};
  }
  // Too many requests and server errors may pass with time, so 429 and 503 are retryable, while
  // 404 is not.
  Outcome o{.err = scrub(statusDetail(r->Status, r->Body), secrets),
            .retryable = r->Status == 429 || r->Status >= 500};
  if (auto wait = retryAfter(r->RetryAfter)) o.wait = *wait;
  return o;
}

}  // namespace wendloft::push
