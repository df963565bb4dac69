/*
 * Tests that Build gives the same bytes for the same files, refuses what cannot be packed or
 * signed, and writes a signature that verifies; DevOnly is tested by a table of paths. Packages
 * are checked through OpenBytes, at fixed byte offsets and, where the tools are installed, with
 * unzip and 7zz. Signers come from the test support, except where a test needs a particular key.
 */
#include <cstdlib>

#include "ext/pkg/test_support.h"
#include "testing/temp_dir.h"

namespace wendloft::pkg {
namespace {

using test::Files;

TEST(Build, SameFilesSameBytes) {
  Files a, b;
  std::vector<std::pair<std::string, std::string>> list = {
      {"manifest.json", "{}"}, {"z/last.js", "z"}, {"a.txt", std::string(5000, 'a')}, {"m/é.txt", "é"}};
  for (const auto& kv : list) a.insert(kv);
  // Inserted in reverse, so the two builds differ in the order in which their files were added.
  for (auto it = list.rbegin(); it != list.rend(); ++it) b.insert(*it);
  Signer s = test::NewSigner("author");
  auto x = Build(a, &s), y = Build(b, &s);
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  ASSERT_TRUE(y.has_value());
  // Signed packages can be compared byte for byte too, because Ed25519 gives the same signature
  // for the same key and message.
  EXPECT_EQ(*x, *y);
  auto u1 = Build(a), u2 = Build(b);
  ASSERT_TRUE(u1.has_value());
  EXPECT_EQ(*u1, *u2);

  // Entries in name order, no folders, no times, no extra fields, Unix 0644.
  testing::TempDir dir;
  dir.WriteFile("p.wendext", *x);
  std::string path = dir.Join("p.wendext").string();
  auto p = OpenBytes(*x);
  ASSERT_TRUE(p.has_value());
  // The package is signed, yet four names are expected: Files leaves the SIGNATURE entry out.
  EXPECT_EQ(p->Files(), (std::vector<std::string>{"a.txt", "m/é.txt", "manifest.json", "z/last.js"}));
  // The outside tools are optional: where one is not installed, its checks are skipped and the
  // test can still pass.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tq " + path + " >/dev/null 2>&1").c_str()), 0);
    std::string listing = dir.Join("list.txt").string();
    ASSERT_EQ(std::system(("unzip -Z -l " + path + " > " + listing).c_str()), 0);
    auto text = testing::ReadFile(listing);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("-rw-r--r--  2.0 unx"), std::string::npos) << *text;
    // A mode that starts with d would mean an entry for a folder.
    EXPECT_EQ(text->find("drw"), std::string::npos) << *text;
    EXPECT_EQ(text->find(" ux "), std::string::npos) << *text;
  }
  if (std::system("command -v 7zz >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("7zz t " + path + " >/dev/null 2>&1").c_str()), 0);
  }
  // The raw headers: time and date zero, no extra field, Deflate.
  const std::string& z = *x;
  // The offsets are those of a zip local file header: 8 holds the compression method, 10 the time
  // and date, 28 the length of the extra field. This is the first header in the file, which
  // belongs to SIGNATURE, as its capital S sorts before the lower-case names.
  ASSERT_EQ(z.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(z[8], 8);
  EXPECT_EQ(z.substr(10, 4), std::string(4, '\0'));
  EXPECT_EQ(z.substr(28, 2), std::string(2, '\0'));
}

// The prefix of a text tells which step refused: "the package would not open" comes from opening
// the finished zip again, "sign" from the signer, and the SIGNATURE refusal has none because it
// happens before either.
TEST(Build, Refusals) {
  struct {
    std::string name;
    Files files;
    std::string text;
  } cases[] = {
      {"a SIGNATURE", {{"SIGNATURE", "{}"}}, "the files hold a SIGNATURE: a package is signed by Pack"},
      {"a climbing name", {{"a/../b", "x"}},
       "the package would not open: ext.bad_package: an entry's path is not allowed (relative part): \"a/../b\""},
      {"a file over 16 MiB", {{"big", std::string(kMaxFileBytes + 1, 'b')}},
       "the package would not open: ext.bad_package: big is too large"},
      {"a file and a folder", {{"lib", "x"}, {"lib/x.js", "y"}},
       "the package would not open: ext.bad_package: \"lib\" is a file and a folder"},
  };
  for (const auto& c : cases) {
    auto r = Build(c.files);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), c.text) << c.name;
  }
  Signer s = test::NewSigner("author");
  // The same refusal with a signer: a SIGNATURE among the files is not replaced by a fresh one.
  auto r = Build({{"SIGNATURE", "{}"}}, &s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "the files hold a SIGNATURE: a package is signed by Pack");
  Signer odd = s;
  odd.Class = "friend";
  r = Build({{"a", "b"}}, &odd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "sign: unknown signature class \"friend\"");
  // A seed without its public half. Class stays empty and counts as author, so the length of the
  // key is what fails.
  Signer shortKey{.Key = std::string(32, 'k')};
  r = Build({{"a", "b"}}, &shortKey);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "sign: not an ed25519 private key");
}

