#include "base/url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/format.h"

namespace wendloft::base {

void PrintTo(const URL& u, std::ostream* os) {
  std::string user = "none";
  if (u.User) {
    user = Quote(u.User->Username());
    if (u.User->PasswordSet()) user += ":" + Quote(u.User->Password());
  }
  *os << "{scheme=" << Quote(u.Scheme) << " opaque=" << Quote(u.Opaque) << " user=" << user
      << " host=" << Quote(u.Host) << " path=" << Quote(u.Path) << " rawpath=" << Quote(u.RawPath)
      << " omithost=" << u.OmitHost << " forcequery=" << u.ForceQuery << " rawq=" << Quote(u.RawQuery)
      << " frag=" << Quote(u.Fragment) << " rawfrag=" << Quote(u.RawFragment) << "}";
}

namespace {

URL MustParse(std::string_view text) {
  auto u = ParseURL(text);
  EXPECT_TRUE(u.has_value()) << text << ": " << (u ? "" : u.error().Text());
  return u.value_or(URL{});
}

struct ParseCase {
  std::string in;
  URL want;
  std::string roundtrip;  // "" when String gives back `in`
};

const std::vector<ParseCase> kParseCases = {
    {"http://www.google.com", {.Scheme = "http", .Host = "www.google.com"}, ""},
    {"http://www.google.com/", {.Scheme = "http", .Host = "www.google.com", .Path = "/"}, ""},
    {"http://www.google.com/file%20one%26two",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/file one&two", .RawPath = "/file%20one%26two"},
     ""},
    {"http://www.google.com/#file%20one%26two",
     {.Scheme = "http",
      .Host = "www.google.com",
      .Path = "/",
      .Fragment = "file one&two",
      .RawFragment = "file%20one%26two"},
     ""},
    {"ftp://webmaster@www.google.com/",
     {.Scheme = "ftp", .User = Userinfo::User("webmaster"), .Host = "www.google.com", .Path = "/"},
     ""},
    {"ftp://john%20doe@www.google.com/",
     {.Scheme = "ftp", .User = Userinfo::User("john doe"), .Host = "www.google.com", .Path = "/"},
     ""},
    {"http://www.google.com/?",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/", .ForceQuery = true},
     ""},
    {"http://www.google.com/?foo=bar?",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/", .RawQuery = "foo=bar?"},
     ""},
    {"http://www.google.com/?q=go+language",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/", .RawQuery = "q=go+language"},
     ""},
    {"http://www.google.com/?q=go%20language",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/", .RawQuery = "q=go%20language"},
     ""},
    {"http://www.google.com/a%20b?q=c+d",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/a b", .RawQuery = "q=c+d"},
     ""},
    // No "/" after the scheme: opaque.
    {"http:www.google.com/?q=go+language",
     {.Scheme = "http", .Opaque = "www.google.com/", .RawQuery = "q=go+language"},
     ""},
    {"http:%2f%2fwww.google.com/?q=go+language",
     {.Scheme = "http", .Opaque = "%2f%2fwww.google.com/", .RawQuery = "q=go+language"},
     ""},
    // A scheme and a path without an authority stay that way.
    {"mailto:/webmaster@golang.org",
     {.Scheme = "mailto", .Path = "/webmaster@golang.org", .OmitHost = true},
     ""},
    {"mailto:webmaster@golang.org", {.Scheme = "mailto", .Opaque = "webmaster@golang.org"}, ""},
    {"/foo?query=http://bad", {.Path = "/foo", .RawQuery = "query=http://bad"}, ""},
    {"//foo", {.Host = "foo"}, ""},
    {"//user@foo/path?a=b",
     {.User = Userinfo::User("user"), .Host = "foo", .Path = "/path", .RawQuery = "a=b"},
     ""},
    {"///threeslashes", {.Path = "///threeslashes"}, ""},
    {"http://user:password@google.com",
     {.Scheme = "http", .User = Userinfo::UserPassword("user", "password"), .Host = "google.com"},
     ""},
    // An "@" in the user information: the last one ends it.
    {"http://j@ne:password@google.com",
     {.Scheme = "http", .User = Userinfo::UserPassword("j@ne", "password"), .Host = "google.com"},
     "http://j%40ne:password@google.com"},
    {"http://jane:p@ssword@google.com",
     {.Scheme = "http", .User = Userinfo::UserPassword("jane", "p@ssword"), .Host = "google.com"},
     "http://jane:p%40ssword@google.com"},
    {"http://j@ne:password@google.com/p@th?q=@go",
     {.Scheme = "http",
      .User = Userinfo::UserPassword("j@ne", "password"),
      .Host = "google.com",
      .Path = "/p@th",
      .RawQuery = "q=@go"},
     "http://j%40ne:password@google.com/p@th?q=@go"},
    // A ":" with nothing after it still sets an (empty) password.
    {"http://user:@google.com/",
     {.Scheme = "http", .User = Userinfo::UserPassword("user", ""), .Host = "google.com", .Path = "/"},
     ""},
    {"http://%3Fam:pa%3Fsword@google.com",
     {.Scheme = "http", .User = Userinfo::UserPassword("?am", "pa?sword"), .Host = "google.com"},
     ""},
    {"http://www.google.com/?q=go+language#foo",
     {.Scheme = "http",
      .Host = "www.google.com",
      .Path = "/",
      .RawQuery = "q=go+language",
      .Fragment = "foo"},
     ""},
    {"http://www.google.com/?q=go+language#foo&bar",
     {.Scheme = "http",
      .Host = "www.google.com",
      .Path = "/",
      .RawQuery = "q=go+language",
      .Fragment = "foo&bar"},
     ""},
    {"http://www.google.com/?q=go+language#foo%26bar",
     {.Scheme = "http",
      .Host = "www.google.com",
      .Path = "/",
      .RawQuery = "q=go+language",
      .Fragment = "foo&bar",
      .RawFragment = "foo%26bar"},
     ""},
    {"file:///home/adg/rabbits", {.Scheme = "file", .Path = "/home/adg/rabbits"}, ""},
    {"file:///C:/FooBar/Baz.txt", {.Scheme = "file", .Path = "/C:/FooBar/Baz.txt"}, ""},
    {"MaIlTo:webmaster@golang.org",
     {.Scheme = "mailto", .Opaque = "webmaster@golang.org"},
     "mailto:webmaster@golang.org"},
    {"a/b/c", {.Path = "a/b/c"}, ""},
    {"http://192.168.0.1/", {.Scheme = "http", .Host = "192.168.0.1", .Path = "/"}, ""},
    {"http://192.168.0.1:8080/", {.Scheme = "http", .Host = "192.168.0.1:8080", .Path = "/"}, ""},
    {"http://192.168.0.2:/foo", {.Scheme = "http", .Host = "192.168.0.2:", .Path = "/foo"}, ""},
    {"http://[fe80::1]/", {.Scheme = "http", .Host = "[fe80::1]", .Path = "/"}, ""},
    {"http://[fe80::1]:8080/", {.Scheme = "http", .Host = "[fe80::1]:8080", .Path = "/"}, ""},
    {"http://[::ffff:10.0.0.1]/", {.Scheme = "http", .Host = "[::ffff:10.0.0.1]", .Path = "/"}, ""},
    {"http://[2b01:e34:ef40:7730:8e70:5aff:fefe:edac]:/foo",
     {.Scheme = "http", .Host = "[2b01:e34:ef40:7730:8e70:5aff:fefe:edac]:", .Path = "/foo"},
     ""},
    // IPv6 zones (RFC 6874): "%25" starts the zone, which may be escaped further.
    {"http://[fe80::1%25en0]/", {.Scheme = "http", .Host = "[fe80::1%en0]", .Path = "/"}, ""},
    {"http://[fe80::1%25en0]:8080/", {.Scheme = "http", .Host = "[fe80::1%en0]:8080", .Path = "/"}, ""},
    {"http://[fe80::1%25%65%6e%301-._~]:8080/",
     {.Scheme = "http", .Host = "[fe80::1%en01-._~]:8080", .Path = "/"},
     "http://[fe80::1%25en01-._~]:8080/"},
    {"tcp://[2020::2020:20:2020:2020%25Windows%20Loves%20Spaces]:2020",
     {.Scheme = "tcp", .Host = "[2020::2020:20:2020:2020%Windows Loves Spaces]:2020"},
     ""},
    // Other escapings of the path survive in RawPath.
    {"http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media",
     {.Scheme = "http",
      .Host = "rest.rsc.io",
      .Path = "/foo/bar/baz/quux",
      .RawPath = "/foo%2fbar/baz%2Fquux",
      .RawQuery = "alt=media"},
     ""},
    {"http://host/!$&'()*+,;=:@[hello]",
     {.Scheme = "http", .Host = "host", .Path = "/!$&'()*+,;=:@[hello]", .RawPath = "/!$&'()*+,;=:@[hello]"},
     ""},
    {"http://example.com/oid/[order_id]",
     {.Scheme = "http", .Host = "example.com", .Path = "/oid/[order_id]", .RawPath = "/oid/[order_id]"},
     ""},
    {"mysql://a,b,c/bar", {.Scheme = "mysql", .Host = "a,b,c", .Path = "/bar"}, ""},
    {"scheme://!$&'()*+,;=hello!:1/path",
     {.Scheme = "scheme", .Host = "!$&'()*+,;=hello!:1", .Path = "/path"},
     ""},
    // Schemes other than http and https take the port after the last colon.
    {"postgres://a:1,b:2/db", {.Scheme = "postgres", .Host = "a:1,b:2", .Path = "/db"}, ""},
    {"ftp://2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080/foo",
     {.Scheme = "ftp", .Host = "2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080", .Path = "/foo"},
     ""},
    // Non-ASCII hosts are written back escaped.
    {"http://hello.世界.com/foo",
     {.Scheme = "http", .Host = "hello.世界.com", .Path = "/foo"},
     "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
    {"http://hello.%e4%b8%96%e7%95%8c.com/foo",
     {.Scheme = "http", .Host = "hello.世界.com", .Path = "/foo"},
     "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
    {"http://example.com//foo", {.Scheme = "http", .Host = "example.com", .Path = "//foo"}, ""},
    {"myscheme://authority<\"hi\">/foo",
     {.Scheme = "myscheme", .Host = "authority<\"hi\">", .Path = "/foo"},
     ""},
    {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn",
     {.Scheme = "magnet", .RawQuery = "xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn"},
     ""},
    {"mailto:?subject=hi", {.Scheme = "mailto", .RawQuery = "subject=hi"}, ""},
    // A space is escaped when written back; an empty fragment is dropped.
    {"http://x/a b#", {.Scheme = "http", .Host = "x", .Path = "/a b", .RawPath = "/a b"}, "http://x/a%20b"},
    {"*", {.Path = "*"}, ""},
    // The fragment is only unescaped, so control characters pass there.
    {"http://x/#a\nb",
     {.Scheme = "http", .Host = "x", .Path = "/", .Fragment = "a\nb", .RawFragment = "a\nb"},
     "http://x/#a%0Ab"},
    // Bytes above 0x7f are not control characters.
    {"http://foo.com/ctl\x80",
     {.Scheme = "http", .Host = "foo.com", .Path = "/ctl\x80", .RawPath = "/ctl\x80"},
     "http://foo.com/ctl%80"},
};

TEST(URL, ParseAndRoundTrip) {
  for (const auto& tc : kParseCases) {
    SCOPED_TRACE(tc.in);
    auto u = ParseURL(tc.in);
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ(*u, tc.want);
    EXPECT_EQ(u->String(), tc.roundtrip.empty() ? tc.in : tc.roundtrip);
  }
}

TEST(URL, StringOfBuiltURLs) {
  struct Case {
    URL url;
    std::string want;
  };
  const Case cases[] = {
      // A path without "/" gets one after a host.
      {{.Scheme = "http", .Host = "www.google.com", .Path = "search"}, "http://www.google.com/search"},
      // A first segment with ":" in a relative reference is kept from reading as a scheme.
      {{.Path = "this:that"}, "./this:that"},
      {{.Path = "here/this:that"}, "here/this:that"},
      {{.Scheme = "http", .Host = "www.google.com", .Path = "this:that"}, "http://www.google.com/this:that"},
      // A path starting with "//" and no authority must not read as one.
      {{.Scheme = "http", .Path = "//host/p", .OmitHost = true}, "http:/%2Fhost/p"},
      {{.Path = "//evil.example/x"}, "/%2Fevil.example/x"},
      // RawPath is used only while it encodes Path.
      {{.Scheme = "http", .Host = "h", .Path = "/a/b", .RawPath = "/a%2Fb"}, "http://h/a%2Fb"},
      {{.Scheme = "http", .Host = "h", .Path = "/a/b", .RawPath = "/a%2Fc"}, "http://h/a/b"},
      {{.Scheme = "http", .Host = "h", .Path = "/a/b c", .RawPath = "/a/b%20c"}, "http://h/a/b%20c"},
      {{.Scheme = "http", .Host = "h", .Path = "/a?b"}, "http://h/a%3Fb"},
      {{.Scheme = "http", .Host = "h", .Fragment = "a b'c!"}, "http://h#a%20b%27c!"},
      {{}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.url.String(), tc.want);
}

// What String prints parses back to a URL with the same host and path, so a path
// starting with "//" never turns into an authority.
TEST(URL, HostlessDoubleSlashPathRoundTrips) {
  URL unescaped = MustParse("/%2Fevil.example/x");
  unescaped.RawPath.clear();
  const URL resolved = MustParse("http:/a/b").ResolveReference(MustParse(".//evil.example/x"));
  const URL cases[] = {
      unescaped,
      resolved,
      {.Path = "//evil.example/x"},
      {.Scheme = "http", .Path = "//evil.example/x", .OmitHost = true},
      {.Scheme = "file", .Path = "///x", .OmitHost = true},
      {.Path = "///x"},
  };
  for (const auto& u : cases) {
    std::string s = u.String();
    auto back = ParseURL(s);
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(back->Host, u.Host) << s;
    EXPECT_EQ(back->Path, u.Path) << s;
    EXPECT_EQ(back->Scheme, u.Scheme) << s;
    EXPECT_EQ(back->String(), s);
  }
}

TEST(URL, ParseErrors) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"http://[::1]:namedport", R"(parse "http://[::1]:namedport": invalid port ":namedport" after host)"},
      {"http://x:namedport", R"(parse "http://x:namedport": invalid port ":namedport" after host)"},
      {"http://[::1]a", R"(parse "http://[::1]a": invalid port "a" after host)"},
      {"http://[::1]%23", R"(parse "http://[::1]%23": invalid port "%23" after host)"},
      {"http://[::1]:%38%30", R"(parse "http://[::1]:%38%30": invalid port ":%38%30" after host)"},
      {"mysql://x@y(z:123)/foo", R"x(parse "mysql://x@y(z:123)/foo": invalid port ":123)" after host)x"},
      {"http://[]%20%48%54%54%50%2f%31%2e%31%0a%4d%79%48%65%61%64%65%72%3a%20%31%32%33%0a%0a/",
       R"(parse "http://[]%20%48%54%54%50%2f%31%2e%31%0a%4d%79%48%65%61%64%65%72%3a%20%31%32%33%0a%0a/": )"
       R"(invalid port "%20%48%54%54%50%2f%31%2e%31%0a%4d%79%48%65%61%64%65%72%3a%20%31%32%33%0a%0a" after host)"},
      // Several colons in an http or https host.
      {"http://::1/", R"(parse "http://::1/": invalid port "::1" after host)"},
      {"http://localhost:80:80/", R"(parse "http://localhost:80:80/": invalid port ":80:80" after host)"},
      {"https://1:2:3:4:5:6:7:8",
       R"(parse "https://1:2:3:4:5:6:7:8": invalid port ":2:3:4:5:6:7:8" after host)"},
      // Escapes in a host only for non-ASCII bytes.
      {"http://%41:8080/", R"(parse "http://%41:8080/": invalid URL escape "%41")"},
      {"http://[%10::1]", R"(parse "http://[%10::1]": invalid URL escape "%10")"},
      {"http://192.168.0.%31/", R"(parse "http://192.168.0.%31/": invalid URL escape "%31")"},
      {"http://[fe80::1%en0]/", R"(parse "http://[fe80::1%en0]/": invalid URL escape "%en")"},
      {"http://[::1%25en%0a]/", R"(parse "http://[::1%25en%0a]/": invalid URL escape "%0a")"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      // Brackets hold an IPv6 address and nothing else.
      {"http://[127.0.0.1]/", R"(parse "http://[127.0.0.1]/": invalid IP-literal)"},
      {"http://a[::1]/", R"(parse "http://a[::1]/": invalid IP-literal)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[fe80::zz]/", R"(parse "http://[fe80::zz]/": invalid host: ParseAddr("fe80::zz"): )"
                             R"(each colon-separated field must have at least one digit (at "zz"))"},
      {"http://[12345::1]/", R"(parse "http://[12345::1]/": invalid host: ParseAddr("12345::1"): )"
                             R"(each colon-separated field must have at most 4 hex digits (at "12345::1"))"},
      {"http://[1:2:3:4:5:6:7:8:9]/",
       R"(parse "http://[1:2:3:4:5:6:7:8:9]/": invalid host: ParseAddr("1:2:3:4:5:6:7:8:9"): )"
       R"(trailing garbage after address (at "9"))"},
      {"http://[1:2]/", R"(parse "http://[1:2]/": invalid host: ParseAddr("1:2"): address string too short)"},
      {"http://[::1.2.3.256]/",
       R"(parse "http://[::1.2.3.256]/": invalid host: ParseAddr("::1.2.3.256"): IPv4 field has value >255)"},
      {"http://[fe80::1%25]/",
       R"(parse "http://[fe80::1%25]/": invalid host: ParseAddr("fe80::1%"): zone must be a non-empty string)"},
      {"http://[fe80]/", R"(parse "http://[fe80]/": invalid host: ParseAddr("fe80"): unable to parse IP)"},
      {"http://[\x80]/", R"(parse "http://[\x80]/": invalid host: ParseAddr("\x80"): unable to parse IP)"},
      // Schemes.
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {" http://foo.com", R"(parse " http://foo.com": first path segment in URL cannot contain colon)"},
      {"1http://foo.com", R"(parse "1http://foo.com": first path segment in URL cannot contain colon)"},
      {"cache_object://foo", R"(parse "cache_object://foo": first path segment in URL cannot contain colon)"},
      {"cache_object:foo/bar",
       R"(parse "cache_object:foo/bar": first path segment in URL cannot contain colon)"},
      // User information, path and fragment.
      {"http://user^:passwo^rd@foo.com/",
       R"(parse "http://user^:passwo^rd@foo.com/": net/url: invalid userinfo)"},
      {"http://us%zzer@foo.com/", R"(parse "http://us%zzer@foo.com/": invalid URL escape "%zz")"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/a%2", R"(parse "http://x/a%2": invalid URL escape "%2")"},
      // A fault in the fragment names the whole text, one before it the text without it.
      {"http://x/#%zz", R"(parse "http://x/#%zz": invalid URL escape "%zz")"},
      {"http://x:abc/#frag", R"(parse "http://x:abc/": invalid port ":abc" after host)"},
      // Control characters.
      {"http://foo.com/?foo\nbar",
       R"(parse "http://foo.com/?foo\nbar": net/url: invalid control character in URL)"},
      {"http\r://foo.com/", R"(parse "http\r://foo.com/": net/url: invalid control character in URL)"},
      {"http://foo\x7f.com/", R"(parse "http://foo\x7f.com/": net/url: invalid control character in URL)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    auto u = ParseURL(tc.in);
    ASSERT_FALSE(u.has_value()) << u->String();
    EXPECT_EQ(u.error().Text(), tc.want);
  }

  for (const char* ok : {"http://[::1]", "http://[::1]:80", "http://[::1]/", "http://[::1%25en0]",
                         "http://[::1]:", "http://x:", "http://[::1%25%41]", "http://[::1]/%48",
                         "ahttp://foo.com", "cache_object/:foo/bar"}) {
    EXPECT_TRUE(ParseURL(ok).has_value()) << ok;
  }
}

TEST(URL, ParseErrorCarriesOperationTextAndCause) {
  auto u = ParseURL("http://x:abc/#frag");
  ASSERT_FALSE(u.has_value());
  const URLError* e = As<URLError>(u.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Op, "parse");
  EXPECT_EQ(e->URL, "http://x:abc/");
  EXPECT_EQ(u.error().Unwrap().Text(), R"(invalid port ":abc" after host)");

  Error wrapped = Errorf("catalog: the package address %q: %w", "http://x:abc/", u.error());
  EXPECT_NE(As<URLError>(wrapped), nullptr);
}

TEST(URL, ParseRequestURI) {
  for (const char* ok :
       {"http://foo.com", "http://foo.com/", "http://foo.com/path", "/",
        "//not.a.user@%66%6f%6f.com/just/a/path/also", "*", "http://192.168.0.1:8080/",
        "http://[fe80::1]:8080/", "http://[fe80::1%25en0]/", "http://[fe80::1%25%65%6e%301-._~]:8080/"}) {
    EXPECT_TRUE(ParseRequestURI(ok).has_value()) << ok;
  }
  for (const char* bad :
       {"foo.html", "../dir/", " http://foo.com", "http://192.168.0.%31/", "http://[fe80::%31]:8080/",
        "http://[fe80::%31%25en0]/", "http://[fe80::1%en0]:8080/"}) {
    EXPECT_FALSE(ParseRequestURI(bad).has_value()) << bad;
  }

  // A request target never starts an authority.
  auto u = ParseRequestURI("//not.a.user@not.a.host/just/a/path");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Path, "//not.a.user@not.a.host/just/a/path");
  EXPECT_TRUE(u->Host.empty());
  // Nor is a fragment split off.
  u = ParseRequestURI("/a#b");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Path, "/a#b");
  EXPECT_EQ(u->Fragment, "");

  EXPECT_EQ(ParseRequestURI("").error().Text(), R"(parse "": empty url)");
  EXPECT_EQ(ParseRequestURI("foo.html").error().Text(), R"(parse "foo.html": invalid URI for request)");
  EXPECT_EQ(ParseRequestURI("*")->RequestURI(), "*");
}

TEST(URL, UserinfoWithSpecialCharactersRoundTrips) {
  URL u{.Scheme = "http",
        .User = Userinfo::UserPassword("foo:bar", "~!@#$%^&*()_+{}|[]\\-=`:;'\"<>?,./"),
        .Host = "host",
        .Path = "/"};
  const std::string text =
      "http://foo%3Abar:~%21%40%23$%25%5E&%2A%28%29_+%7B%7D%7C%5B%5D%5C-=%60%3A;%27%22%3C%3E%3F,.%2F@host/";
  EXPECT_EQ(u.String(), text);
  EXPECT_EQ(MustParse(text), u);
  EXPECT_EQ(u.Redacted(), "http://foo%3Abar:xxxxx@host/");
}

TEST(URL, Redacted) {
  struct Case {
    URL url;
    std::string want;
  };
  const Case cases[] = {
      {{.Scheme = "http",
        .User = Userinfo::UserPassword("user", "password"),
        .Host = "host.tld",
        .Path = "this:that"},
       "http://user:xxxxx@host.tld/this:that"},
      {{.Scheme = "http", .User = Userinfo::User("user"), .Host = "host.tld", .Path = "this:that"},
       "http://user@host.tld/this:that"},
      {{.Scheme = "http",
        .User = Userinfo::UserPassword("", "password"),
        .Host = "host.tld",
        .Path = "this:that"},
       "http://:xxxxx@host.tld/this:that"},
      {{.Scheme = "http", .User = Userinfo::UserPassword("user", ""), .Host = "host.tld"},
       "http://user:xxxxx@host.tld"},
      {{.Scheme = "http", .Host = "host.tld", .Path = "this:that"}, "http://host.tld/this:that"},
      {{}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.url.Redacted(), tc.want);
  EXPECT_EQ(MustParse("https://u:p%40ss@h/x?q=1#f").Redacted(), "https://u:xxxxx@h/x?q=1#f");
}

TEST(URL, HostnameAndPort) {
  struct Case {
    std::string host, hostname, port;
  };
  const Case cases[] = {
      {"foo.com:80", "foo.com", "80"},
      {"foo.com", "foo.com", ""},
      {"foo.com:", "foo.com", ""},
      {"FOO.COM", "FOO.COM", ""},  // no case folding
      {"1.2.3.4:80", "1.2.3.4", "80"},
      {"[1:2:3:4]", "1:2:3:4", ""},
      {"[1:2:3:4]:80", "1:2:3:4", "80"},
      {"[::1]:80", "::1", "80"},
      {"[::1]", "::1", ""},
      {"[::1]:", "::1", ""},
      {"[fe80::1%en0]:8080", "fe80::1%en0", "8080"},
      {"[2001:0db8:85a3:0000:0000:8a2e:0370:7334]:17000", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "17000"},
      // Even an invalid Host splits into one of host, host:port, [host], [host]:port.
      {"[google.com]:80", "google.com", "80"},
      {"google.com]:80", "google.com]", "80"},
      {"google.com:80_invalid_port", "google.com:80_invalid_port", ""},
      {"[::1]extra]:80", "::1]extra", "80"},
      {"google.com]extra:extra", "google.com]extra:extra", ""},
  };
  for (const auto& tc : cases) {
    URL u{.Host = tc.host};
    EXPECT_EQ(u.Hostname(), tc.hostname) << tc.host;
    EXPECT_EQ(u.Port(), tc.port) << tc.host;
  }
  URL u = MustParse("https://user:pw@[::ffff:10.0.0.1]:8443/rpc");
  EXPECT_EQ(u.Hostname(), "::ffff:10.0.0.1");
  EXPECT_EQ(u.Port(), "8443");
}

TEST(URL, RequestURIAndEscapedPath) {
  struct Case {
    URL url;
    std::string want;
  };
  const Case cases[] = {
      {{.Scheme = "http", .Host = "example.com"}, "/"},
      {{.Scheme = "http", .Host = "example.com", .Path = "/a b"}, "/a%20b"},
      {{.Scheme = "http", .Opaque = "/%2F/%2F/", .Host = "example.com"}, "/%2F/%2F/"},
      {{.Scheme = "http", .Opaque = "//other.example.com/%2F/%2F/", .Host = "example.com"},
       "http://other.example.com/%2F/%2F/"},
      {{.Scheme = "http", .Host = "example.com", .Path = "/////", .RawPath = "/%2F/%2F/"}, "/%2F/%2F/"},
      // A RawPath that does not decode to Path, or is not a valid encoding, is ignored.
      {{.Scheme = "http", .Host = "example.com", .Path = "/////", .RawPath = "/WRONG/"}, "/////"},
      {{.Scheme = "http",
        .Host = "example.com",
        .Path = "/a b",
        .RawPath = "/a b",
        .RawQuery = "q=go+language"},
       "/a%20b?q=go+language"},
      {{.Scheme = "http",
        .Host = "example.com",
        .Path = "/a?b",
        .RawPath = "/a?b",
        .RawQuery = "q=go+language"},
       "/a%3Fb?q=go+language"},
      {{.Scheme = "myschema", .Opaque = "opaque"}, "opaque"},
      {{.Scheme = "myschema", .Opaque = "opaque", .RawQuery = "q=go+language"}, "opaque?q=go+language"},
      {{.Scheme = "http", .Host = "example.com", .Path = "//foo"}, "//foo"},
      {{.Scheme = "http", .Host = "example.com", .Path = "/foo", .ForceQuery = true}, "/foo?"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.url.RequestURI(), tc.want) << tc.want;

  URL u = MustParse("http://h/a%2Fb/c%20d?x=1");
  EXPECT_EQ(u.Path, "/a/b/c d");
  EXPECT_EQ(u.EscapedPath(), "/a%2Fb/c%20d");
  EXPECT_EQ(u.RequestURI(), "/a%2Fb/c%20d?x=1");
}

struct ResolveCase {
  std::string base, ref, want;
};

const std::vector<ResolveCase> kResolveCases = {
    // Absolute references.
    {"http://foo.com?a=b", "https://bar.com/", "https://bar.com/"},
    {"http://foo.com/", "https://bar.com/?a=b", "https://bar.com/?a=b"},
    {"http://foo.com/", "https://bar.com/?", "https://bar.com/?"},
    {"http://foo.com/bar", "mailto:foo@example.com", "mailto:foo@example.com"},
    // Path-absolute references.
    {"http://foo.com/bar", "/baz", "http://foo.com/baz"},
    {"http://foo.com/bar?a=b#f", "/baz", "http://foo.com/baz"},
    {"http://foo.com/bar?a=b", "/baz?", "http://foo.com/baz?"},
    {"http://foo.com/bar?a=b", "/baz?c=d", "http://foo.com/baz?c=d"},
    // Multiple slashes.
    {"http://foo.com/bar", "http://foo.com//baz", "http://foo.com//baz"},
    {"http://foo.com/bar", "http://foo.com///baz/quux", "http://foo.com///baz/quux"},
    // Scheme-relative.
    {"https://foo.com/bar?a=b", "//bar.com/quux", "https://bar.com/quux"},
    // Path-relative.
    {"http://foo.com", ".", "http://foo.com/"},
    {"http://foo.com/bar", ".", "http://foo.com/"},
    {"http://foo.com/bar/", ".", "http://foo.com/bar/"},
    {"http://foo.com", "bar", "http://foo.com/bar"},
    {"http://foo.com/", "bar", "http://foo.com/bar"},
    {"http://foo.com/bar/baz", "quux", "http://foo.com/bar/quux"},
    {"http://foo.com/bar/baz", "../quux", "http://foo.com/quux"},
    {"http://foo.com/bar/baz", "../../../../../quux", "http://foo.com/quux"},
    {"http://foo.com/bar", "..", "http://foo.com/"},
    {"http://foo.com/bar/baz", "./..", "http://foo.com/"},
    {"http://foo.com/bar/baz", "quux/dotdot/../tail", "http://foo.com/bar/quux/tail"},
    {"http://foo.com/bar/baz", "quux/./dotdot/.././tail", "http://foo.com/bar/quux/tail"},
    {"http://foo.com/bar/baz", "quux/./dotdot/dotdot/././../../tail", "http://foo.com/bar/quux/tail"},
    {"http://foo.com/bar/baz", "quux/./dotdot/dotdot/dotdot/./../../.././././tail",
     "http://foo.com/bar/quux/tail"},
    {"http://foo.com/bar/baz", "quux/./dotdot/../dotdot/../dot/./tail/..", "http://foo.com/bar/quux/dot/"},
    // Dot segments of the base go too.
    {"http://foo.com/dot/./dotdot/../foo/bar", "../baz", "http://foo.com/dot/baz"},
    {"http://foo.com/bar", "...", "http://foo.com/..."},
    // Fragments.
    {"http://foo.com/bar", ".#frag", "http://foo.com/#frag"},
    {"http://example.org/", "#!$&%27()*+,;=", "http://example.org/#!$&%27()*+,;="},
    // Escaped paths.
    {"http://foo.com/foo%2fbar/", "../baz", "http://foo.com/baz"},
    {"http://foo.com/1/2%2f/3%2f4/5", "../../a/b/c", "http://foo.com/1/a/b/c"},
    {"http://foo.com/1/2/3", "./a%2f../../b/..%2fc", "http://foo.com/1/2/b/..%2fc"},
    {"http://foo.com/1/2%2f/3%2f4/5", "./a%2f../b/../c", "http://foo.com/1/2%2f/3%2f4/a%2f../c"},
    {"http://foo.com/foo%20bar/", "../baz", "http://foo.com/baz"},
    {"http://foo.com/foo", "../bar%2fbaz", "http://foo.com/bar%2fbaz"},
    {"http://foo.com/foo%2dbar/", "./baz-quux", "http://foo.com/foo%2dbar/baz-quux"},
    // RFC 3986 section 5.4.1, normal examples.
    {"http://a/b/c/d;p?q", "g:h", "g:h"},
    {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "/g", "http://a/g"},
    {"http://a/b/c/d;p?q", "//g", "http://g"},
    {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
    {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
    {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
    {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
    {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
    {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
    {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
    {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
    {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "..", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "../..", "http://a/"},
    {"http://a/b/c/d;p?q", "../../", "http://a/"},
    {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
    // RFC 3986 section 5.4.2, abnormal examples.
    {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
    {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
    {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
    {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
    {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
    {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
    {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
    {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
    {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
    {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
    {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
    // More.
    {"https://a/b/c/d;p?q", "//g?q", "https://g?q"},
    {"https://a/b/c/d;p?q", "//g#s", "https://g#s"},
    {"https://a/b/c/d;p?q", "//g/d/e/f?y#s", "https://g/d/e/f?y#s"},
    {"https://a/b/c/d;p#s", "?y", "https://a/b/c/d;p?y"},
    {"https://a/b/c/d;p?q#s", "?y", "https://a/b/c/d;p?y"},
    {"https://a/b/c/d;p?q#s", "?", "https://a/b/c/d;p?"},
    // A playlist beside its index, a key one folder up; the base's query is not kept.
    {"https://cdn.example/live/index.m3u8?token=t", "seg-1.ts", "https://cdn.example/live/seg-1.ts"},
    {"https://user:pw@cdn.example/live/a/index.m3u8", "../keys/k.bin",
     "https://user:pw@cdn.example/live/keys/k.bin"},
};

TEST(URL, ResolveReference) {
  const URL opaque{.Scheme = "scheme", .Opaque = "opaque"};
  for (const auto& tc : kResolveCases) {
    SCOPED_TRACE(tc.base + " + " + tc.ref);
    URL base = MustParse(tc.base);
    EXPECT_EQ(base.ResolveReference(MustParse(tc.ref)).String(), tc.want);
    auto viaParse = base.Parse(tc.ref);
    ASSERT_TRUE(viaParse.has_value());
    EXPECT_EQ(viaParse->String(), tc.want);
    // An opaque reference replaces everything.
    EXPECT_EQ(base.ResolveReference(opaque), opaque);
    EXPECT_EQ(base.Parse("scheme:opaque").value(), opaque);
  }
  EXPECT_EQ(MustParse("http://h/").Parse("http://x:y/").error().Text(),
            R"(parse "http://x:y/": invalid port ":y" after host)");
}

TEST(URL, ANetworkPathReferenceTakesThePortRuleOfItsScheme) {
  struct Case {
    std::string base, ref;
    std::string want;  // the resolved URL, or the error
  };
  const Case cases[] = {
      {"http://a/", "//h::/x", R"(parse "//h::/x": invalid port "::" after host)"},
      {"https://a/", "//h:1:2/p", R"(parse "//h:1:2/p": invalid port ":1:2" after host)"},
      {"https://a/", "//u@h::/", R"(parse "//u@h::/": invalid port "::" after host)"},
      {"http://a/", "//h:8080/x", "http://h:8080/x"},
      {"http://a/", "//[::1]:80/x", "http://[::1]:80/x"},
      // Other schemes keep host lists.
      {"ftp://a/", "//h::/x", "ftp://h::/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.ref);
    auto got = MustParse(c.base).Parse(c.ref);
    EXPECT_EQ(got ? got->String() : got.error().Text(), c.want);
    if (got) {
      EXPECT_TRUE(ParseURL(got->String())) << "what comes out parses back";
    }
  }
}

TEST(URL, ResolveAgainstOpaqueBase) {
  URL base = MustParse("mailto:a@b?subject=x#f");
  EXPECT_EQ(base.ResolveReference(MustParse("")).String(), "mailto:a@b?subject=x#f");
  EXPECT_EQ(base.ResolveReference(MustParse("#g")).String(), "mailto:a@b?subject=x#g");
  EXPECT_EQ(base.ResolveReference(MustParse("?y")).String(), "mailto:a@b?y");
}

TEST(URLEscape, Unescape) {
  struct Case {
    std::string in, out, err;  // err: "" for success
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc", "abc", ""},
      {"1%41", "1A", ""},
      {"1%41%42%43", "1ABC", ""},
      {"%4a", "J", ""},
      {"%6F", "o", ""},
      {"%", "", R"(invalid URL escape "%")"},
      {"%a", "", R"(invalid URL escape "%a")"},
      {"%1", "", R"(invalid URL escape "%1")"},
      {"123%45%6", "", R"(invalid URL escape "%6")"},
      {"%zzzzz", "", R"(invalid URL escape "%zz")"},
      {"a%20b", "a b", ""},
      {"%ff%00", std::string("\xff\0", 2), ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    auto q = QueryUnescape(tc.in);
    auto p = PathUnescape(tc.in);
    if (tc.err.empty()) {
      ASSERT_TRUE(q.has_value());
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(*q, tc.out);
      EXPECT_EQ(*p, tc.out);
    } else {
      ASSERT_FALSE(q.has_value());
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(q.error().Text(), tc.err);
      EXPECT_EQ(p.error().Text(), tc.err);
    }
  }
  // "+" is a space only in a query.
  EXPECT_EQ(QueryUnescape("a+b%2Bc").value(), "a b+c");
  EXPECT_EQ(PathUnescape("a+b%2Bc").value(), "a+b+c");
}

TEST(URLEscape, QueryAndPathEscape) {
  struct Case {
    std::string in, query, path;
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc", "abc", "abc"},
      {"abc+def", "abc%2Bdef", "abc+def"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"one two", "one+two", "one%20two"},
      {"10%", "10%25", "10%25"},
      {" ?&=#+%!<>#\"{}|\\^[]`☺\t:/@$'()*,;",
       "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%29%2A%2C%3B",
       "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C%3B"},
      {"Фотки собак", "%D0%A4%D0%BE%D1%82%D0%BA%D0%B8+%D1%81%D0%BE%D0%B1%D0%B0%D0%BA",
       "%D0%A4%D0%BE%D1%82%D0%BA%D0%B8%20%D1%81%D0%BE%D0%B1%D0%B0%D0%BA"},
      {"-_.~", "-_.~", "-_.~"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(QueryEscape(tc.in), tc.query);
    EXPECT_EQ(PathEscape(tc.in), tc.path);
    EXPECT_EQ(QueryUnescape(tc.query).value(), tc.in);
    EXPECT_EQ(PathUnescape(tc.path).value(), tc.in);
  }
}

TEST(URLQuery, ParseQuery) {
  struct Case {
    std::string query;
    Values want;
    std::string err;  // "" for success
  };
  const std::string semi = "invalid semicolon separator in query";
  const Case cases[] = {
      {"a=1", {{"a", {"1"}}}, ""},
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, ""},
      {"a=1&a=2&a=banana", {{"a", {"1", "2", "banana"}}}, ""},
      {"ascii=%3Ckey%3A+0x90%3E", {{"ascii", {"<key: 0x90>"}}}, ""},
      {"a=%3B", {{"a", {";"}}}, ""},
      {"a%3Bb=1", {{"a;b", {"1"}}}, ""},
      {"a&b=&=c&&", {{"a", {""}}, {"b", {""}}, {"", {"c"}}}, ""},
      {"a=1;b=2", {}, semi},
      {"a;b=1", {}, semi},
      {"a=1&a=2;a=banana", {{"a", {"1"}}}, semi},
      {"a;b&c=1", {{"c", {"1"}}}, semi},
      {"a=1&b=2;a=3&c=4", {{"a", {"1"}}, {"c", {"4"}}}, semi},
      {";", {}, semi},
      {"a=1&;", {{"a", {"1"}}}, semi},
      {";a=1&b=2", {{"b", {"2"}}}, semi},
      // The first escape error is kept; a later semicolon replaces it.
      {"%gh&%ij", {}, R"(invalid URL escape "%gh")"},
      {"a=%zz&b=1", {{"b", {"1"}}}, R"(invalid URL escape "%zz")"},
      {"%gh&a;b", {}, semi},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto [values, err] = ParseQuery(tc.query);
    EXPECT_EQ(values, tc.want);
    EXPECT_EQ(err.Text(), tc.err);
  }
}

TEST(URLQuery, ParameterLimit) {
  std::string q = "a=1";
  for (size_t i = 1; i < kMaxQueryParams; i++) q += "&a=1";
  auto [atLimit, err] = ParseQuery(q);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(atLimit.at("a").size(), kMaxQueryParams);

  q += "&b=2";
  auto [over, err2] = ParseQuery(q);
  EXPECT_EQ(err2.Text(), "number of URL query parameters exceeded limit");
  EXPECT_TRUE(over.empty());
}

TEST(URLQuery, ValuesAndEncode) {
  Values v = MustParse("http://x.com?foo=bar&bar=1&bar=2&baz").Query();
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.Get("foo"), "bar");
  EXPECT_EQ(v.Get("Foo"), "");  // names are case-sensitive
  EXPECT_EQ(v.Get("bar"), "1");
  EXPECT_EQ(v.Get("baz"), "");
  EXPECT_TRUE(v.Has("baz"));
  EXPECT_FALSE(v.Has("noexist"));
  v.Del("bar");
  EXPECT_FALSE(v.Has("bar"));
  v.Add("q", "a b");
  v.Add("q", "&");
  v.Set("foo", "x");
  EXPECT_EQ(v.Encode(), "baz=&foo=x&q=a+b&q=%26");

  struct Case {
    Values values;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"q", {"puppies"}}, {"oe", {"utf8"}}}, "oe=utf8&q=puppies"},
      {{{"q", {"dogs", "&", "7"}}}, "q=dogs&q=%26&q=7"},
      {{{"a", {"a1", "a2", "a3"}}, {"b", {"b1", "b2", "b3"}}, {"c", {"c1", "c2", "c3"}}},
       "a=a1&a=a2&a=a3&b=b1&b=b2&b=b3&c=c1&c=c2&c=c3"},
      // Byte order of names; a name without values writes nothing.
      {{{"b", {"1"}}, {"B", {"2"}}, {"\xc3\xa9", {"3"}}, {"empty", {}}}, "B=2&b=1&%C3%A9=3"},
      {{{"secret key", {"a=b&c"}}}, "secret+key=a%3Db%26c"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.values.Encode(), tc.want);
}

}  // namespace
}  // namespace wendloft::base
