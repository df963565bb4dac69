#include "core/submitted.h"

#include <gtest/gtest.h>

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
      {0, model::Proxy{"custom", "ftp://proxy.example"}, false},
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

TEST(ApplySelectionTest, ReplacesInPlaceAndKeepsOrder) {
  std::vector<model::Resource> rs = {Res("https://a/1", "http"), Res("https://a/2", "http")};
  model::Selection sel{{"quality", {"720"}}};
  auto kept = applySelection("h", rs, sel, [](std::string_view h, const model::Resource& r, const model::Selection& s) {
    model::Resource out = r;
    out.Filename = std::string(h) + r.URL.substr(r.URL.size() - 1);
    model::Selection k = s;
    k.Set("n", {out.Filename});
    return std::pair{out, k};
  });
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(rs[0].Filename, "h1");
  EXPECT_EQ(rs[1].Filename, "h2");
  EXPECT_EQ(kept[1].First("n"), "h2");
  EXPECT_EQ(kept[1].First("quality"), "720");
}

}  // namespace
}  // namespace wendloft::core
