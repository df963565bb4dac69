/*
 * Keeps each secret as one credential in the system's store, named "service:account". accountOf
 * turns a key into the account name, as it is or encoded, and Keys turns those names back into
 * keys. Calls that use the service name check it, and then the key if there is one, before the
 * store is asked. Store failures are wrapped, but a missing credential becomes ErrNotFound in Get
 * and success in Delete. The overloads without a context run under Background, which sets no
 * deadline.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "secret/check.h"
#include "secret/credentials.h"
#include "secret/secret.h"

namespace wendloft::secret {

namespace {

// Made of plain characters itself, so accountOf has to encode a key that starts with it.
constexpr std::string_view kEncodedPrefix = "~b64:";

// Plain ranges instead of isalnum keep this to ASCII whatever the locale.
bool plainChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("./_-:@+=,~").find(c) != std::string_view::npos;
}

std::string base64URL(std::string_view bytes) {
  // Four characters per three bytes begun, plus the NUL that EVP_EncodeBlock adds: 5 bytes need 4
  // * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// The bytes of unpadded URL-safe base64; none for text that is not.
std::optional<std::string> fromBase64URL(std::string_view text) {
  std::string in(text);
  for (char& c : in) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // Restores the dropped padding: 7 characters need one "=". A remainder of 1 would need three,
  // which no encoding gives, so it is refused.
  const size_t pad = (4 - in.size() % 4) % 4;
  if (pad == 3) return std::nullopt;
  in.append(pad, '=');
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // OpenSSL counts padding as zero bytes: 8 characters with one "=" give 6, of which 5 are real.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// A key of plain characters is its own account name; any other key, and one that
// looks encoded, is kept encoded, so two keys never share an account.
std::string accountOf(std::string_view key) {
  bool plain = !key.starts_with(kEncodedPrefix);
  for (char c : key) plain = plain && plainChar(c);
  if (plain) return std::string(key);
  return std::string(kEncodedPrefix) + base64URL(key);
}

}  // namespace

Keyring::Keyring(std::string service, std::shared_ptr<CredentialAccess> access)
    : service_(std::move(service)), access_(std::move(access)) {}

std::unique_ptr<Keyring> NewKeyring(std::string service) {
  return std::make_unique<Keyring>(std::move(service), SystemCredentials());
}

namespace {

base::Error checkService(const std::string& service) {
  // The service goes into targets unencoded, so it has to be its own account name: plain
  // characters and no encoded prefix.
  if (service.empty() || accountOf(service) != service) {
    return base::Errorf("secret: service %q is not a plain identifier", service);
  }
  return {};
}

}  // namespace

base::Result<std::string> Keyring::Get(const base::Context& ctx, std::string_view key) {
  if (auto err = checkService(service_)) return base::Fail(err);
  if (auto err = checkKey(key)) return base::Fail(err);
  auto got = access_->Read(ctx, service_ + ":" + accountOf(key));
  if (!got) {
    if (base::Is(got.error(), ErrCredentialMissing)) return base::Fail(ErrNotFound);
    return base::Fail(base::Errorf("secret: keyring: %w", got.error()));
  }
  return got;
}

base::Error Keyring::Set(const base::Context& ctx, std::string_view key, std::string_view value) {
  if (auto err = checkService(service_)) return err;
  if (auto err = checkKey(key)) return err;
  if (auto err = checkValue(key, value)) return err;
  // The account is passed both inside the target and as the credential's user name.
  const std::string account = accountOf(key);
  if (auto err = access_->Write(ctx, service_ + ":" + account, account, std::string(value))) {
    return base::Errorf("secret: keyring: %w", err);
  }
  return {};
}

base::Error Keyring::Delete(const base::Context& ctx, std::string_view key) {
  if (auto err = checkService(service_)) return err;
  if (auto err = checkKey(key)) return err;
  auto err = access_->Remove(ctx, service_ + ":" + accountOf(key));
  if (err && !base::Is(err, ErrCredentialMissing)) return base::Errorf("secret: keyring: %w", err);
  return {};
}

base::Error Keyring::Ready(const base::Context& ctx) {
  if (auto err = access_->Ready(ctx)) return base::Errorf("secret: keyring: %w", err);
  return {};
}

base::Result<std::vector<std::string>> Keyring::Keys(const base::Context& ctx, std::string_view prefix) {
  if (auto err = checkService(service_)) return base::Fail(err);
  // The colon keeps out a longer service name: "app:" is no prefix of "app.dev:k".
  const std::string own = service_ + ":";
  auto targets = access_->Targets(ctx, own);
  if (!targets) return base::Fail(base::Errorf("secret: keyring: %w", targets.error()));
  std::vector<std::string> out;
  for (const std::string& target : *targets) {
    // Cut by length, since a key may hold colons too. This relies on Targets returning names that
    // start with own.
    const std::string_view account = std::string_view(target).substr(own.size());
    std::optional<std::string> key = std::string(account);
    if (account.starts_with(kEncodedPrefix)) key = fromBase64URL(account.substr(kEncodedPrefix.size()));
    // Only a credential this store could have written: its name is the key's own.
    if (!key || checkKey(*key) || accountOf(*key) != account || !key->starts_with(prefix)) continue;
    out.push_back(std::move(*key));
  }
  // Sorted by key, not by account: "a b" comes before "task" though its account starts with "~".
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<std::string> Keyring::Get(std::string_view key) { return Get(base::Background(), key); }
base::Error Keyring::Set(std::string_view key, std::string_view value) {
  return Set(base::Background(), key, value);
}
base::Error Keyring::Delete(std::string_view key) { return Delete(base::Background(), key); }
base::Result<std::vector<std::string>> Keyring::Keys(std::string_view prefix) {
  return Keys(base::Background(), prefix);
}

}  // namespace wendloft::secret
