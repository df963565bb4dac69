/*
 * Checks the package code from key parsing and Base64 up to whole archives. Most tests build bytes
 * with Build, for a well-formed package, or with RawZip, for entries whose names, sizes, flags or
 * attributes Build has no parameter for. The bytes go through OpenBytes, and the signing tests
 * then pass the result to Check with a trust list made for the test. Refusals are compared by
 * their exact text, so rewording a message in the package code means changing the tables here. The
 * limit tests take their sizes from the constants in pkg.h but spell out the counts of entries and
 * files.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "postproc/unpack/zip/entry.h"
#include "ext/pkg/test_support.h"
#include "testing/temp_dir.h"

namespace wendloft::pkg {
namespace {

using test::Detail;
using test::Files;
using test::RawZip;
using test::Refusal;

// A failed result is recorded without stopping the test, and the empty string returned in its
// place makes the next OpenBytes fail too, since zero bytes are not a zip file.
std::string Must(base::Result<std::string> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  return r.value_or("");
}

// Source names are matched by exact letters: "Official" falls to rank 0 and the badge "ai", just
// like the empty string.
TEST(Source, RankBadgeAndRules) {
  struct {
    std::string_view source;
    int rank;
    std::string_view badge;
    bool official;
  } cases[] = {{"official", 3, "official", true},   {"reviewed", 2, "reviewed", false},
               {"community", 1, "community", false}, {"unsigned", 0, "ai", false},
               {"Official", 0, "ai", false},         {"", 0, "ai", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Rank(c.source), c.rank) << c.source;
    EXPECT_EQ(Badge(c.source), c.badge) << c.source;
    EXPECT_EQ(ManifestOptions(c.source).Official, c.official) << c.source;
  }
}

TEST(Keys, ParsePublicKeyAndFingerprint) {
  // The public key of the first test vector of RFC 8032.
  auto k = ParsePublicKey("  11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(HexLower(std::string_view(reinterpret_cast<const char*>(k->data()), 32)),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The fingerprint keeps 16 of the 32 bytes of the sum, which is 32 hex digits.
  Sum s = SHA256(std::string_view(reinterpret_cast<const char*>(k->data()), 32));
  EXPECT_EQ(Fingerprint(*k), HexLower(s).substr(0, 32));
  // In order: nothing at all, a key without its padding, one that decodes to 31 bytes, one of 3
  // bytes, and one with a blank in the middle. Trimming reaches only the two ends, so the inner
  // blank still counts as a bad character.
  for (std::string_view bad : {"", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ==",
                               "AAAA", "11qYAYKxCrfVS/7TyWQHOg7hc PapiMlrwIaaPcHURo="}) {
    auto r = ParsePublicKey(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Text(), "not an ed25519 public key (32 bytes in base64)");
  }
  EXPECT_EQ(BuiltinTrust().Official.size(), 1u);
  EXPECT_TRUE(BuiltinTrust().Reviewed.empty());
}

TEST(Base64, StrictWithPadding) {
  EXPECT_EQ(EncodeBase64("a"), "YQ==");
  EXPECT_EQ(EncodeBase64("ab"), "YWI=");
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(DecodeBase64("YWI=").value_or("?"), "ab");
  EXPECT_EQ(DecodeBase64("YQ==").value_or("?"), "a");
  // "YR==" has the right shape but is refused for its spare bits: R is 010001, of which two bits
  // finish the byte and the other four, 0001, should be zero. "YWI=\n" shows that the decoder
  // itself does not trim; ParsePublicKey does that before calling it.
  for (std::string_view bad : {"YQ", "YQ=", "Y===", "YQ==YQ==", "YW I=", "YWI=\n", "YR==", "Y*I="})
    EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
}

// With no files, the text that is hashed is just the header line. The fixed hex value therefore
// pins that line: any change to it would also make existing signatures stop matching.
TEST(Digest, EmptyPackageIsTheHeaderAlone) {
  auto bytes = Build({});
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
  auto p = OpenBytes(*bytes);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_TRUE(p->Files().empty());
  EXPECT_EQ(HexLower(p->Digest()), "e6f93ab1c52ccf4579c509f32cb9aaa5fcda77cb98fbcaf68ad51760a53b08dd");
}

TEST(Digest, NamesAndSumsInByteOrder) {
  // The files are handed over with "b" first, yet the digest and Files() must both come out in
  // byte order, "a/x" before "b".
  auto p = OpenBytes(Must(Build({{"b", "2"}, {"a/x", "1"}})));
  ASSERT_TRUE(p.has_value());
  std::string text = "wendext-digest-v1\n";
  // Each line is the name, a zero byte, the hex sum and a line feed. The zero byte is added as a
  // char, because the string literal "\0" would append nothing.
  text += std::string("a/x") + '\0' + HexLower(SHA256("1")) + "\n";
  text += std::string("b") + '\0' + HexLower(SHA256("2")) + "\n";
  EXPECT_EQ(HexLower(p->Digest()), HexLower(SHA256(text)));
  EXPECT_EQ(p->Files(), (std::vector<std::string>{"a/x", "b"}));
  EXPECT_EQ(p->Read("a/x").value_or("?"), "1");
  EXPECT_FALSE(p->Read("c").has_value());
  EXPECT_FALSE(p->Signature().has_value());
  auto fs = p->FS();
  EXPECT_EQ(fs->Read("a/x", 10).value_or("?"), "1");
  // Build was given no folder "a"; the tree knows it only from the path "a/x".
  EXPECT_TRUE(fs->Stat("a").value_or(base::TreeEntry{}).Dir);
}

// Gives each signing test three keys, of which the trust list knows two, and a helper that opens
// and checks in one step. GoogleTest makes a new fixture for every test, so a change to these
// members does not reach the next one.
class Signing : public ::testing::Test {
 protected:
  Signer official = test::NewSigner("official");
  Signer reviewed = test::NewSigner("reviewed");
  Signer stranger = test::NewSigner("author");
  // Reads the two signers in its initializer, so it has to stay declared below them. The
  // stranger's key is left out on purpose.
  Trust trust{.Official = {test::PublicOf(official)}, .Reviewed = {test::PublicOf(reviewed)}};

  // Keeps the key and swaps the class, so that what a key may claim and what it does claim can be
  // varied separately.
  Signer as(const Signer& s, std::string_view cls) { return Signer{.Key = s.Key, .Class = std::string(cls)}; }

  // Errors of opening and of checking come back the same way; a test that needs to know which step
  // failed calls OpenBytes itself.
  base::Result<Verified> check(const std::string& bytes) {
    auto p = OpenBytes(bytes);
    if (!p) return base::Fail(p.error());
    return Check(*p, trust);
  }
};

// A key may claim its own class or a lower one, and the source follows the claim rather than the
// key: the official key signing as "author" gives "community". A claim above the key's class is
// refused, as when the reviewed key (rank 2) claims official (rank 3).
TEST_F(Signing, KeyClassesAndClaims) {
  struct {
    std::string name;
    const Signer* key;
    std::string cls;
    std::string source;   // empty when refused
    std::string refusal;  // the refusal text
  } cases[] = {
      {"official as official", &official, "official", "official", ""},
      {"official as reviewed", &official, "reviewed", "reviewed", ""},
      {"official as author", &official, "author", "community", ""},
      {"reviewed as reviewed", &reviewed, "reviewed", "reviewed", ""},
      {"reviewed as author", &reviewed, "author", "community", ""},
      {"reviewed claiming official", &reviewed, "official", "", "the key does not hold the class \"official\""},
      {"unknown as author", &stranger, "author", "community", ""},
      {"unknown with empty class", &stranger, "", "community", ""},
      {"unknown claiming reviewed", &stranger, "reviewed", "", "the key does not hold the class \"reviewed\""},
      {"unknown claiming official", &stranger, "official", "", "the key does not hold the class \"official\""},
  };
  for (const auto& c : cases) {
    Signer s = as(*c.key, c.cls);
    // Ids that begin with "official." load only for the official source, so the other rows need a
    // different id or the manifest would fail them.
    std::string id = c.source == "official" ? "official.tool" : "acme.tool";
    auto v = check(Must(Build(test::PluginFiles(id), &s)));
    if (c.source.empty()) {
      ASSERT_FALSE(v.has_value()) << c.name;
      EXPECT_EQ(Refusal(v.error()), c.refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(v.has_value()) << c.name << ": " << v.error().Text();
    EXPECT_EQ(v->Source, c.source) << c.name;
    // The fingerprint belongs to the key and stays the same whichever class was claimed.
    EXPECT_EQ(v->Fingerprint, Fingerprint(test::PublicOf(s))) << c.name;
    EXPECT_EQ(v->Manifest.ID, id) << c.name;
  }
}

TEST_F(Signing, UnsignedPackage) {
  auto v = check(Must(Build(test::PluginFiles())));
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->Source, "unsigned");
  EXPECT_EQ(v->Fingerprint, "");
}

// The key is an official one, but the signature claims only "reviewed". The signature itself
// passes, and the refusal comes from loading the manifest, hence the code ext.bad_package and not
// the one for bad signatures.
TEST_F(Signing, OfficialIdNeedsTheOfficialClass) {
  Signer s = as(official, "reviewed");
  auto v = check(Must(Build(test::PluginFiles("official.tool"), &s)));
  ASSERT_FALSE(v.has_value());
  auto e = model::ErrorOf(v.error());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Code, "ext.bad_package");
  EXPECT_NE(Detail(v.error()).find("official. is for the plugins that carry the official signature"), std::string::npos)
      << Detail(v.error());
  // Unsigned, the same manifest is refused too; signed as official it loads.
  EXPECT_EQ(model::CodeOf(check(Must(Build(test::PluginFiles("official.tool")))).error()), "ext.bad_package");
  Signer o = as(official, "official");
  EXPECT_TRUE(check(Must(Build(test::PluginFiles("official.tool"), &o))).has_value());
}

TEST_F(Signing, ChangesBreakTheSignature) {
  Signer s = as(stranger, "author");
  Files files = test::PluginFiles();
  files["lib/a.js"] = "export const a = 1;";
  auto p = OpenBytes(Must(Build(files, &s)));
  ASSERT_TRUE(p.has_value());
  // Finds an entry by name for the changes below. A missing name fails the test but still has to
  // return a reference, so the list must not be empty.
  auto entry = [](std::vector<RawEntry>& es, std::string_view name) -> RawEntry& {
    for (RawEntry& e : es)
      if (e.Name == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return es.front();
  };
  // Each change works on the entries of a signed package and leaves a well-formed archive, with
  // the old signature still in it. The flipped byte turns the "c" of "const" into "b", and the
  // rename keeps the content, which shows that names are covered too.
  struct {
    std::string name;
    std::function<void(std::vector<RawEntry>&)> change;
  } cases[] = {
      {"a flipped byte", [&](auto& es) { entry(es, "lib/a.js").Data[7] ^= 1; }},
      {"a rename", [&](auto& es) { entry(es, "lib/a.js").Name = "lib/b.js"; }},
      {"an added file", [](auto& es) { es.push_back({.Name = "extra.txt", .Data = "x"}); }},
      {"a removed file", [](auto& es) { std::erase_if(es, [](const RawEntry& e) { return e.Name == "lib/a.js"; }); }},
      {"an edited class",
       [&](auto& es) {
         // The 8 characters replaced are the word author with its two quotes. The files and their
         // digest stay as they were; verification fails because the signed message also contains
         // the class.
         std::string& sig = entry(es, "SIGNATURE").Data;
         sig.replace(sig.find("\"author\""), 8, "\"reviewed\"");
       }},
  };
  // Unchanged, the rebuilt archive still verifies.
  EXPECT_TRUE(check(RawZip(test::EntriesOf(*p))).has_value());
  Trust wide = trust;
  wide.Reviewed.push_back(test::PublicOf(stranger));  // so the edited class is held by the key
  for (const auto& c : cases) {
    auto es = test::EntriesOf(*p);
    c.change(es);
    auto q = OpenBytes(RawZip(es));
    // Opening must succeed here, so that the refusal below can only come from Check.
    ASSERT_TRUE(q.has_value()) << c.name << ": " << q.error().Text();
    auto v = Check(*q, wide);
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_EQ(Refusal(v.error()), "the signature does not match the files") << c.name;
  }
}

TEST_F(Signing, SignatureFileReading) {
  Signer s = as(stranger, "author");
  Files files = test::PluginFiles();
  auto p = OpenBytes(Must(Build(files, &s)));
  ASSERT_TRUE(p.has_value());
  const std::string good = *p->Signature();
  // Puts other text in place of the signature and checks the package again. It overwrites the last
  // entry, so it relies on EntriesOf listing SIGNATURE at the end.
  auto withSignature = [&](const std::string& sig) {
    auto es = test::EntriesOf(*p);
    es.back().Data = sig;
    return check(RawZip(es));
  };
  // Changes the first match only. The text looked for must be present: otherwise find gives npos
  // and replace throws std::out_of_range.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The prefix searched for is 8 characters long, and 32 bytes in Base64 with padding take 44.
  std::string key = good.substr(good.find("\"key\": \"") + 8, 44);
  // The signature covers the class and the file digest, not the text of SIGNATURE, so harmless
  // rewriting such as "V" for "v" or blank lines at the end still verifies. Blanks around the key
  // are trimmed, those in the signature value are not. An empty SIGNATURE is an unreadable one and
  // does not make the package unsigned, and leaving out the version reads as 0.
  struct {
    std::string name;
    std::string text;
    std::string refusal;  // empty: verifies
  } cases[] = {
      {"zero bytes", "", "unreadable signature: the signature is not readable: "},
      {"a member comment", replaced("\"v\": 1,", "\"v\": 1, \"comment\": \"hi\","),
       "unreadable signature: the signature is not readable: json: unknown field \"comment\""},
      {"V in capitals", replaced("\"v\": 1", "\"V\": 1"), ""},
      {"a second object", good + " {}", "unreadable signature: the signature has more than one object"},
      {"blanks after it", good + "\n\n", ""},
      {"version 2", replaced("\"v\": 1", "\"v\": 2"),
       "unreadable signature: the signature is of a kind this app does not know (v2, \"ed25519\")"},
      {"another algorithm", replaced("\"ed25519\"", "\"rsa\""),
       "unreadable signature: the signature is of a kind this app does not know (v1, \"rsa\")"},
      {"no version", replaced("\"v\": 1,", ""),
       "unreadable signature: the signature is of a kind this app does not know (v0, \"ed25519\")"},
      {"an unknown class", replaced("\"author\"", "\"friend\""),
       "unreadable signature: the signature has an unknown class \"friend\""},
      {"a short key", replaced(key, "AAAA"), "unreadable signature: not an ed25519 public key (32 bytes in base64)"},
      {"a key with blanks", replaced(key, " " + key + " "), ""},
      {"a signature with blanks", replaced("\"sig\": \"", "\"sig\": \" "),
       "unreadable signature: the signature value is not an ed25519 signature"},
      {"a version as text", replaced("\"v\": 1", "\"v\": \"1\""),
       "unreadable signature: the signature is not readable: json: \"v\" is not an integer"},
  };
  for (const auto& c : cases) {
    auto v = withSignature(c.text);
    if (c.refusal.empty()) {
      EXPECT_TRUE(v.has_value()) << c.name << ": " << v.error().Text();
      continue;
    }
    ASSERT_FALSE(v.has_value()) << c.name;
    // Only the start is compared here, because the rest of the message is the JSON parser's own
    // wording.
    if (c.name == "zero bytes") {
      EXPECT_TRUE(Refusal(v.error()).starts_with(c.refusal)) << Refusal(v.error());
    } else {
      EXPECT_EQ(Refusal(v.error()), c.refusal) << c.name;
    }
  }
}

// ---- limits ----

std::vector<RawEntry> Plain(size_t n, std::string_view prefix = "f") {
  // Numbered names such as f0, f1 and f2 keep the entries distinct, so that the rule against
  // duplicates does not fire before the count does.
  std::vector<RawEntry> es;
  for (size_t i = 0; i < n; i++) es.push_back({.Name = base::Sprintf("%s%d", prefix, i), .Data = "x"});
  return es;
}

// The upper 16 bits of the attributes hold the Unix mode, where 040755 is a directory, and 0x10 is
// the MS-DOS directory bit.
std::vector<RawEntry> Folders(size_t n) {
  std::vector<RawEntry> es;
  for (size_t i = 0; i < n; i++)
    es.push_back({.Name = base::Sprintf("d%d/", i), .Deflate = false, .ExternalAttrs = (040755u << 16) | 0x10});
  return es;
}

// Keeps the order of both lists, which the rows about the place of SIGNATURE depend on.
std::vector<RawEntry> Join(std::vector<RawEntry> a, const std::vector<RawEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The empty string stands for a package that opened, which lets the tables below hold accepted and
// refused archives side by side.
std::string OpenDetail(const std::string& bytes) {
  auto p = OpenBytes(bytes);
  return p ? "" : Detail(p.error());
}

TEST(Limits, ArchiveSize) {
  // Stored entries padded so that the archive is exactly 64 MiB.
  std::vector<RawEntry> es;
  for (std::string_view n : {"a", "b", "c", "d"})
    es.push_back({.Name = std::string(n), .Data = std::string(kMaxFileBytes, 'x'), .Deflate = false});
  // With the last entry emptied, the archive's size is three full files plus all the zip headers.
  // What is left up to 64 MiB goes to the last entry, which ends up slightly under 16 MiB, so
  // neither the limit for one file nor the one for the total is reached first.
  es.back().Data.resize(0);
  size_t overhead = RawZip(es).size();
  es.back().Data.resize(static_cast<size_t>(kMaxPackageBytes) - overhead, 'x');
  std::string bytes = RawZip(es);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kMaxPackageBytes));
  EXPECT_EQ(OpenDetail(bytes), "");
  // A single byte more crosses the limit while the entries stay the same.
  bytes += '\0';
  EXPECT_EQ(OpenDetail(bytes), "the package is too large");
}

TEST(Limits, Counts) {
  // The content "{}" would not pass as a signature, but opening does not parse it; that is left to
  // Check.
  RawEntry sig{.Name = "SIGNATURE", .Data = "{}"};
  // Folders count as entries but not as files: 1000 files with 1000 folders open, and one more
  // folder is an entry too many. SIGNATURE takes a place among the files, so after 1000 files it
  // is the 1001st, while with 999 files the total is exactly 1000.
  struct {
    std::string name;
    std::vector<RawEntry> entries;
    std::string detail;
  } cases[] = {
      {"2000 entries", Join(Plain(1000), Folders(1000)), ""},
      {"2001 entries", Join(Plain(1000), Folders(1001)), "too many entries"},
      {"1000 files", Plain(1000), ""},
      {"1001 files", Plain(1001), "too many files"},
      {"a signature after the 1000th file", Join(Plain(1000), {sig}), "too many files"},
      {"a signature before 999 files", Join({sig}, Plain(999)), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenDetail(RawZip(c.entries)), c.detail) << c.name;
}

TEST(Limits, Sizes) {
  auto one = [](RawEntry e) { return std::vector<RawEntry>{std::move(e)}; };
  // Five files of 16 MiB make 80 MiB, over the 64 MiB allowed together, while four make exactly
  // 64. Zero bytes compress to almost nothing, so the archive itself stays far below its own
  // limit.
  std::vector<RawEntry> zeros;
  for (int i = 0; i < 5; i++) zeros.push_back({.Name = base::Sprintf("z%d", i), .Data = std::string(kMaxFileBytes, '\0')});
  // The declared size and the real data are each held to the limit. One byte of data declared as
  // 16 MiB + 1 is refused for its declaration, and 16 MiB + 1 of data declared as 16 MiB is caught
  // when it is read. A size that is too small, too large or paired with a wrong checksum also
  // fails the opening, so no later Read meets such an entry.
  struct {
    std::string name;
    std::vector<RawEntry> entries;
    std::string detail;
  } cases[] = {
      {"SIGNATURE of 4096", one({.Name = "SIGNATURE", .Data = std::string(4096, ' ')}), ""},
      {"SIGNATURE of 4097", one({.Name = "SIGNATURE", .Data = std::string(4097, ' ')}), "SIGNATURE is too large"},
      {"a file of 16 MiB", one({.Name = "big", .Data = std::string(kMaxFileBytes, 'a')}), ""},
      {"declared 16 MiB + 1", one({.Name = "big", .Data = "a", .DeclaredSize = kMaxFileBytes + 1}), "big is too large"},
      {"a file of 16 MiB + 1 declared as 16 MiB",
       one({.Name = "big", .Data = std::string(kMaxFileBytes + 1, 'a'), .DeclaredSize = kMaxFileBytes}),
       "big cannot be read: larger than it says"},
      {"larger than it says", one({.Name = "f", .Data = "hello world", .DeclaredSize = 5}),
       "f cannot be read: larger than it says"},
      {"stored, larger than it says", one({.Name = "f", .Data = "hello world", .Deflate = false, .DeclaredSize = 5}),
       "f cannot be read: larger than it says"},
      {"shorter than it says", one({.Name = "f", .Data = "hello", .DeclaredSize = 9}),
       "f cannot be read: zip: unexpected end of file"},
      {"a CRC mismatch", one({.Name = "f", .Data = "hello", .CRC = 1}), "f cannot be read: zip: checksum error"},
      {"four files of 16 MiB", std::vector<RawEntry>(zeros.begin(), zeros.begin() + 4), ""},
      {"five files of 16 MiB", zeros, "the files are too large together"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenDetail(RawZip(c.entries)), c.detail) << c.name;
}

TEST(Limits, DamagedArchives) {
  std::string good = RawZip({{.Name = "a.txt", .Data = "hello hello hello"}});
  EXPECT_EQ(OpenDetail(good), "");
  EXPECT_TRUE(OpenDetail("not a zip at all").starts_with("not a zip file: ")) << OpenDetail("not a zip at all");
  EXPECT_TRUE(OpenDetail("").starts_with("not a zip file: "));
  // Counted from the end, 22 bytes are the end record, 46 the fixed part of the directory header
  // and 5 the name "a.txt". The cut keeps the directory but drops all but 10 bytes of the entry it
  // points to.
  std::string cut = good.substr(0, 10) + good.substr(good.size() - 22 - 46 - 5);
  EXPECT_FALSE(OpenDetail(cut).empty());
  std::string broken = good;
  // The local header takes 30 bytes and the name 5, so this is the second byte of the data.
  broken[30 + 5 + 1] ^= 0x55;  // inside the compressed data
  EXPECT_TRUE(OpenDetail(broken).starts_with("a.txt cannot be read: ")) << OpenDetail(broken);
  // A method the reader lacks.
  std::string bzip = good;
  // The method is stored twice, at offset 8 of the local header and at offset 10 of the directory
  // header, and both are changed so that they agree.
  bzip[8] = 12;
  bzip[bzip.size() - 22 - 46 - 5 + 10] = 12;
  EXPECT_EQ(OpenDetail(bzip), "a.txt cannot be read: zip: unsupported compression algorithm");
}

TEST(Limits, BadPackageCarriesTheStepAsCause) {
  auto p = OpenBytes(RawZip({{.Name = "f", .Data = "hello", .CRC = 1}}));
  ASSERT_FALSE(p.has_value());
  auto e = model::ErrorOf(p.error());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Code, "ext.bad_package");
  // The zip reader's error must stay in the chain, so callers can test for it and need not compare
  // texts.
  EXPECT_TRUE(base::Is(p.error(), zip::ErrChecksum));
  auto q = OpenBytes(RawZip(Plain(1001)));
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(model::ErrorOf(q.error())->Err.Text(), "too many files");
}

// ---- entry names ----

TEST(EntryNames, Rules) {
  // The upper half holds the Unix mode, whose leading digits give the kind: 012 for a symbolic
  // link and 01 for a named pipe.
  constexpr std::uint32_t kLink = 0120777u << 16, kPipe = 010644u << 16;
  // Reserved names are compared without regard to case, in any folder, and by the part before the
  // first dot, which is why "nul.tar.gz" is refused and "console.js" is not. The digits run from 1
  // to 9, so "com0.js" and "com10.js" open. The literal with the control character is split in two
  // because "\x01b" would be read as one longer hex escape.
  struct {
    std::string name;
    std::uint32_t attrs = kRegularFileAttrs;
    std::string detail;  // empty: opens
  } cases[] = {
      {"", kRegularFileAttrs, "an entry has no name"},
      {"a/./b", kRegularFileAttrs, "an entry's path is not allowed (relative part): \"a/./b\""},
      {"a//b", kRegularFileAttrs, "an entry's path is not allowed (empty part): \"a//b\""},
      {"../x", kRegularFileAttrs, "an entry's path is not allowed (relative part): \"../x\""},
      {"x.", kRegularFileAttrs, "an entry's path is not allowed (ends in a dot or a space): \"x.\""},
      {"x ", kRegularFileAttrs, "an entry's path is not allowed (ends in a dot or a space): \"x \""},
      {"CON.txt", kRegularFileAttrs, "an entry's path is not allowed (reserved name): \"CON.txt\""},
      {"lpt1", kRegularFileAttrs, "an entry's path is not allowed (reserved name): \"lpt1\""},
      {"dir/Aux", kRegularFileAttrs, "an entry's path is not allowed (reserved name): \"dir/Aux\""},
      {"nul.tar.gz", kRegularFileAttrs, "an entry's path is not allowed (reserved name): \"nul.tar.gz\""},
      {"com9", kRegularFileAttrs, "an entry's path is not allowed (reserved name): \"com9\""},
      {"a\\b", kRegularFileAttrs, "an entry's name has a character that is not allowed: \"a\\\\b\""},
      {"c:x", kRegularFileAttrs, "an entry's name has a character that is not allowed: \"c:x\""},
      {"/etc/x", kRegularFileAttrs, "an entry's path is absolute: \"/etc/x\""},
      {"a\x01" "b", kRegularFileAttrs, "an entry's name has a control character: \"a\\x01b\""},
      {"a\u0085b", kRegularFileAttrs, "an entry's name has a control character: \"a\\u0085b\""},
      {"a\x7f", kRegularFileAttrs, "an entry's name has a control character: \"a\\x7f\""},
      {std::string(241, 'n'), kRegularFileAttrs, "an entry's name is too long: \"" + std::string(241, 'n') + "\""},
      {std::string(240, 'n'), kRegularFileAttrs, ""},
      {"bad\xff", kRegularFileAttrs, "an entry's name is not UTF-8: \"bad\\xff\""},
      {"link", kLink, "a symbolic link is not allowed: \"link\""},
      {"pipe", kPipe, "only files and folders are allowed: \"pipe\""},
      {"file/", kRegularFileAttrs, "a file is named as a folder: \"file/\""},
      {"dir/", 040755u << 16, ""},
      {"com0.js", kRegularFileAttrs, ""},
      {"lpt0", kRegularFileAttrs, ""},
      {"console.js", kRegularFileAttrs, ""},
      {"com10.js", kRegularFileAttrs, ""},
      {".hidden", kRegularFileAttrs, ""},
      {"日本/語.txt", kRegularFileAttrs, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OpenDetail(RawZip({{.Name = c.name, .Data = "x", .ExternalAttrs = c.attrs}})), c.detail)
        << base::Quote(c.name);
}

TEST(EntryNames, MSDOSFolderAndEncryptedEntry) {
  // A folder by its MS-DOS attribute alone, from a creator other than Unix.
  EXPECT_EQ(OpenDetail(RawZip({{.Name = "dir", .Data = "", .MadeBy = 20, .ExternalAttrs = 0x10}})), "");
  // A creator value of 20 has a zero high byte, which stands for MS-DOS, and the attributes say
  // nothing, so the slash at the end alone makes this a folder. With a regular Unix mode the same
  // kind of name is refused in the table above.
  EXPECT_EQ(OpenDetail(RawZip({{.Name = "dir/", .Data = "", .MadeBy = 20, .ExternalAttrs = 0}})), "");
  // Bit 0 of the flags marks encryption. The data here is plain, so the flag alone decides.
  EXPECT_EQ(OpenDetail(RawZip({{.Name = "sealed", .Data = "x", .Flags = 1}})), "an encrypted entry: \"sealed\"");
}

TEST(EntryNames, TwiceAndFileAndFolder) {
  // The message names the later entry and then the earlier one it collides with. Case is ignored
  // beyond ASCII as well, and the clash of file and folder is found in either order: in "deeper"
  // the file comes after the path beneath it. The reserved signature name matters only at the top,
  // so "docs/signature" is an ordinary file.
  struct {
    std::string name;
    std::vector<std::string> names;
    std::string detail;
  } cases[] = {
      {"letter case", {"Main.ts", "main.ts"}, "\"main.ts\" is there twice (as \"Main.ts\")"},
      {"unicode case", {"Ärger.txt", "ärger.txt"}, "\"ärger.txt\" is there twice (as \"Ärger.txt\")"},
      {"signature in other case", {"Signature"}, "\"Signature\" is not the name of the signature"},
      {"signature in lower case", {"signature"}, "\"signature\" is not the name of the signature"},
      {"signature in a folder", {"docs/signature"}, ""},
      {"a file and a folder", {"lib", "lib/x.js"}, "\"lib\" is a file and a folder"},
      {"deeper", {"lib/x.js/y", "lib/x.js"}, "\"lib/x.js\" is a file and a folder"},
      {"a folder entry beside its files", {"lib/", "lib/x.js"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<RawEntry> es;
    for (const std::string& n : c.names) {
      RawEntry e{.Name = n, .Data = "x"};
      // Without a directory mode, "lib/" would be refused as a file named as a folder.
      if (n.ends_with('/')) e.ExternalAttrs = 040755u << 16;
      es.push_back(e);
    }
    EXPECT_EQ(OpenDetail(RawZip(es)), c.detail) << c.name;
  }
}

// ---- archives made by other tools ----

bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

TEST(OtherTools, SymlinkAndPasswordFromInfoZip) {
  if (!Shell("command -v zip")) GTEST_SKIP() << "no zip program";
  testing::TempDir dir;
  std::string d = dir.Path().string();
  dir.WriteFile("plain.txt", "plain");
  ASSERT_EQ(::symlink("plain.txt", (d + "/ln").c_str()), 0);
  // Here a real zip program writes the encryption flag and the link mode, where the tests above
  // set them by hand. The option -y stores the link itself; without it zip would follow the link
  // and pack the text file.
  struct {
    std::string cmd;
    std::string detail;
  } cases[] = {
      {"zip -q -X p1.zip plain.txt", ""},
      {"zip -q -X -P secret p2.zip plain.txt", "an encrypted entry: \"plain.txt\""},
      {"zip -q -X -y p3.zip ln", "a symbolic link is not allowed: \"ln\""},
  };
  int i = 1;
  for (const auto& c : cases) {
    // The change of folder happens in the child shell only, so OpenFile below needs the full path.
    ASSERT_TRUE(Shell("cd " + d + " && " + c.cmd)) << c.cmd;
    // The counter has to follow the archive names in the commands, p1 to p3, so rows cannot be
    // reordered without renaming them.
    auto p = OpenFile(d + base::Sprintf("/p%d.zip", i++));
    EXPECT_EQ(p ? "" : Detail(p.error()), c.detail) << c.cmd;
  }
  auto missing = OpenFile(d + "/none.zip");
  ASSERT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace wendloft::pkg
