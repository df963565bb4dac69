#include "core/vault/vault.h"

#include <charconv>

#include "base/format.h"
#include "base/json_codec.h"
#include "base/utf8.h"
#include "core/vault/internal.h"
#include "logx/log.h"
#include "logx/redact.h"
#include "model/cookie.h"

namespace wendloft::vault {

namespace {

// What is kept for one resource: both passwords, the secret-named headers, all cookies.
struct resPayload {
  std::string Password;
  std::map<std::string, std::string> Header;
  std::vector<model::Cookie> Cookies;
  std::string ProxyPassword;

  bool empty() const { return Password.empty() && Header.empty() && Cookies.empty() && ProxyPassword.empty(); }
};

struct payload {
  std::string Input;
  std::vector<resPayload> Res;

  bool empty() const {
    if (!Input.empty()) return false;
    for (const auto& r : Res) {
      if (!r.empty()) return false;
    }
    return true;
  }
};

}  // namespace
}  // namespace wendloft::vault

namespace wendloft::base {

template <>
struct JsonFields<vault::resPayload> {
  static constexpr std::string_view kName = "resPayload";
  static auto Fields() {
    using T = vault::resPayload;
    return std::tuple(Field("password", &T::Password, Omit::kEmpty), Field("header", &T::Header, Omit::kEmpty),
                      Field("cookies", &T::Cookies, Omit::kEmpty),
                      Field("proxy_password", &T::ProxyPassword, Omit::kEmpty));
  }
};

template <>
struct JsonFields<vault::payload> {
  static constexpr std::string_view kName = "payload";
  static auto Fields() {
    using T = vault::payload;
    return std::tuple(Field("input", &T::Input, Omit::kEmpty), Field("res", &T::Res, Omit::kEmpty));
  }
};

}  // namespace wendloft::base

namespace wendloft::vault {

bool SecretHeader(std::string_view name) { return logx::Secret(name); }

Vault::Vault(std::shared_ptr<secret::Store> s) : s_(std::move(s)) {}

std::unique_ptr<Vault> New(std::shared_ptr<secret::Store> s) { return std::make_unique<Vault>(std::move(s)); }

namespace {

struct extracted {
  TaskValues values;
  payload p;
};

extracted extract(std::string_view input, const std::vector<model::Resource>& resources) {
  extracted out;
  auto [in, pw] = splitPassword(input);
  out.values.input = std::move(in);
  out.p.Input = std::move(pw);
  out.values.resources = resources;
  out.p.Res.reserve(resources.size());
  for (auto& r : out.values.resources) {
    resPayload rp;
    auto [url, upw] = splitPassword(r.URL);
    r.URL = std::move(url);
    rp.Password = std::move(upw);
    for (auto it = r.Header.begin(); it != r.Header.end();) {
      if (!SecretHeader(it->first)) {
        ++it;
        continue;
      }
      rp.Header.insert(*it);
      it = r.Header.erase(it);
    }
    rp.Cookies = std::move(r.Cookies);
    r.Cookies.clear();
    if (r.Proxy) {
      auto [purl, ppw] = splitPassword(r.Proxy->URL);
      r.Proxy->URL = std::move(purl);
      rp.ProxyPassword = std::move(ppw);
    }
    out.p.Res.push_back(std::move(rp));
  }
  return out;
}

// Every text inside the JSON value is valid UTF-8.
bool validTexts(const base::Json& j) {
  if (j.is_string()) return base::ValidUTF8(j.get_ref<const std::string&>());
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      if (!base::ValidUTF8(k) || !validTexts(v)) return false;
    }
  }
  if (j.is_array()) {
    for (const auto& v : j) {
      if (!validTexts(v)) return false;
    }
  }
  return true;
}

}  // namespace

base::Result<std::string> encodeExact(const base::Json& j) {
  if (!validTexts(j)) return base::Fail(base::New("vault: a secret is not valid UTF-8"));
  return base::DumpJSON(j);
}

namespace {

base::Result<std::string> encodePayload(const payload& p) { return encodeExact(base::EncodeJSON(p)); }

std::string digestOf(std::string_view json) { return base::Sprintf("%x", sha256(json).substr(0, 8)); }

std::string taskKey(std::string_view id) { return "task/" + std::string(id) + "/secrets"; }
std::string pieceKey(const std::string& key, std::int64_t i) { return key + "/" + std::to_string(i); }

std::int64_t piecesOf(size_t textChars) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>((textChars + kPieceChars - 1) / kPieceChars));
}

// Writes the pieces, then the head; the piece count.
base::Result<std::int64_t> put(secret::Store& s, const std::string& key, std::string_view json,
                               const std::string& digest) {
  const std::string text = base64(json);
  const std::int64_t n = piecesOf(text.size());
  // More would not read back.
  if (n > kMaxPieces) return base::Fail(base::Errorf("%d pieces, more than %d", n, kMaxPieces));
  for (std::int64_t i = 0; i < n; ++i) {
    const size_t from = static_cast<size_t>(i) * kPieceChars;
    if (auto err = s.Set(pieceKey(key, i), std::string_view(text).substr(std::min(from, text.size()), kPieceChars))) {
      return base::Fail(err);
    }
  }
  if (auto err = s.Set(key, std::to_string(n) + ":" + digest)) return base::Fail(err);
  return n;
}

