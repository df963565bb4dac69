#include "core/submitted.h"

#include <gtest/gtest.h>

#include <cctype>

#include "core/handler/builtin/builtin.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::core {
namespace {

std::string CodeOf(const base::Error& e) { return model::CodeOf(e); }

model::Resource Res(std::string url, std::string protocol) {
  model::Resource r;
  r.URL = std::move(url);
  r.Protocol = std::move(protocol);
  return r;
}

HeaderMap ManyHeaders(int n) {
  HeaderMap h;
  for (int i = 0; i < n; ++i) h["X-H" + std::to_string(i)] = "v";
  return h;
}

TEST(CheckHeaderTest, Table) {
  struct Case {
    HeaderMap header;
    std::string code;  // empty: passes
    std::string name;  // the Name parameter
  } cases[] = {
      {ManyHeaders(50), "", ""},
      {ManyHeaders(51), std::string(model::code::kAPIBadRequest), ""},
      {{{"range", "bytes=0-"}}, std::string(model::code::kTaskBadHeader), "range"},
      {{{"te", "trailers"}}, std::string(model::code::kTaskBadHeader), "te"},
      {{{"HOST", "x"}}, std::string(model::code::kTaskBadHeader), "HOST"},
      {{{"proxy-AUTHORIZATION", "x"}}, std::string(model::code::kTaskBadHeader), "proxy-AUTHORIZATION"},
      {{{"X-Te", "x"}}, "", ""},
      {{{"Bad Name", "x"}}, std::string(model::code::kTaskBadHeader), "Bad Name"},
      {{{"Bad:Name", "x"}}, std::string(model::code::kTaskBadHeader), "Bad:Name"},
      {{{"Caf\xc3\xa9", "x"}}, std::string(model::code::kTaskBadHeader), "Caf\xc3\xa9"},
      {{{"", "x"}}, std::string(model::code::kTaskBadHeader), ""},
      {{{std::string(256, 'a'), "x"}}, "", ""},
      {{{std::string(257, 'a'), "x"}}, std::string(model::code::kTaskBadHeader), std::string(257, 'a')},
      {{{"Referer", std::string(8192, 'v')}}, "", ""},
      {{{"Referer", std::string(8193, 'v')}}, std::string(model::code::kTaskBadHeader), "Referer"},
      {{{"X-A", "a\r\nInjected: 1"}}, std::string(model::code::kTaskBadHeader), "X-A"},
      {{{"X-A", std::string("a\0b", 3)}}, std::string(model::code::kTaskBadHeader), "X-A"},
      // The first bad name in byte order is the one named.
      {{{"b-range", "x"}, {"Range", "x"}, {"a b", "x"}}, std::string(model::code::kTaskBadHeader), "Range"},
  };
  for (const auto& c : cases) {
    base::Error err = checkHeader(c.header);
    EXPECT_EQ(CodeOf(err), c.code) << c.header.begin()->first;
    if (c.code == model::code::kTaskBadHeader) {
      EXPECT_EQ(model::ErrorOf(err)->Params.at("Name").Text(), c.name);
    }
  }
}

TEST(CheckHeaderTest, RefusedNamesInAnyCase) {
  const std::string refused[] = {"Host",    "Content-Length", "Transfer-Encoding", "Connection",       "Keep-Alive",
                                 "Upgrade", "Te",             "Trailer",           "Proxy-Connection", "Proxy-Authorization",
                                 "Range",   "If-Range",       "Accept-Encoding",   "Expect"};
  for (const auto& name : refused) {
    std::string upper = name, lower = name, mixed = name;
    for (size_t i = 0; i < name.size(); ++i) {
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
      mixed[i] = i % 2 ? upper[i] : lower[i];
    }
    for (const auto& n : {name, upper, lower, mixed}) {
      base::Error err = checkHeader({{n, "x"}});
      EXPECT_EQ(CodeOf(err), model::code::kTaskBadHeader) << n;
      EXPECT_EQ(model::ErrorOf(err)->Params.at("Name").Text(), n);
    }
    // A longer name that holds a refused one is not refused.
    EXPECT_FALSE(checkHeader({{"X-" + name, "x"}})) << name;
  }
}

TEST(CanonicalHeaderTest, Forms) {
  EXPECT_EQ(canonicalHeader("content-length"), "Content-Length");
  EXPECT_EQ(canonicalHeader("TE"), "Te");
  EXPECT_EQ(canonicalHeader("x-API-key"), "X-Api-Key");
}

TEST(ApplyHeaderTest, ProtocolsOwnHeadersAndCredentials) {
  std::vector<model::Resource> rs = {
      Res("https://cdn.example.com/a.bin", "http"),       // same site as the link
      Res("https://files.other.org/b.bin", "http"),       // another site
      Res("https://example.com/v.m3u8", "hls"),
      Res("https://example.com/w", "ext:official.yt-dlp/video"),
      Res("https://example.com/x", "ext:some.plugin/engine"),
      Res("ftp://example.com/f", "ftp"),
  };
  rs[0].Header["Referer"] = "https://resolved.example.com/";
  applyHeader(rs, {{"referer", "https://submitted/"}, {"authorization", "Bearer t"}, {"cookie", "a=1"}},
              "https://www.example.com/page");
  EXPECT_EQ(rs[0].Header, (HeaderMap{{"Authorization", "Bearer t"}, {"Cookie", "a=1"},
                                     {"Referer", "https://resolved.example.com/"}}));
  EXPECT_EQ(rs[1].Header, (HeaderMap{{"Referer", "https://submitted/"}}));
  EXPECT_EQ(rs[2].Header, (HeaderMap{{"Referer", "https://submitted/"}}));
  EXPECT_EQ(rs[3].Header, (HeaderMap{{"Referer", "https://submitted/"}}));
  EXPECT_TRUE(rs[4].Header.empty());
  EXPECT_TRUE(rs[5].Header.empty());
}

std::vector<model::Cookie> Cookies(int n, std::size_t value_bytes = 1) {
  std::vector<model::Cookie> cs;
  for (int i = 0; i < n; ++i) cs.push_back({.Name = "c" + std::to_string(i), .Value = std::string(value_bytes, 'v'),
                                            .Domain = "example.com"});
  return cs;
}

TEST(CheckCookiesTest, Table) {
  auto total = [](std::size_t bytes) {  // one cookie "n" whose name and value add up to bytes
    return std::vector<model::Cookie>{{.Name = "n", .Value = std::string(bytes - 1, 'v')}};
  };
  // 8 cookies with 2-byte names and 8190-byte values make 65536 bytes; one more fails.
  auto spread = [](std::size_t extra) {
    std::vector<model::Cookie> cs;
    for (int i = 0; i < 8; ++i) cs.push_back({.Name = "c" + std::to_string(i), .Value = std::string(8190, 'v')});
    cs[0].Value += std::string(extra, 'v');
    return cs;
  };
  struct Case {
    std::string what;
    std::vector<model::Cookie> cookies;
    bool ok;
  } cases[] = {
      {"none", {}, true},
      {"500", Cookies(500), true},
      {"501", Cookies(501), false},
      {"name with =", {{.Name = "a=b", .Value = "v"}}, false},
      {"empty name", {{.Name = "", .Value = "v"}}, false},
      {"value with ;", {{.Name = "a", .Value = "v;w"}}, false},
      {"value 8192", total(8193), true},
      {"value 8193", total(8194), false},
      {"domain with /", {{.Name = "a", .Value = "v", .Domain = "a.com/x"}}, false},
      {"domain 253", {{.Name = "a", .Value = "v", .Domain = std::string(253, 'd')}}, true},
      {"domain 254", {{.Name = "a", .Value = "v", .Domain = std::string(254, 'd')}}, false},
      {"path 1025", {{.Name = "a", .Value = "v", .Path = std::string(1025, 'p')}}, false},
      {"total 65536", spread(0), true},
      {"total 65537", spread(1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(checkCookies(c.cookies)), c.ok ? "" : std::string(model::code::kAPIBadRequest)) << c.what;
  }
}

TEST(ApplyCookiesTest, OnlyCookiesOfTheResourcesHost) {
  std::vector<model::Resource> rs = {
      Res("https://dl.example.com/a", "http"),
      Res("https://elsewhere.org/b", "http"),
      Res("https://example.com/c", "ext:some.plugin/engine"),
      Res("magnet:?xt=urn:btih:abc", "magnet"),
      Res("https://example.com/e", "ext:official.yt-dlp/video"),
      Res("https://example.com/f", "ext:not-a-plugin-protocol"),
  };
  rs[3].Cookies = {{.Name = "own", .Value = "1", .Domain = "x"}};
  std::vector<model::Cookie> submitted = {
      {.Name = "site", .Value = "1", .Domain = ".example.com"},
      {.Name = "other", .Value = "2", .Domain = "elsewhere.org"},
      {.Name = "nodomain", .Value = "3"},  // the submitted link's host alone
  };
  applyCookies(rs, submitted, "https://example.com/page");
  auto names = [](const model::Resource& r) {
    std::vector<std::string> n;
    for (const auto& c : r.Cookies) n.push_back(c.Name);
    return n;
  };
  EXPECT_EQ(names(rs[0]), (std::vector<std::string>{"site"}));
  EXPECT_EQ(names(rs[1]), (std::vector<std::string>{"other"}));
  EXPECT_EQ(names(rs[2]), (std::vector<std::string>{"site", "nodomain"}));
  EXPECT_EQ(names(rs[3]), (std::vector<std::string>{"own"}));
  EXPECT_EQ(names(rs[4]), (std::vector<std::string>{"site", "nodomain"}));
  EXPECT_TRUE(rs[5].Cookies.empty());
}

TEST(CheckOptionsTest, ConnectionsAndProxies) {
  struct Case {
    std::int64_t connections;
    std::optional<model::Proxy> proxy;
    bool ok;
  } cases[] = {
      {-1, std::nullopt, false},
      {0, std::nullopt, true},
      {64, std::nullopt, true},
      {65, std::nullopt, false},
      {0, model::Proxy{"none", ""}, true},
      {0, model::Proxy{"system", ""}, true},
      {0, model::Proxy{"custom", "socks5h://127.0.0.1:1080"}, true},
      {0, model::Proxy{"custom", "http://user:pw@proxy.example:8080"}, true},
      {0, model::Proxy{"custom", "https://proxy.example:443"}, true},
      {0, model::Proxy{"custom", "socks5://127.0.0.1:1080"}, true},
      {0, model::Proxy{"custom", "ftp://proxy.example"}, false},
      {0, model::Proxy{"custom", "proxy.example:8080"}, false},
      {0, model::Proxy{"", ""}, false},
      {0, model::Proxy{"custom", "http://"}, false},
      {0, model::Proxy{"auto", ""}, false},
  };
  for (const auto& c : cases) {
    base::Error err = checkOptions(c.connections, c.proxy);
    EXPECT_EQ(CodeOf(err), c.ok ? "" : std::string(model::code::kAPIBadRequest))
        << c.connections << " " << (c.proxy ? c.proxy->Mode + " " + c.proxy->URL : "");
    // A refused proxy's password never shows in the error.
    EXPECT_EQ(err.Text().find("pw@"), std::string::npos);
  }
}

TEST(SelectionOfTest, ChoiceAndOptions) {
  struct Case {
    std::optional<model::Choice> choice;
    model::Selection options;
    std::string code;
    model::Selection want;
  } cases[] = {
      {model::Choice{.AudioOnly = true, .AudioFormat = "m4a"}, {}, std::string(model::code::kAPIBadRequest), {}},
      {model::Choice{.AudioFormat = "mp3"}, {}, std::string(model::code::kAPIBadRequest), {}},
      {model::Choice{.Quality = 10001}, {}, std::string(model::code::kAPIBadRequest), {}},
      {model::Choice{.AudioOnly = true}, {}, "", {{"quality", {"audio"}}}},
      {model::Choice{.AudioOnly = true, .AudioFormat = "mp3"}, {}, "", {{"quality", {"mp3"}}}},
      {model::Choice{.Quality = 1080}, {{"quality", {"720"}}}, "", {{"quality", {"720"}}}},
      {std::nullopt, {{"Bad-Key", {"x"}}}, std::string(model::code::kTaskBadOption), {}},
      {std::nullopt, {}, "", {}},
  };
  for (const auto& c : cases) {
    model::Submission sub;
    sub.Choice = c.choice;
    sub.Options = c.options;
    auto got = selectionOf(sub);
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(CodeOf(got.error()), c.code);
    }
  }
  model::Choice subs;
  subs.Subtitles.assign(21, "en");
  EXPECT_EQ(CodeOf(checkChoice(subs)), model::code::kAPIBadRequest);
}

// A method that rewrites each resource from the picks and keeps a selection of its own.
class applying final : public handler::Handler, public handler::Applier {
 public:
  model::Handler Info() const override { return {.ID = "some.plugin/apply"}; }
  std::optional<handler::Precision> Match(std::string_view) const override { return handler::kPrecisionAny; }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context&, const handler::Request&) const override {
    return std::vector<model::Resource>{};
  }
  std::pair<model::Resource, model::Selection> Apply(model::Resource r, model::Selection sel) const override {
    r.Filename = r.URL.substr(r.URL.size() - 1) + "-" + sel.First("quality");
    sel.Set("n", {r.Filename});
    return {std::move(r), std::move(sel)};
  }
};

