/*
 * Decides how far a package is trusted. Check takes the raw signature from the package, has
 * parseSignature turn it into checked fields, verifies it over the class and the digest, and
 * compares the claimed class with the one the key holds. The resulting source then sets the rules
 * under which the manifest is loaded, so the signature has to be settled first. Packages without a
 * signature skip to the manifest as "unsigned".
 */
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/format.h"
#include "base/json.h"
#include "base/utf8.h"
#include "ext/pkg/pkg.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::pkg {

namespace {

// The public half of the official signing key.
constexpr std::string_view kOfficialKey = "LTjrqolUHKJ1SStRORlb9l/vfNPBsvoVcCjbXeDwk8k=";

// With a cause, its text is appended after a colon and the cause stays wrapped, so callers can
// still find it in the chain.
base::Error refusal(std::string_view text, const base::Error& cause = {}) {
  base::Error c = cause ? base::Wrap(std::string(text) + ": " + cause.Text(), cause) : base::New(std::string(text));
  return model::Errorf(model::code::kExtBadSignature, {}, c);
}

// The length of the first JSON object of the text (blanks before it included), or 0 when
// the text does not start with a complete object.
size_t firstObject(std::string_view t) {
  // Only finds where the object ends; whether it is valid JSON is for the parser. For "{} {}" it
  // gives 2, and the caller then sees that more follows.
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) i++;
  if (i == t.size() || t[i] != '{') return 0;
  int depth = 0;
  bool str = false;
  for (; i < t.size(); i++) {
    char c = t[i];
    if (str) {
      // Skips the escaped character, so that in "a\"}" neither the inner quote ends the string nor
      // the brace closes the object.
      if (c == '\\') i++;
      else if (c == '"') str = false;
      continue;
    }
    if (c == '"') str = true;
    else if (c == '{' || c == '[') depth++;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return 0;
}

struct member {
  std::string_view key;
  bool number;
};
constexpr member kMembers[] = {{"v", true}, {"alg", false}, {"class", false}, {"key", false}, {"sig", false}};

// Stricter than plain JSON reading in that an unknown member is an error, but names match in any
// ASCII case.
base::Error decodeObject(std::string_view text, SignatureFile& out, std::string& key, std::string& sig) {
  auto j = base::ParseJSON(text);
  if (!j) return j.error();
  if (!j->is_object()) return base::New("json: the value is not an object");
  for (const auto& [k, v] : j->items()) {
    const member* m = nullptr;
    for (const member& c : kMembers)
      if (base::EqualFoldASCII(c.key, k)) m = &c;
    if (!m) return base::Errorf("json: unknown field %q", k);
    // A null counts as a missing member and leaves the default, which the checks in parseSignature
    // then refuse.
    if (v.is_null()) continue;
    if (m->number) {
      if (!v.is_number_integer() && !v.is_number_unsigned())
        return base::Errorf("json: %q is not an integer", m->key);
      auto n = v.get<std::int64_t>();
      // Must come before the cast: 4294967297 cut to 32 bits would become 1 and pass as the known
      // version.
      if (n < INT32_MIN || n > INT32_MAX) return base::Errorf("json: %q is out of range", m->key);
      out.V = static_cast<int>(n);
      continue;
    }
    if (!v.is_string()) return base::Errorf("json: %q is not a string", m->key);
    const auto& s = v.get_ref<const std::string&>();
    if (m->key == "alg") out.Alg = s;
    else if (m->key == "class") out.Class = s;
    else if (m->key == "key") key = s;
    else sig = s;
  }
  return {};
}

}  // namespace

int Rank(std::string_view source) {
  if (source == kSourceOfficial) return 3;
  if (source == kSourceReviewed) return 2;
  if (source == kSourceCommunity) return 1;
  return 0;
}

std::string Badge(std::string_view source) {
  if (Rank(source) > 0) return std::string(source);
  return "ai";
}

manifest::Options ManifestOptions(std::string_view source) { return {.Official = source == kSourceOfficial}; }

