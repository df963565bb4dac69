#include "logx/redact.h"

#include <gtest/gtest.h>

namespace wendloft::logx {
namespace {

TEST(Secret, Names) {
  struct Case {
    const char* name;
    bool secret;
  };
  const Case cases[] = {
      {"cookie", true},         {"authorization", true}, {"token", true},
      {"password", true},       {"secret", true},        {"key", true},
      {"sig", true},            {"signature", true},     {"auth", true},
      {"credential", true},     {"passkey", true},       {"Password", true},
      {"api_key", true},        {"x-auth-token", true},  {"X-Auth-Token", true},
      {"set-cookie", true},     {"proxy-authorization", true}, {"refresh-token", true},
      {"client_secret", true},  {"\u212Aey", true},      // KELVIN SIGN lower-cases to "k"
      {"keyword", false},       {"monkey", false},       {"apikey", false},
      {"tokens", false},        {"_key", true},          {"key_", false},
      {"", false},              {"id", false},           {"url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Secret(c.name), c.secret) << c.name;
}

TEST(RedactURL, Links) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"https://bob:pw@example.com/f?z=1&sig=abc&a=2",
       "https://redacted@example.com/f?a=2&sig=redacted&z=1"},
      {"https://bob@example.com/", "https://redacted@example.com/"},
      {"https://bob:pw@example.com", "https://redacted@example.com"},
      // Every value of a secret name becomes one "redacted"; names in form encoding.
      {"https://h/p?token=1&token=2&q=a+b%21", "https://h/p?q=a+b%21&token=redacted"},
      {"https://h/p?Api_Key=1#frag", "https://h/p?Api_Key=redacted#frag"},
      // Nothing secret: the query stays as it was, unsorted.
      {"https://h/p?z=1&a=2", "https://h/p?z=1&a=2"},
      {"http://[::1/x", "http://[::1/x"},
      {"http://:pw@[31/%5D", "http://redacted@[31/%5D"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.want) << c.in;
}

TEST(RedactLinks, InsideText) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"GET https://u:p@h/a?sig=1 failed", "GET https://redacted@h/a?sig=redacted failed"},
      {"two: ftp://a:b@x/ and sftp://c@y/z.", "two: ftp://redacted@x/ and sftp://redacted@y/z."},
      {"quoted \"https://u:p@h/\": refused", "quoted \"https://redacted@h/\": refused"},
      {"<https://u:p@h/>", "<https://redacted@h/>"},
      {"no scheme ://u:p@h/", "no scheme ://u:p@h/"},
      {"bad http://[::1/x and good http://u:p@h/", "bad http://[::1/x and good http://redacted@h/"},
      {"it's at 'https://u:p@h/x'.", "it's at 'https://redacted@h/x'."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactLinks(c.in), c.want) << c.in;
}

// A password never gets through: links end only where a URL cannot go on, a text that
// parses as one URL is still read for the links inside it, and a link that does not
// parse loses everything before its last "@".
TEST(Redact, PasswordsNeverGetThrough) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"https://bob:it's-secret@example.com/f.iso", "https://redacted@example.com/f.iso"},
      {"'https://bob:it's-secret@example.com/f.iso'", "'https://redacted@example.com/f.iso'"},
      {"mirror:https://bob:pw@example.com/a", "mirror:https://redacted@example.com/a"},
      {"http://bob:pw@[::1]", "http://redacted@[::1]"},
      {"see http://bob:pw@[::1]:8080.", "see http://redacted@[::1]:8080."},
      {"(http://bob:pw@[fe80::1])", "(http://redacted@[fe80::1])"},
      {"https://h/?next=https://bob:pw@g/x", "https://h/?next=https://redacted@g/x"},
      {"a://https://bob:pw@g/", "a://https://redacted@g/"},
      {"ftp://bob:pa/ss@host/x", "ftp://redacted@host/x"},
      {"http://bob:pw@[::1/x", "http://redacted@[::1/x"},
      {"https://bob:p{w}@h/", "https://redacted@h/"},
      {"https://h/a_(b) done", "https://h/a_(b) done"},
  };
  const std::vector<std::string> groups;
  for (const auto& c : cases) {
    EXPECT_EQ(RedactLinks(c.in), c.want) << c.in;
    Attr a = Redact(groups, Attr("url", c.in));
    EXPECT_EQ(a.value.str(), c.want) << c.in;
    Attr e = Redact(groups, Attr("err", base::New(c.in)));
    EXPECT_EQ(e.value.kind() == Value::Kind::Error ? e.value.error().Text() : e.value.str(), c.want)
        << c.in;
  }
}

TEST(Redact, LeavesOtherValuesAlone) {
  const std::vector<std::string> groups = {"g"};
  Attr n = Redact(groups, Attr("count", 5));
  EXPECT_EQ(n.value.kind(), Value::Kind::Int64);
  Attr s = Redact(groups, Attr("path", "/tmp/a b"));
  EXPECT_EQ(s.value.str(), "/tmp/a b");
  Attr e = Redact(groups, Attr("err", base::New("plain")));
  EXPECT_EQ(e.value.kind(), Value::Kind::Error);
  Attr k = Redact(groups, Attr("token", 5));
  EXPECT_EQ(k.value.kind(), Value::Kind::String);
  EXPECT_EQ(k.value.str(), "[redacted]");
}

}  // namespace
}  // namespace wendloft::logx