TEST(ApplySelectionTest, TheRegistrysMethodRewritesEachResourceInPlace) {
  handler::Registry reg;
  ASSERT_FALSE(reg.RegisterGroup("some.plugin", {std::make_shared<applying>()}));
  ASSERT_FALSE(builtin::Register(reg, true));
  reg.Alias("old/apply", "some.plugin/apply");
  const model::Selection sel{{"quality", {"720"}}};

  std::vector<model::Resource> rs = {Res("https://a/1", "http"), Res("https://a/2", "http")};
  auto kept = applySelection(reg, "old/apply", rs, sel);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(rs[0].Filename, "1-720");
  EXPECT_EQ(rs[1].Filename, "2-720");
  EXPECT_EQ(kept[1].First("n"), "2-720");
  EXPECT_EQ(kept[1].First("quality"), "720");

  // A method that does not rewrite resources (and one that is not registered) keeps both.
  for (std::string_view id : {"builtin/bt", "gone/method"}) {
    std::vector<model::Resource> same = {Res("magnet:?xt=urn:btih:00", "magnet")};
    const model::Selection kinds{{"kinds", {"video"}}};
    auto k = applySelection(reg, id, same, kinds);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0], kinds);
    EXPECT_EQ(same[0].URL, "magnet:?xt=urn:btih:00");
    EXPECT_TRUE(same[0].Filename.empty());
  }
}

}  // namespace
}  // namespace wendloft::core