TEST(Build, SignatureText) {
  // The seed and public key of the first test vector of RFC 8032.
  std::string seed = "\x9d\x61\xb1\x9d\xef\xfd\x5a\x60\xba\x84\x4a\xf4\x92\xec\x2c\xc4"
                     "\x44\x49\xc5\x69\x7b\x32\x69\x19\x70\x3b\xac\x03\x1c\xae\x7f\x60";
  std::string pub = "\xd7\x5a\x98\x01\x82\xb1\x0a\xb7\xd5\x4b\xfe\xd3\xc9\x64\x07\x3a"
                    "\x0e\xe1\x72\xf3\xda\xa6\x23\x25\xaf\x02\x1a\x68\xf7\x07\x51\x1a";
  // Seed and public key together make the 64 bytes that sign expects. The "key" text in the prefix
  // below is the base64 of pub, the second half.
  Signer s{.Key = seed + pub};
  Sum digest = SHA256("anything");
  auto text = s.sign(digest);
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  const std::string prefix =
      "{\n  \"v\": 1,\n  \"alg\": \"ed25519\",\n  \"class\": \"author\",\n"
      "  \"key\": \"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\",\n  \"sig\": \"";
  ASSERT_TRUE(text->starts_with(prefix)) << *text;
  // A signature of 64 bytes takes 88 characters in base64: 21 full groups of three bytes and one
  // left over make 22 groups of four, the last ending in "==". The other 3 are the quote, the line
  // break and the brace.
  ASSERT_EQ(text->size(), prefix.size() + 88 + 3);
  EXPECT_EQ(text->substr(prefix.size() + 86), "==\"\n}");
  auto sig = DecodeBase64(text->substr(prefix.size(), 88));
  ASSERT_TRUE(sig.has_value());
  PublicKey k{};
  std::copy(pub.begin(), pub.end(), k.begin());
  EXPECT_TRUE(VerifyEd25519(k, SignedMessage("author", digest), *sig));
  // The class is part of the signed message, so a signature made for author does not hold for
  // reviewed.
  EXPECT_FALSE(VerifyEd25519(k, SignedMessage("reviewed", digest), *sig));

  // Known answer: the RFC's signature of the empty message, through the same signing.
  auto empty = SignEd25519(seed + pub, "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(HexLower(*empty),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
}

// An empty class is written out as "author" and not left blank, and Check, given a default Trust,
// reports the source of such a package as community.
TEST(Build, EmptyClassSignsAsAuthor) {
  Signer s = test::NewSigner("");
  auto bytes = Build(test::PluginFiles(), &s);
  ASSERT_TRUE(bytes.has_value());
  auto p = OpenBytes(*bytes);
  ASSERT_TRUE(p.has_value());
  EXPECT_NE(p->Signature()->find("\"class\": \"author\""), std::string::npos);
  auto v = Check(*p, Trust{});
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->Source, "community");
}

// File names count at the root only and in exact case, so src/package.json and Package.json are
// kept. Folder names must match the whole first part, which .github2 does not. The .wendext ending
// counts at any depth, but only at the very end of the path.
TEST(DevOnly, Paths) {
  struct {
    std::string_view path;
    bool dev;
  } cases[] = {{".git/config", true},       {".git", true},
               {"node_modules/x/index.js", true},
               {"testdata/a.json", true},   {".vscode/settings.json", true},
               {"package.json", true},      {"README.dev.md", true},
               {"dist/old.wendext", true},  {"x.wendext", true},
               {"src/package.json", false}, {"docs/testdata/a.json", false},
               {"Package.json", false},     {"main.ts", false},
               {".gitignore", true},        {"sub/.gitignore", false},
               {".github2/x", false},       {"old.wendext.bak", false}};
  for (const auto& c : cases) EXPECT_EQ(DevOnly(c.path), c.dev) << c.path;
}

}  // namespace
}  // namespace wendloft::pkg
