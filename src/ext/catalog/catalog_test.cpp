/*
 * Checks the index code through its public functions, mostly with tables of cases that hold an
 * input and the exact result or message. The Parse tests start from one valid JSON entry, change a
 * single thing and compare the error text, so a reworded message in the catalog code breaks them.
 * The Index test writes a hand-built index, compares the whole text and parses it again. The
 * remaining tests cover language fallback, address resolution and version comparison, and need no
 * index text.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json_codec.h"
#include "ext/catalog/catalog.h"

namespace wendloft::catalog {
namespace {

// Meets the sum rule exactly: 64 characters, all lower-case hex digits.
const std::string kSum = std::string(64, 'a');

// Holds just the keys an entry needs to validate, so a test that changes one of them knows what
// caused the error. The optional keys are absent, which shows that they may be.
base::Json ValidEntry(std::string_view id = "official.pypi") {
  base::Json e = base::Json::object();
  e["id"] = id;
  e["version"] = "1.0.0";
  e["kind"] = "rules";
  e["url"] = "p.wendext";
  e["sha256"] = kSum;
  e["size"] = 100;
  e["name"] = {{"en", "PyPI"}};
  return e;
}

// A null schema leaves the key out altogether, which is how the missing-schema case is made.
std::string IndexText(const std::vector<base::Json>& entries, base::Json schema = 1) {
  base::Json j = base::Json::object();
  if (!schema.is_null()) j["schema"] = schema;
  j["plugins"] = entries;
  return j.dump();
}

// An empty string stands for success, so cases that should parse expect "".
std::string ParseError(const std::string& text) {
  auto r = Parse(text);
  return r ? "" : r.error().Text();
}

TEST(Parse, SizeAndSchema) {
  std::string text = IndexText({ValidEntry()});
  // Spaces after a JSON document are allowed, so padding brings the text to exactly 4194304 bytes
  // without changing its meaning. One more space then crosses the limit.
  std::string exact = text + std::string(kMaxIndexBytes - text.size(), ' ');
  EXPECT_EQ(ParseError(exact), "");
  EXPECT_EQ(ParseError(exact + " "), "catalog: the index is over 4194304 bytes");
  // The size is held before decoding: text that does not read is refused for its size.
  EXPECT_EQ(ParseError(std::string(kMaxIndexBytes + 1, '{')), "catalog: the index is over 4194304 bytes");
  auto newer = Parse(IndexText({}, 2));
  ASSERT_FALSE(newer.has_value());
  // Matches the error value itself as well as its text, since callers can tell this case apart
  // with base::Is.
  EXPECT_TRUE(base::Is(newer.error(), ErrNewerSchema));
  EXPECT_EQ(newer.error().Text(), "catalog: the index is of a newer schema than this app reads");
  // A missing schema decodes as 0, so it gives the same message as an explicit 0 or a negative
  // number.
  EXPECT_EQ(ParseError(IndexText({}, nullptr)), "catalog: the index has no schema");
  EXPECT_EQ(ParseError(IndexText({}, 0)), "catalog: the index has no schema");
  EXPECT_EQ(ParseError(IndexText({}, -1)), "catalog: the index has no schema");
  EXPECT_TRUE(ParseError("[").starts_with("catalog: the index does not read: ")) << ParseError("[");
  // A schema of the wrong JSON type fails in decoding, before its value is looked at.
  EXPECT_TRUE(ParseError(R"({"schema": "1"})").starts_with("catalog: the index does not read: "));
  // Unknown keys are ignored; keys match in any letter case.
  auto ok = Parse(R"({"Schema": 1, "extra": true, "PLUGINS": []})");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_TRUE(ok->Plugins.empty());
}

TEST(Parse, Entries) {
  // Builds a fresh entry on each call, so no change leaks from one case into the next.
  auto with = [](std::function<void(base::Json&)> change) {
    base::Json e = ValidEntry();
    change(e);
    return ParseError(IndexText({e}));
  };
  // The prefix has 9 characters and 56 more make 65, one over the limit. The case that cuts it to
  // 64 must pass.
  const std::string id65 = "official." + std::string(56, 'a');
  // Each row changes one property. The limits are tested from both sides, as with 67108864 and
  // 67108865 bytes for the size, so an off-by-one slip in a comparison shows up.
  struct {
    std::string name;
    std::function<void(base::Json&)> change;
    std::string error;
  } cases[] = {
      {"valid", [](base::Json&) {}, ""},
      {"no official prefix", [](base::Json& e) { e["id"] = "acme.pypi"; },
       "catalog: \"acme.pypi\" is not the id of an official plugin"},
      {"upper case", [](base::Json& e) { e["id"] = "official.PyPI"; },
       "catalog: \"official.PyPI\" is not the id of an official plugin"},
      {"65 characters", [&](base::Json& e) { e["id"] = id65; },
       "catalog: \"" + id65 + "\" is not the id of an official plugin"},
      {"64 characters", [&](base::Json& e) { e["id"] = id65.substr(0, 64); }, ""},
      {"an underscore", [](base::Json& e) { e["id"] = "official.py_pi"; }, ""},
      {"a bad version", [](base::Json& e) { e["version"] = "1.0"; },
       "catalog: official.pypi: version \"1.0\" is not a semantic version"},
      {"a leading v", [](base::Json& e) { e["version"] = "v1.0.0"; }, ""},
      {"a bad minimum", [](base::Json& e) { e["minAppVersion"] = "soon"; },
       "catalog: official.pypi: minAppVersion \"soon\" is not a semantic version"},
      {"a bad kind", [](base::Json& e) { e["kind"] = "binary"; },
       "catalog: official.pypi: kind \"binary\" is neither rules nor script"},
      {"no url", [](base::Json& e) { e.erase("url"); }, "catalog: official.pypi: no url"},
      {"an upper-case sum", [](base::Json& e) { e["sha256"] = std::string(64, 'A'); },
       "catalog: official.pypi: sha256 is not 64 hex digits"},
      {"a short sum", [](base::Json& e) { e["sha256"] = std::string(63, 'a'); },
       "catalog: official.pypi: sha256 is not 64 hex digits"},
      {"size 0", [](base::Json& e) { e["size"] = 0; }, "catalog: official.pypi: size 0 is not a package's"},
      {"size 64 MiB", [](base::Json& e) { e["size"] = 67108864; }, ""},
      {"size 64 MiB + 1", [](base::Json& e) { e["size"] = 67108865; },
       "catalog: official.pypi: size 67108865 is not a package's"},
      {"an icon of 8192", [](base::Json& e) { e["icon"] = std::string(8192, 'i'); }, ""},
      {"an icon of 8193", [](base::Json& e) { e["icon"] = std::string(8193, 'i'); },
       "catalog: official.pypi: the icon is 8193 bytes, over 8192"},
      {"a zh-CN name only", [](base::Json& e) { e["name"] = {{"zh-CN", "包"}}; }, ""},
      {"empty names", [](base::Json& e) { e["name"] = {{"en", ""}, {"zh-CN", ""}}; }, "catalog: official.pypi: no name"},
      {"no names", [](base::Json& e) { e.erase("name"); }, "catalog: official.pypi: no name"},
  };
  for (const auto& c : cases) EXPECT_EQ(with(c.change), c.error) << c.name;

  // The same ID twice is found after both validate; an invalid second entry is reported first.
  EXPECT_EQ(ParseError(IndexText({ValidEntry(), ValidEntry("official.fdroid"), ValidEntry()})),
            "catalog: official.pypi is listed twice");
  // This entry repeats the first one's ID and also has a bad kind. Expecting the kind error fixes
  // the order in Parse: validate, then look for duplicates.
  base::Json bad = ValidEntry();
  bad["kind"] = "x";
  EXPECT_EQ(ParseError(IndexText({ValidEntry(), bad})), "catalog: official.pypi: kind \"x\" is neither rules nor script");
}

// The rows follow the order of the fallbacks: the exact tag, shorter tags, a sibling region,
// English, then the first key. With "de" and "cs" and a request for "fr", the result is "C",
// because keys are taken in byte order and not as listed.
TEST(Text, Fallbacks) {
  struct {
    std::string name;
    Texts table;
    std::string language;
    std::string want;
  } cases[] = {
      {"an underscore key", {{"zh_CN", "简"}, {"en", "E"}}, "zh-cn", "简"},
      {"a sibling region", {{"zh-CN", "简"}, {"en", "E"}}, "zh-TW", "简"},
      {"three parts", {{"zh-Hant", "繁"}, {"zh", "中"}}, "zh-Hant-TW", "繁"},
      {"English for another", {{"en", "E"}, {"de", "D"}}, "fr", "E"},
      {"the first key otherwise", {{"de", "D"}, {"cs", "C"}}, "fr", "C"},
      {"empty texts left out", {{"fr", ""}, {"de", "D"}}, "fr", "D"},
      {"blank keys trimmed", {{" FR ", "F"}}, "fr", "F"},
      {"an empty language", {{"de", "D"}, {"en", "E"}}, "", "E"},
      {"an empty table", {}, "en", ""},
      {"only empty texts", {{"en", ""}}, "en", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.table, c.language), c.want) << c.name;
  EXPECT_EQ(norm(" zh_Hant_TW "), "zh-hant-tw");
}

TEST(Resolve, AgainstTheIndex) {
  auto index = base::ParseURL("https://plugins.example.com/v1/index.json");
  ASSERT_TRUE(index.has_value());
  // The base address ends in "index.json", so a relative reference replaces that last part and
  // stays under "/v1/". A leading "/" drops the path, a leading "//" also replaces the host, and a
  // full address replaces everything.
  struct {
    std::string ref;
    std::string want;  // empty: fails
    std::string error;
  } cases[] = {
      {"pkgs/pypi.wendext", "https://plugins.example.com/v1/pkgs/pypi.wendext", ""},
      {"../p.wendext", "https://plugins.example.com/p.wendext", ""},
      {"./a/./b/../p.wendext", "https://plugins.example.com/v1/a/p.wendext", ""},
      {"/p.wendext", "https://plugins.example.com/p.wendext", ""},
      {"//cdn.example.net/p.wendext", "https://cdn.example.net/p.wendext", ""},
      {"http://other.example.org/x/p.wendext", "http://other.example.org/x/p.wendext", ""},
      {"file:///etc/passwd", "", "catalog: the package address \"file:///etc/passwd\" has no host"},
      {"mailto:x@example.com", "", "catalog: the package address \"mailto:x@example.com\" has no host"},
      {"http://[::1", "", "catalog: the package address \"http://[::1\": "},
  };
  for (const auto& c : cases) {
    auto r = Resolve(*index, c.ref);
    // A wanted address is compared in full. Errors are compared by their start, because the last
    // row's message goes on with the URL parser's own text.
    if (!c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << c.ref << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.ref;
    } else {
      ASSERT_FALSE(r.has_value()) << c.ref;
      EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
    }
  }
  // Resolving must leave the index address as it was, since the same one serves every row.
  EXPECT_EQ(index->String(), "https://plugins.example.com/v1/index.json");
}

TEST(Index, MarshalAndDescribe) {
  Index idx;
  idx.Schema = 1;
  // The half second shows in the expected text as "05.5Z", without trailing zeros.
  idx.GeneratedAt = base::FromUnixMilli(1767323045500);
  // Fills every optional field but the description, so the expected text shows where each key
  // goes. The icon holds "<", "&" and ">" to prove that they are written unescaped.
  Entry b{.ID = "official.b",
          .Version = "1.1.0",
          .MinAppVersion = "0.9.0",
          .Kind = "script",
          .URL = "b.wendext",
          .SHA256 = "0123456789abcdef" + std::string(48, '0'),
          .Size = 2048,
          .Author = "Wendloft",
          .Icon = "<svg><a&b></svg>",
          .Name = {{"en", "B"}, {"zh-CN", "乙"}},
          .Handlers = {{.ID = "latest", .Name = {{"en", "Latest"}}}},
          .Permissions = {.Network = {"api.example.com"}},
          .Category = "software"};
  // Sets required fields only; the expected text must then lack the optional keys instead of
  // showing them empty.
  Entry a{.ID = "official.a", .Version = "1.0.0", .Kind = "rules", .URL = "a.wendext", .SHA256 = kSum, .Size = 1,
          .Name = {{"en", "A"}}};
  // Put in reverse order of ID so that the sorting in Marshal is visible.
  idx.Plugins = {b, a};
  auto text = idx.Marshal();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({
  "schema": 1,
  "generatedAt": "2026-01-02T03:04:05.5Z",
  "plugins": [
    {
      "id": "official.a",
      "version": "1.0.0",
      "kind": "rules",
      "url": "a.wendext",
      "sha256": ")" + kSum + R"(",
      "size": 1,
      "name": {
        "en": "A"
      }
    },
    {
      "id": "official.b",
      "version": "1.1.0",
      "minAppVersion": "0.9.0",
      "kind": "script",
      "url": "b.wendext",
      "sha256": "0123456789abcdef000000000000000000000000000000000000000000000000",
      "size": 2048,
      "author": "Wendloft",
      "icon": "<svg><a&b></svg>",
      "name": {
        "en": "B",
        "zh-CN": "乙"
      },
      "handlers": [
        {
          "id": "latest",
          "name": {
            "en": "Latest"
          }
        }
      ],
      "permissions": {
        "network": [
          "api.example.com"
        ]
      },
      "category": "software"
    }
  ]
}
)");
  EXPECT_EQ(idx.Plugins[0].ID, "official.b");  // the index keeps its order
  // Describe keeps the index's own order, unlike Marshal, and cuts each sum to 12 characters.
  EXPECT_EQ(idx.Describe(), "official.b 1.1.0  2048 bytes  0123456789ab\n"
                            "official.a 1.0.0  1 bytes  aaaaaaaaaaaa\n");
  auto back = Parse(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->GeneratedAt, idx.GeneratedAt);
  // Position 1 is "official.b" here, because the parsed text was written in order of ID.
  EXPECT_EQ(back->Plugins[1].Permissions.Network, b.Permissions.Network);
  EXPECT_EQ(back->Find("official.b").first.Icon, b.Icon);
  EXPECT_FALSE(back->Find("official.c").second);
  // A failed lookup still returns an entry, with its members at their defaults, so the flag has to
  // be read first.
  EXPECT_EQ(back->Find("official.c").first.ID, "");
}

TEST(Entry, CompatibleAndNewer) {
  // The entry would not pass Validate, but the two methods under test read only the version
  // fields.
  Entry e{.Version = "1.2.0"};
  // With no minimum set, the program's version is not read at all, so even "whatever" is accepted.
  EXPECT_TRUE(e.Compatible("whatever"));
  e.MinAppVersion = "1.0.0";
  // Equal versions are compatible, whereas Newer is strict and refuses its own version below.
  EXPECT_TRUE(e.Compatible("1.0.0"));
  EXPECT_TRUE(e.Compatible("v1.3.0"));
  EXPECT_FALSE(e.Compatible("0.9.9"));
  // A version that cannot be read counts as too old once a minimum is set.
  EXPECT_FALSE(e.Compatible("dev"));
  EXPECT_TRUE(e.Newer("1.1.9"));
  EXPECT_FALSE(e.Newer("1.2.0"));
  EXPECT_FALSE(e.Newer("2.0.0"));
  EXPECT_FALSE(e.Newer("latest"));
  // The answer is also false when the entry's own version is the unreadable side.
  e.Version = "soon";
  EXPECT_FALSE(e.Newer("1.0.0"));
}

}  // namespace
}  // namespace wendloft::catalog
