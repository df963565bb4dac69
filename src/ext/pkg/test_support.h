// Test support: plugin files, keys made at run time and archives rebuilt entry by entry.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "ext/pkg/pkg.h"
#include "ext/pkg/zip_writer.h"
#include "model/error.h"

namespace wendloft::pkg::test {

using Files = std::map<std::string, std::string>;

// A valid script plugin; permissions is the text of the "permissions" member, extra more
// members (", " + members) of the manifest.
inline Files PluginFiles(std::string_view id = "acme.tool", std::string_view version = "1.0.0",
                         std::string_view permissions = "{}", std::string_view extra = "") {
  std::string manifest = base::Sprintf(
      R"({"id": %q, "name": "Acme", "version": %q, "kind": "script", "main": "main.js", "author": "Acme Ltd",
 "handlers": [{"id": "video", "name": "Video", "specificity": "site", "match": {"domains": ["example.com"]}}],
 "permissions": %s%s})",
      id, version, permissions, extra);
  return {{"manifest.json", manifest}, {"main.js", "export default {}"}};
}

// A new key pair as a signer of the class.
inline Signer NewSigner(std::string_view cls) {
  auto key = NewPrivateKey();
  EXPECT_TRUE(key.has_value());
  return Signer{.Key = key.value_or(std::string(64, '\0')), .Class = std::string(cls)};
}

inline PublicKey PublicOf(const Signer& s) {
  PublicKey k{};
  std::copy(s.Key.begin() + 32, s.Key.end(), k.begin());
  return k;
}

// A package of raw entries, each a regular file stored with Deflate unless changed.
inline std::string RawZip(const std::vector<RawEntry>& entries) {
  auto z = WriteZip(entries);
  EXPECT_TRUE(z.has_value()) << (z ? "" : z.error().Text());
  return z.value_or("");
}

// The entries of a package as raw entries: its files and its signature, in name order.
inline std::vector<RawEntry> EntriesOf(const Package& p) {
  std::vector<RawEntry> out;
  for (const std::string& name : p.Files()) out.push_back({.Name = name, .Data = *p.Read(name)});
  if (auto sig = p.Signature()) out.push_back({.Name = std::string(kSignatureName), .Data = *sig});
  return out;
}

// The Detail of an ext.bad_package failure, or a note of what came instead.
inline std::string Detail(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e || e->Code != "ext.bad_package") return "not ext.bad_package: " + err.Text();
  auto it = e->Params.find("Detail");
  return it == e->Params.end() ? "no Detail" : it->second.Text();
}

// The refusal text of an ext.bad_signature failure, or a note of what came instead.
inline std::string Refusal(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e || e->Code != "ext.bad_signature") return "not ext.bad_signature: " + err.Text();
  return e->Err.Text();
}

}  // namespace wendloft::pkg::test
