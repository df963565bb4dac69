/*
 * Pins down how cookies are matched to hosts, paths, schemes and times, and how they are written
 * out. The matching tests build small jars and go through MatchCookies or CookieHeader with a
 * fixed now, so no result depends on the clock. The other tests compare whole outputs, the
 * Netscape cookie file and the JSON text, byte for byte, which makes key order and left-out fields
 * part of what is checked. SiteCookies is checked for both what it keeps and how many it drops.
 */
#include "model/cookie.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"

namespace wendloft::model {
namespace {

// Case and a leading dot in the domain do not matter, and a subdomain counts only at a dot:
// "a.example" fits ".Example", while "badexample" does not fit "example". HostOnly narrows the
// match to the host itself. A domain that is empty or just a dot matches nothing, not even an
// empty host.
TEST(Cookie, AppliesTo) {
  struct {
    std::string domain;
    bool host_only;
    std::string host;
    bool want;
  } cases[] = {
      {".Example", false, "example", true},
      {".Example", false, "a.example", true},
      {".Example", false, "A.EXAMPLE", true},
      {".Example", true, "example", true},
      {".Example", true, "a.example", false},
      {"example", false, "badexample", false},
      {"example", false, "example.com", false},
      {".", false, "example", false},
      {".", false, "", false},
      {"", false, "", false},
  };
  for (const auto& c : cases) {
    Cookie k{.Name = "n", .Domain = c.domain, .HostOnly = c.host_only};
    EXPECT_EQ(k.AppliesTo(c.host), c.want) << c.domain << " " << c.host_only << " " << c.host;
  }
}

// A cookie is still sent during the second it expires in and is gone one second later. One without
// Expires, or with a negative value, does not expire, so three of the four reach the header, in
// jar order because their paths are equally long.
TEST(Cookie, ExpiryToTheSecond) {
  const std::int64_t now = 1'700'000'000;
  std::vector<Cookie> jar{{.Name = "same", .Value = "1", .Domain = "h", .Expires = now},
                          {.Name = "older", .Value = "2", .Domain = "h", .Expires = now - 1},
                          {.Name = "session", .Value = "3", .Domain = "h"},
                          {.Name = "negative", .Value = "4", .Domain = "h", .Expires = -5}};
  EXPECT_EQ(CookieHeader("http://h/", jar, now), "same=1; session=3; negative=4");
  EXPECT_FALSE(jar[0].Expired(now));
  EXPECT_TRUE(jar[0].Expired(now + 1));
  EXPECT_FALSE(jar[2].Expired(now));
  EXPECT_FALSE(jar[3].Expired(now));
}

TEST(Cookie, MatchingTable) {
  const std::int64_t now = 1000;
  // Joins the names in the order returned, so the expectations below check the sorting as well as
  // the selection.
  auto names = [&](std::string_view url, const std::vector<Cookie>& jar) {
    std::string out;
    for (const auto& c : MatchCookies(url, jar, now)) out += (out.empty() ? "" : ",") + c.Name;
    return out;
  };
  // The shorter path comes first in the jar, so "aslash,a" can only come from the sort. "/a" does
  // not reach the cookie for "/a/", and "/%61" matches neither, because the escaped path is
  // compared without decoding it to "/a".
  std::vector<Cookie> paths{{.Name = "a", .Domain = "h", .Path = "/a"},
                            {.Name = "aslash", .Domain = "h", .Path = "/a/"}};
  struct {
    const char* url;
    const char* want;
  } path_cases[] = {
      {"http://h/a", "a"},        {"http://h/a/", "aslash,a"}, {"http://h/a/b", "aslash,a"},
      {"http://h/ab", ""},        {"http://h", ""},            {"http://H:8080/a?x#y", "a"},
      {"http://h/%61", ""},       {"::not a url", ""},
  };
  for (const auto& c : path_cases) EXPECT_EQ(names(c.url, paths), c.want) << c.url;

  std::vector<Cookie> secure{{.Name = "s", .Domain = "h", .Secure = true}, {.Name = "p", .Domain = "h"}};
  EXPECT_EQ(names("http://h/", secure), "p");
  EXPECT_EQ(names("https://h/", secure), "s,p");
  EXPECT_EQ(names("HTTPS://h/", secure), "s,p") << "the parsed scheme is lower case";

  // Path lengths are 1, 4, 1 and 2, which gives "ab", then "a", then the two root cookies in the
  // order they have here.
  std::vector<Cookie> order{{.Name = "root1", .Domain = "h", .Path = "/"},
                            {.Name = "ab", .Domain = "h", .Path = "/a/b"},
                            {.Name = "root2", .Domain = "h", .Path = "/"},
                            {.Name = "a", .Domain = "h", .Path = "/a"}};
  EXPECT_EQ(names("http://h/a/b/c", order), "ab,a,root1,root2");

  std::vector<Cookie> hosts{{.Name = "only", .Domain = "h.example", .HostOnly = true},
                            {.Name = "dom", .Domain = ".h.example"}};
  EXPECT_EQ(names("http://sub.h.example/", hosts), "dom");
  EXPECT_EQ(names("http://h.example/", hosts), "only,dom");
  // The host is compared without its brackets and port, so the domain is written as the bare
  // address.
  EXPECT_EQ(names("http://[::1]:80/", {{.Name = "v6", .Domain = "::1"}}), "v6");

  EXPECT_TRUE(MatchCookies("http://h/", {}, now).empty());
  EXPECT_EQ(CookieHeader("http://other/", paths, now), "");
  std::vector<Cookie> two{{.Name = "a", .Value = "1", .Domain = "h"}, {.Name = "b", .Value = "2", .Domain = "h"}};
  EXPECT_EQ(CookieHeader("http://h/x", two, now), "a=1; b=2");
}

// Host-only cookies lose the leading dot and get FALSE in the second column; the others gain a dot
// if they lack one and get TRUE. HTTPOnly becomes a prefix on the domain, and a cookie without
// Expires is written with 0. The values holding a tab or a NUL produce no line at all, since a tab
// separates the columns.
TEST(Cookie, NetscapeFile) {
  EXPECT_EQ(NetscapeCookies({}), "# Netscape HTTP Cookie File\n");
  std::vector<Cookie> jar{
      {.Name = "sid", .Value = "v1", .Domain = ".host", .HostOnly = true, .HTTPOnly = true},
      {.Name = "tab", .Value = "a\tb", .Domain = "x"},
      {.Name = "p", .Value = "v2", .Domain = "Example.COM", .Path = "/p", .Secure = true, .Expires = 1700000000},
      {.Name = "d", .Value = "v3", .Domain = ".dot.example"},
      {.Name = "nul", .Value = std::string("a\0b", 3), .Domain = "x"},
  };
  EXPECT_EQ(NetscapeCookies(jar),
            "# Netscape HTTP Cookie File\n"
            "#HttpOnly_host\tFALSE\t/\tFALSE\t0\tsid\tv1\n"
            ".example.com\tTRUE\t/p\tTRUE\t1700000000\tp\tv2\n"
            ".dot.example\tTRUE\t/\tFALSE\t0\td\tv3\n");
}

TEST(Cookie, SiteCookies) {
  const std::int64_t now = 1000;
  std::vector<Cookie> jar{
      {.Name = "keep", .Value = "1", .Domain = ".Example.com"},
      {.Name = "sub", .Value = "2", .Domain = "A.example.com."},
      {.Name = "other", .Value = "3", .Domain = "example.org"},
      {.Name = "", .Value = "4", .Domain = "example.com"},
      {.Name = "semi", .Value = "a;b", .Domain = "example.com"},
      {.Name = "old", .Value = "5", .Domain = "example.com", .Expires = 999},
      {.Name = "lf\n", .Value = "6", .Domain = "example.com"},
      {.Name = "tail", .Value = "7", .Domain = "notexample.com"},
  };
  auto [kept, dropped] = SiteCookies("example.com", jar, now);
  // Dropped are the foreign domain, the empty name, the semicolon in a value, the expiry of 999
  // against a now of 1000, the line feed in a name, and "notexample.com", which ends in the site's
  // name but not at a dot.
  EXPECT_EQ(dropped, 6);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Name, "keep");
  EXPECT_EQ(kept[0].Domain, ".example.com");
  // Domains come back in lower case, but a trailing dot is kept.
  EXPECT_EQ(kept[1].Domain, "a.example.com.");
}

TEST(Cookie, JSONForms) {
  Cookie c{.Name = "n", .Value = "v", .Domain = "d"};
  EXPECT_EQ(base::DumpJSON(ToJSON(c)), R"({"name":"n","value":"v","domain":"d"})");
  // Positional values follow the member order of Cookie, so moving or inserting a member there
  // changes what this line sets. Each optional member gets a value that makes its key appear.
  c = {"n", "v", "d", "/p", true, true, true, 5};
  const char* full =
      R"({"name":"n","value":"v","domain":"d","path":"/p","secure":true,"host_only":true,"http_only":true,"expires":5})";
  EXPECT_EQ(base::DumpJSON(ToJSON(c)), full);
  Cookie back;
  ASSERT_FALSE(base::DecodeJSONText(full, back));
  EXPECT_EQ(back, c);

  EXPECT_EQ(base::DumpJSON(ToJSON(CookieImport{})), R"({"browser":"","domain":"","cookies":[]})");
  EXPECT_EQ(base::DumpJSON(ToJSON(CookieImportResult{})), R"({"imported":0})");
  EXPECT_EQ(base::DumpJSON(ToJSON(CookieGrant{.Plugin = "p", .Domain = "d", .State = "granted", .From = "install"})),
            R"({"plugin":"p","domain":"d","state":"granted","from":"install","at":"0001-01-01T00:00:00Z"})");
  // 1500 milliseconds print as 1.5 seconds, without trailing zeros. Plugin and domain are written
  // although they are empty.
  EXPECT_EQ(base::DumpJSON(ToJSON(CookieUse{.Time = base::FromUnixMilli(1500), .Purpose = "fetch", .Source = "task"})),
            R"({"time":"1970-01-01T00:00:01.5Z","plugin":"","domain":"","purpose":"fetch","source":"task"})");
}

}  // namespace
}  // namespace wendloft::model