// The payload JSON under the head's key.
base::Result<std::string> get(secret::Store& s, const std::string& key) {
  auto head = s.Get(key);
  if (!head) return base::Fail(head.error());
  const size_t colon = head->find(':');
  std::int64_t n = 0;
  const char* first = head->data();
  const char* last = head->data() + (colon == std::string::npos ? 0 : colon);
  auto [end, ec] = std::from_chars(first, last, n);
  if (colon == std::string::npos || ec != std::errc() || end != last || n < 1 || n > kMaxPieces) {
    return base::Fail(base::Errorf("%w: a head that makes no sense", secret::ErrNotFound));
  }
  std::string text;
  for (std::int64_t i = 0; i < n; ++i) {
    auto piece = s.Get(pieceKey(key, i));
    if (!piece) return base::Fail(piece.error());
    text += *piece;
  }
  auto bytes = unbase64(text);
  if (!bytes || digestOf(*bytes) != head->substr(colon + 1)) {
    return base::Fail(base::Errorf("%w: pieces that do not add up", secret::ErrNotFound));
  }
  return bytes;
}

}  // namespace

bool Vault::Holds(std::string_view input, const std::vector<model::Resource>& resources) const {
  return !extract(input, resources).p.empty();
}

TaskValues Vault::Strip(std::string_view input, const std::vector<model::Resource>& resources) const {
  return extract(input, resources).values;
}

SealResult Vault::Seal(std::string_view id, std::string_view input, const std::vector<model::Resource>& resources) {
  auto ex = extract(input, resources);
  if (ex.p.empty()) {
    auto err = Forget(id);
    return {std::move(ex.values), false, err};
  }
  auto json = encodePayload(ex.p);
  if (!json) return {std::move(ex.values), false, json.error()};
  const std::string digest = digestOf(*json);
  {
    std::lock_guard lock(mu_);
    if (auto it = known_.find(id); it != known_.end() && it->second.digest == digest) {
      return {std::move(ex.values), true, {}};
    }
  }
  const std::string key = taskKey(id);
  auto n = put(*s_, key, *json, digest);
  if (!n) {
    return {std::move(ex.values), false, base::Errorf("vault: storing the secrets of task %s: %w", id, n.error())};
  }
  std::int64_t before = 0;
  {
    std::lock_guard lock(mu_);
    auto [it, inserted] = known_.try_emplace(std::string(id));
    if (!inserted) before = it->second.n;
    it->second = blob{*n, digest};
  }
  if (auto err = drop(key, *n, before)) logx::Warn("deleting a piece of a secret", {logx::Err(err)});
  return {std::move(ex.values), true, {}};
}

// Deletes the pieces from..to-1; every one is tried.
base::Error Vault::drop(const std::string& key, std::int64_t from, std::int64_t to) {
  std::vector<base::Error> errs;
  for (std::int64_t i = from; i < to; ++i) errs.push_back(s_->Delete(pieceKey(key, i)));
  return base::Join(std::move(errs));
}

UnsealResult Vault::Unseal(std::string_view id, std::string_view input, const std::vector<model::Resource>& resources) {
  UnsealResult out{{std::string(input), resources}, {}};
  auto json = get(*s_, taskKey(id));
  if (!json) {
    out.err = base::Errorf("vault: the secrets of task %s: %w", id, json.error());
    return out;
  }
  payload p;
  auto parsed = base::ParseJSON(*json);
  base::Error err = parsed ? base::DecodeRecordAtomic(*parsed, p) : parsed.error();
  if (err) {
    out.err = base::Errorf("vault: the secrets of task %s: %w", id, err);
    return out;
  }
  {
    std::lock_guard lock(mu_);
    known_.insert_or_assign(std::string(id), blob{piecesOf((json->size() * 4 + 2) / 3), digestOf(*json)});
  }
  out.values.input = joinPassword(input, p.Input);
  for (size_t i = 0; i < out.values.resources.size() && i < p.Res.size(); ++i) {
    auto& r = out.values.resources[i];
    auto& rp = p.Res[i];
    r.URL = joinPassword(r.URL, rp.Password);
    for (auto& [name, value] : rp.Header) r.Header.insert_or_assign(name, std::move(value));
    if (!rp.Cookies.empty()) r.Cookies = std::move(rp.Cookies);
    if (r.Proxy && !rp.ProxyPassword.empty()) r.Proxy->URL = joinPassword(r.Proxy->URL, rp.ProxyPassword);
  }
  return out;
}

base::Error Vault::Check(std::string_view id, std::string_view input, const std::vector<model::Resource>& resources) {
  auto json = encodePayload(extract(input, resources).p);
  if (!json) return json.error();
  auto stored = get(*s_, taskKey(id));
  if (!stored) return base::Errorf("vault: reading the secrets of task %s back: %w", id, stored.error());
  if (digestOf(*stored) != digestOf(*json)) return base::Errorf("vault: the secrets of task %s read back differ", id);
  return {};
}

base::Error Vault::Forget(std::string_view id) {
  blob b;
  {
    std::lock_guard lock(mu_);
    auto it = known_.find(id);
    if (it == known_.end()) return {};
    b = it->second;
  }
  const std::string key = taskKey(id);
  // The head first: a half-done deletion leaves no head over missing pieces.
  std::vector<base::Error> errs{s_->Delete(key), drop(key, 0, b.n)};
  if (auto err = base::Join(std::move(errs))) {
    return base::Errorf("vault: deleting the secrets of task %s: %w", id, err);
  }
  std::lock_guard lock(mu_);
  if (auto it = known_.find(id); it != known_.end()) known_.erase(it);
  return {};
}

}  // namespace wendloft::vault
