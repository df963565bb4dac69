#include <gtest/gtest.h>

#include "config/settings.h"

namespace wendloft::config {
namespace {

std::string ErrText(const base::Error& e) { return e ? e.Text() : "<nil>"; }

TEST(Validate, OneBadFieldPerRow) {
  using Change = void (*)(Settings&);
  const std::string x101(101, 'x'), p101(101, 'p'), h201(201, 'h'), s399(399, 's');
  struct {
    Change change;
    std::string want;
  } cases[] = {
      {[](Settings&) {}, "<nil>"},
      {[](Settings& s) { s.SaveDir = ""; }, "config: no folder to save to"},
      {[](Settings& s) { s.MaxActive = 0; }, "config: 0 tasks at once, want 1 to 20"},
      {[](Settings& s) { s.MaxActive = 21; }, "config: 21 tasks at once, want 1 to 20"},
      {[](Settings& s) { s.MaxActive = 20; }, "<nil>"},
      {[](Settings& s) { s.Connections = -1; }, "config: -1 connections, want 0 (smart) or 1 to 64"},
      {[](Settings& s) { s.Connections = 65; }, "config: 65 connections, want 0 (smart) or 1 to 64"},
      {[](Settings& s) { s.Connections = 64; }, "<nil>"},
      {[](Settings& s) { s.SpeedLimit = -1; }, "config: a negative speed limit"},
      {[](Settings& s) { s.BTPort = 0; }, "<nil>"},
      {[](Settings& s) { s.BTPort = 1024; }, "<nil>"},
      {[](Settings& s) { s.BTPort = 1023; }, "config: BT port 1023, want 1024 to 65535"},
      {[](Settings& s) { s.BTPort = 65536; }, "config: BT port 65536, want 1024 to 65535"},
      {[](Settings& s) { s.SeedMinutes = 1441; }, "config: seeding 1441 minutes, want 0 to 1440"},
      {[](Settings& s) { s.SeedMinutes = -1; }, "config: seeding -1 minutes, want 0 to 1440"},
      {[](Settings& s) {
         for (int i = 0; i < 1001; i++) s.Methods["s" + std::to_string(i)] = "h";
       },
       "config: methods of 1001 sites, want at most 1000"},
      {[](Settings& s) {
         for (int i = 0; i < 2001; i++) s.Choices["h|s" + std::to_string(i)] = {};
       },
       "config: 2001 remembered choices, want at most 2000"},
      {[](Settings& s) { s.SpeedSchedule.resize(21); }, "config: 21 speed periods, want at most 20"},
      {[](Settings& s) { s.ProxyRules.resize(101); }, "config: 101 proxy rules, want at most 100"},
      {[](Settings& s) { s.Routes.resize(101); }, "config: 101 routing rules, want at most 100"},
      {[](Settings& s) { s.DisabledHandlers.resize(2001, "h"); }, "config: 2001 methods switched off, want at most 2000"},
      {[](Settings& s) {
         for (int i = 0; i < 501; i++) s.Extensions["p" + std::to_string(i)] = {};
       },
       "config: settings of 501 plugins, want at most 500"},
      {[](Settings& s) { s.PostSteps.resize(51, {.ID = "x"}); }, "config: 51 post-processing steps, want at most 50"},
      {[](Settings& s) { s.PostSteps = {{.ID = "verify"}, {.ID = "verify"}}; },
       R"(config: the post-processing step "verify")"},
      {[](Settings& s) { s.PostSteps = {{.ID = ""}}; }, R"(config: the post-processing step "")"},
      {[](Settings& s) { s.PostSteps = {{.ID = std::string(101, 'x')}}; },
       "config: the post-processing step \"" + x101 + "\""},
      {[](Settings& s) { s.PostSteps = {{.ID = "upload", .On = true}}; }, "<nil>"},
      {[](Settings& s) { s.DisabledHandlers = {"ok", ""}; }, R"(config: the method "" switched off)"},
      {[](Settings& s) { s.Extensions["p"] = {{"", "v"}}; }, R"(config: the setting "" of plugin "p")"},
      {[](Settings& s) { s.Extensions["p"] = {{"k", std::string(4097, 'v')}}; },
       R"(config: the setting "k" of plugin "p")"},
      {[](Settings& s) { s.Extensions[std::string(101, 'p')] = {}; },
       "config: the settings of plugin \"" + p101 + "\""},
      {[](Settings& s) { s.ProxyRules = {{.Domain = "*.example.com", .Proxy = {.Mode = "none"}}}; },
       R"(config: proxy rule of domain "*.example.com")"},
      {[](Settings& s) { s.ProxyRules = {{.Domain = "example.com", .Proxy = {.Mode = "bogus"}}}; },
       R"(config: proxy mode "bogus")"},
      {[](Settings& s) { s.Routes = {{.ID = "r", .Target = ""}}; }, R"(config: model: routing rule "r" has no target)"},
      {[](Settings& s) { s.SpeedSchedule = {{.Days = {}, .From = 0, .To = 60}}; }, "config: a speed period of no day"},
      {[](Settings& s) { s.Methods["a b"] = "h"; }, R"(config: the method "h" of site "a b")"},
      {[](Settings& s) { s.Methods["site"] = std::string(201, 'h'); },
       "config: the method \"" + h201 + "\" of site \"site\""},
      {[](Settings& s) { s.Choices["builtin/x|"] = {}; }, R"(config: the remembered choice "builtin/x|")"},
      {[](Settings& s) { s.Choices["|site"] = {}; }, R"(config: the remembered choice "|site")"},
      {[](Settings& s) { s.Choices["nosep"] = {}; }, R"(config: the remembered choice "nosep")"},
      {[](Settings& s) { s.Choices["h|a/b"] = {}; }, R"(config: the remembered choice "h|a/b")"},
      {[](Settings& s) { s.Choices["h|" + std::string(398, 's')] = {}; }, "<nil>"},  // 400 bytes
      {[](Settings& s) { s.Choices["h|" + std::string(399, 's')] = {}; },
       "config: the remembered choice \"h|" + s399 + "\""},
      {[](Settings& s) { s.Choices["h|site"] = {{"Bad", {"1"}}}; },
       R"(config: the remembered choice "h|site": "Bad" is not an option)"},
      {[](Settings& s) { s.Proxy = {.Mode = "custom", .URL = "ftp://p:21"}; },
       R"(config: proxy "ftp://p:21" is no http, https or socks5 URL)"},
  };
  for (const auto& c : cases) {
    Settings s = Defaults("/downloads");
    c.change(s);
    EXPECT_EQ(ErrText(s.Validate()), c.want);
  }
}

TEST(Validate, OrderOfChecks) {
  Settings s = Defaults("");
  s.MaxActive = 0;
  s.Proxy.Mode = "bogus";
  EXPECT_EQ(ErrText(s.Validate()), "config: no folder to save to");
  s.SaveDir = "/d";
  EXPECT_EQ(ErrText(s.Validate()), "config: 0 tasks at once, want 1 to 20");
  s.MaxActive = 1;
  s.SpeedSchedule = {{.Days = {1}, .From = 0, .To = 0}};
  s.ProxyRules = {{.Domain = "Bad.com", .Proxy = {.Mode = "none"}}};
  EXPECT_EQ(ErrText(s.Validate()), R"(config: proxy rule of domain "Bad.com")") << "proxy rules before periods";
  s.ProxyRules.clear();
  EXPECT_EQ(ErrText(s.Validate()), "config: a speed period of no time");
  s.SpeedSchedule.clear();
  EXPECT_EQ(ErrText(s.Validate()), R"(config: proxy mode "bogus")") << "the proxy is checked last";

  // A routing-rule failure keeps the rule check's error as its cause.
  Settings r = Defaults("/d");
  r.Routes = {{.ID = "a", .Target = "t"}, {.ID = "a", .Target = "t"}};
  base::Error e = r.Validate();
  EXPECT_EQ(ErrText(e), R"(config: model: two routing rules have the ID "a")");
  EXPECT_EQ(ErrText(e.Unwrap()), R"(model: two routing rules have the ID "a")");
}

TEST(Validate, ProxyPasswordNeverShows) {
  struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"ftp://alice:s3cret@proxy.example:21", R"(config: proxy "ftp://redacted@proxy.example:21" is no http, https or socks5 URL)"},
      {"http://alice:s3cret@", R"(config: proxy "http://redacted@" is no http, https or socks5 URL)"},
      {"http://alice:s3%zzcret@proxy:1", R"(config: proxy "http://redacted@proxy:1" is no http, https or socks5 URL)"},
      {"alice:s3cret@proxy:1", R"(config: proxy "redacted@proxy:1" is no http, https or socks5 URL)"},
      {"gopher://a:s3cret@h/x@y", R"(config: proxy "gopher://redacted@y" is no http, https or socks5 URL)"},
      {"ftp://proxy:21", R"(config: proxy "ftp://proxy:21" is no http, https or socks5 URL)"},
  };
  for (const auto& c : cases) {
    Settings s = Defaults("/d");
    s.Proxy = {.Mode = "custom", .URL = c.url};
    std::string got = ErrText(s.Validate());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.find("s3"), std::string::npos) << got;
    EXPECT_EQ(got.find("alice"), std::string::npos) << got;

    s.Proxy = {.Mode = "none"};
    s.ProxyRules = {{.Domain = "example.com", .Proxy = {.Mode = "custom", .URL = c.url}}};
    got = ErrText(s.Validate());
    EXPECT_EQ(got, c.want) << "a proxy rule's URL is redacted the same way";
  }
}

}  // namespace
}  // namespace wendloft::config
