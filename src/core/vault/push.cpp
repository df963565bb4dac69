#include <nlohmann/json.hpp>

#include "base/format.h"
#include "core/vault/internal.h"
#include "core/vault/vault.h"

namespace wendloft::vault {

namespace {

std::string pushKey(std::string_view id, std::string_view part) {
  return "push/" + std::string(id) + "/" + std::string(part);
}

base::Result<std::map<std::string, std::string>> readHeaders(std::string_view text) {
  auto j = base::ParseJSON(text);
  if (!j) return base::Fail(j.error());
  if (!j->is_object()) return base::Fail(base::New("json: not an object"));
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : j->items()) {
    if (!v.is_string()) return base::Fail(base::Errorf("json: the value of %q is not a string", k));
    out[k] = v.get<std::string>();
  }
  return out;
}

}  // namespace

base::Error Vault::SetPush(std::string_view id, const PushSecrets& secrets) {
  std::vector<base::Error> errs;
  auto setOrDelete = [&](std::string_view part, const std::string& value) {
    const std::string key = pushKey(id, part);
    if (auto err = value.empty() ? s_->Delete(key) : s_->Set(key, value)) {
      errs.push_back(base::Errorf("vault: storing the %s of a push channel: %w", part, err));
    }
  };
  setOrDelete("secret", secrets.Secret);
  setOrDelete("encrypt", secrets.EncryptKey);
  if (secrets.Headers.empty()) {
    setOrDelete("headers", "");
  } else {
    base::Json j = base::Json::object();
    for (const auto& [k, v] : secrets.Headers) j[k] = v;
    auto text = encodeExact(j);
    if (text) {
      setOrDelete("headers", *text);
    } else {
      errs.push_back(text.error());
    }
  }
  return base::Join(std::move(errs));
}

std::pair<PushSecrets, base::Error> Vault::Push(std::string_view id) {
  PushSecrets out;
  std::vector<base::Error> errs;
  auto read = [&](std::string_view part) -> std::string {
    auto got = s_->Get(pushKey(id, part));
    if (got) return std::move(*got);
    if (!base::Is(got.error(), secret::ErrNotFound)) {
      errs.push_back(base::Errorf("vault: reading the %s of a push channel: %w", part, got.error()));
    }
    return "";
  };
  out.Secret = read("secret");
  out.EncryptKey = read("encrypt");
  if (const std::string headers = read("headers"); !headers.empty()) {
    auto parsed = readHeaders(headers);
    if (parsed) {
      out.Headers = std::move(*parsed);
    } else {
      errs.push_back(base::Errorf("vault: the headers of a push channel do not read: %w", parsed.error()));
    }
  }
  return {std::move(out), base::Join(std::move(errs))};
}

base::Error Vault::DeletePush(std::string_view id) { return SetPush(id, PushSecrets{}); }

std::vector<std::string> Vault::PushValues(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    auto [p, err] = Push(id);
    out.push_back(p.Secret);
    out.push_back(p.EncryptKey);
    for (const auto& [name, value] : p.Headers) out.push_back(value);
  }
  return out;
}

}  // namespace wendloft::vault