base::Result<PublicKey> ParsePublicKey(std::string_view text) {
  // The decoder refuses blanks, so they are trimmed here; this lets the line feed at the end of a
  // key text through.
  auto raw = DecodeBase64(base::TrimSpace(text));
  if (!raw || raw->size() != 32) return base::Fail(base::New("not an ed25519 public key (32 bytes in base64)"));
  PublicKey k{};
  std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

std::string Fingerprint(const PublicKey& key) {
  Sum s = SHA256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return HexLower(std::string_view(reinterpret_cast<const char*>(s.data()), 16));
}

Trust BuiltinTrust() {
  Trust t;
  if (auto k = ParsePublicKey(kOfficialKey)) t.Official.push_back(*k);
  return t;
}

base::Result<SignatureFile> parseSignature(std::string_view text) {
  size_t end = firstObject(text);
  SignatureFile out;
  std::string key, sig;
  // When no complete object is found, the whole text goes to the parser so that its error explains
  // what is wrong.
  base::Error err = decodeObject(end == 0 ? text : text.substr(0, end), out, key, sig);
  if (err) return base::Fail(base::Errorf("the signature is not readable: %w", err));
  if (!base::TrimSpace(text.substr(end)).empty()) return base::Fail(base::New("the signature has more than one object"));
  if (out.V != 1 || out.Alg != "ed25519")
    return base::Fail(base::Errorf("the signature is of a kind this app does not know (v%d, %q)", out.V, out.Alg));
  if (out.Class != kClassOfficial && out.Class != kClassReviewed && out.Class != kClassAuthor)
    return base::Fail(base::Errorf("the signature has an unknown class %q", out.Class));
  auto k = ParsePublicKey(key);
  if (!k) return base::Fail(k.error());
  out.Key = *k;
  // Unlike the key, this value is not trimmed, so a blank in it is an error.
  auto s = DecodeBase64(sig);
  if (!s || s->size() != 64) return base::Fail(base::New("the signature value is not an ed25519 signature"));
  out.Sig = std::move(*s);
  return out;
}

base::Result<Verified> Check(const Package& p, const Trust& trust) {
  Verified v;
  std::optional<std::string> raw = p.Signature();
  if (!raw) {
    v.Source = std::string(kSourceUnsigned);
  } else {
    auto sf = parseSignature(*raw);
    if (!sf) return base::Fail(refusal("unreadable signature", sf.error()));
    if (!VerifyEd25519(sf->Key, SignedMessage(sf->Class, p.Digest()), sf->Sig))
      return base::Fail(refusal("the signature does not match the files"));
    // A key in neither list still holds "community", so anyone can sign as an author. A key in
    // both lists counts as official.
    std::string_view keyClass = kSourceCommunity;
    if (std::find(trust.Official.begin(), trust.Official.end(), sf->Key) != trust.Official.end())
      keyClass = kSourceOfficial;
    else if (std::find(trust.Reviewed.begin(), trust.Reviewed.end(), sf->Key) != trust.Reviewed.end())
      keyClass = kSourceReviewed;
    std::string claimed = sf->Class == kClassAuthor ? std::string(kSourceCommunity) : sf->Class;
    // Only a claim above the key's class fails. The official key (3) claiming "reviewed" (2)
    // passes, and the source becomes "reviewed", without the rights of an official plugin.
    if (Rank(keyClass) < Rank(claimed))
      return base::Fail(refusal(base::Sprintf("the key does not hold the class %q", sf->Class)));
    v.Source = claimed;
    v.Fingerprint = Fingerprint(sf->Key);
  }
  // Being official is judged by the source just settled, so an official key that claimed less gets
  // the ordinary manifest rules.
  auto m = manifest::Load(*p.FS(), ManifestOptions(v.Source).Official);
  if (!m) return base::Fail(model::Errorf(model::code::kExtBadPackage, {{"Detail", m.error().Text()}}, m.error()));
  v.Manifest = std::move(*m);
  return v;
}

}  // namespace wendloft::pkg
