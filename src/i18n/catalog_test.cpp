/*
 * Tests of the built-in catalogs, the catalog parser, the template filler and the lookup in a
 * bundle. The built-in texts are reached through Builtin(), while the parser and bundle tests feed
 * small in-memory files to ParseCatalogs, so they don't depend on the shipped wording. A message
 * is a map from plural form to template, and a plain text is a message with the single form
 * "other". The bundle tests also capture the default log, because a failed lookup shows itself as
 * the returned key plus a warning.
 */
#include "i18n/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "logx/capture.h"
#include "logx/log.h"
#include "logx/text_handler.h"

namespace wendloft::i18n {
namespace {



// Returns a pointer into the vector, so it is good only while the vector lives and stays
// unchanged; nullptr when the language has no catalog.
const Catalog* Find(const std::vector<Catalog>& cs, std::string_view lang) {
  for (const auto& c : cs) {
    if (c.lang == lang) return &c;
  }
  return nullptr;
}

// Joins the names of all plural forms, so an English message with "one" and "other" can be
// compared with a Chinese one that has "other" alone. A name used in just one form still counts. A
// malformed template is reported as a failure and adds nothing.
std::set<std::string> PlaceholderSet(const Message& m) {
  std::set<std::string> out;
  for (const auto& [form, text] : m.forms) {
    auto names = Placeholders(text);
    EXPECT_TRUE(names) << text;
    if (names) out.insert(names->begin(), names->end());
  }
  return out;
}

TEST(BuiltinCatalogs, SameKeysAndPlaceholdersInBothLanguages) {
  const auto& cs = Builtin().catalogs();
  const Catalog* en = Find(cs, "en");
  const Catalog* zh = Find(cs, "zh-CN");
  // An ASSERT, since both pointers are dereferenced below.
  ASSERT_TRUE(en && zh);
  for (const auto& [key, m] : zh->messages) {
    auto it = en->messages.find(key);
    if (it == en->messages.end()) {
      ADD_FAILURE() << "en lacks " << key;
      // ADD_FAILURE doesn't leave the test, so this skip keeps the end iterator from being
      // dereferenced and lets the remaining keys be checked.
      continue;
    }
    EXPECT_EQ(PlaceholderSet(it->second), PlaceholderSet(m)) << key;
    // Chinese has one plural form; English plural messages have "one" and "other".
    EXPECT_EQ(m.forms.size(), 1u) << key;
    EXPECT_TRUE(m.forms.contains("other")) << key;
    // A plain English message has one form and passes by; with two or more forms it is a plural
    // and needs both names.
    if (it->second.forms.size() > 1) {
      EXPECT_TRUE(it->second.forms.contains("one") && it->second.forms.contains("other")) << key;
    }
  }
  // The loop above walks the Chinese keys and can't notice a key that exists in English alone,
  // hence this second pass the other way.
  for (const auto& [key, m] : en->messages) {
    EXPECT_TRUE(zh->messages.contains(key)) << "zh-CN lacks " << key;
  }
}

TEST(BuiltinCatalogs, ErrorTexts) {
  struct Case {
    const char* code;
    Params params;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {"internal", {}, "Something went wrong; please try again", "出了点问题，请重试"},
      {"task.not_found", {{"ID", "t1"}}, "No such task", "任务不存在"},
      {"http.status", {{"Status", 503}}, "The server refused the download (503)",
       "服务器拒绝了下载（503）"},
      {"bt.port", {{"Port", 51735}}, "BT port 51735 is taken; choose another in Settings",
       "BT 端口 51735 已被占用，请在设置中换一个端口"},
      {"tool.unsupported", {{"Tool", "ffmpeg"}, {"Platform", "linux/arm"}},
       "The tool ffmpeg has no build for this system (linux/arm), so this plugin cannot run here",
       "工具 ffmpeg 没有适用于当前系统（linux/arm）的版本，这个插件在这里无法运行"},
      {"ext.limit", {{"Limit", "memory"}}, "The plugin went over its limit on memory and was stopped",
       "插件超出了「memory」的限额，已被停止"},
      {"input.too_many", {{"Max", 10000}}, "The pattern makes more than 10000 links; narrow it",
       "规律展开后超过 10000 个链接，请缩小范围"},
      {"push.failed", {{"Detail", "HTTP 500"}}, "The push service did not take the message: HTTP 500",
       "推送服务没有收下消息：HTTP 500"},
  };
  for (const auto& c : cases) {
    // The prefix is added here as ErrorMessage adds it, so the table lists bare error codes.
    EXPECT_EQ(Builtin().Text("en", "error." + std::string(c.code), c.params), c.en);
    EXPECT_EQ(Builtin().Text("zh-CN", "error." + std::string(c.code), c.params), c.zh);
  }
}

TEST(BuiltinCatalogs, SettingsTexts) {
  struct Case {
    const char* key;
    Params params;
    const char* en;
    const char* zh;
  };
  // Parameters are inserted as they are and not translated: the reason "taken" stays English
  // inside the Chinese text.
  const Case cases[] = {
      {"settings.skills.state.absent", {}, "Not found", "未找到"},
      {"settings.skills.state.missing", {}, "Not installed", "未安装"},
      {"settings.skills.state.stale", {}, "An older version installed", "已安装旧版本"},
      {"settings.skills.state.current", {}, "Installed", "已安装"},
      {"settings.local.problem", {{"Chosen", 51770}, {"Port", 51771}, {"Reason", "taken"}},
       "Port 51770 is taken; using 51771 for now: taken", "端口 51770 已被占用，暂时使用 51771：taken"},
      {"settings.cli.install.done", {{"Path", "/usr/local/bin/wend"}}, "Installed at /usr/local/bin/wend",
       "已安装到 /usr/local/bin/wend"},
      {"settings.cli.install.failed", {{"Reason", "denied"}}, "Not installed: denied", "未安装：denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Builtin().Text("en", c.key, c.params), c.en);
    EXPECT_EQ(Builtin().Text("zh-CN", c.key, c.params), c.zh);
  }
}

// Builds the parser's input from string literals, which live for the whole program, so the names
// and data can't dangle.
std::vector<embed::File> Files(std::initializer_list<std::pair<const char*, const char*>> fs) {
  std::vector<embed::File> out;
  for (auto [n, d] : fs) out.push_back({n, d});
  return out;
}

TEST(ParseCatalogs, Format) {
  auto files = Files({
      {"locales/en.toml",
       "# comment\n"
       "\"a.b\" = \"text\"\n"
       "\"n.days\" = { one = \"{{.Count}} day\", other = \"{{.Count}} days\" }\n"
       "\"cli.usage\" = \"\"\"\nUsage:\n  wend add URL\n\"\"\"\n"
       "nested.key = \"dotted\"\n"},
      {"locales/README.md", "not a catalog"},
      {"other/fr.toml", "\"a.b\" = \"texte\"\n"},
  });
  auto r = ParseCatalogs(files);
  ASSERT_TRUE(r) << r.error().Text();
  // Three files go in and one catalog comes out: the README is not TOML, and fr.toml lies outside
  // locales/.
  ASSERT_EQ(r->size(), 1u);
  const Catalog& c = r->front();
  EXPECT_EQ(c.lang, "en");
  // A bare string is stored under the form "other", the same place where a plural message keeps
  // its general form.
  EXPECT_EQ(c.messages.at("a.b").forms.at("other"), "text");
  EXPECT_EQ(c.messages.at("n.days").forms.at("one"), "{{.Count}} day");
  EXPECT_EQ(c.messages.at("n.days").forms.at("other"), "{{.Count}} days");
  // TOML drops a newline directly after the opening triple quotes, so the text starts at "Usage:",
  // while the newline before the closing quotes stays.
  EXPECT_EQ(c.messages.at("cli.usage").forms.at("other"), "Usage:\n  wend add URL\n");
  // Unquoted, nested.key is a table with a key inside it in TOML; the parser joins the path with a
  // dot, so it reads like the quoted "nested.key".
  EXPECT_EQ(c.messages.at("nested.key").forms.at("other"), "dotted");
}

TEST(ParseCatalogs, Failures) {
  struct Case {
    const char* data;
    const char* want_prefix;
  };
  // Every error names the file. A bad value also names its message, by the dotted path when it
  // sits inside a table: "a.one" for the number under "a".
  const Case cases[] = {
      {"\"a\" = \n", "i18n: locales/zh-CN.toml: "},
      {"\"a\" = 5\n", "i18n: locales/zh-CN.toml: message \"a\" is neither a text"},
      {"\"a\" = { one = 1 }\n", "i18n: locales/zh-CN.toml: message \"a.one\" is neither"},
  };
  for (const auto& c : cases) {
    auto r = ParseCatalogs(Files({{"locales/zh-CN.toml", c.data}}));
    ASSERT_FALSE(r) << c.data;
    EXPECT_TRUE(r.error().Text().starts_with(c.want_prefix)) << r.error().Text();
  }
  // The first line is valid and the second is broken, so the error has to carry the real position
  // and not just the first line.
  auto r = ParseCatalogs(Files({{"locales/zh-CN.toml", "\"a\" = \"x\"\n\"b\" = \n"}}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("line 2"), std::string::npos) << r.error().Text();
}

TEST(Fill, Placeholders) {
  struct Case {
    const char* tmpl;
    const char* want;  // null: an error
  };
  // There is no "Missing" here on purpose: an absent parameter is filled with "<no value>" and is
  // not an error, unlike a malformed placeholder.
  const Params p = {{"Name", "a.iso"}, {"Count", 3}};
  const Case cases[] = {
      {"plain", "plain"},
      {"{{.Name}} x{{.Count}}", "a.iso x3"},
      {"{{ .Name }}", "a.iso"},
      {"{{.Missing}}", "<no value>"},
      {"{{.Name", nullptr},
      {"{{Name}}", nullptr},
      {"{{.}}", nullptr},
      {"{{.Na me}}", nullptr},
  };
  for (const auto& c : cases) {
    auto r = Fill(c.tmpl, p);
    if (c.want) {
      // Stops before the dereference below when Fill failed.
      ASSERT_TRUE(r) << c.tmpl;
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_FALSE(r) << c.tmpl;
    }
  }
  auto names = Placeholders("{{.Period}} {{.Time}} {{.Period}}");
  ASSERT_TRUE(names);
  // Names come in order of appearance with repeats kept, which is why PlaceholderSet collects them
  // into a set.
  EXPECT_EQ(*names, (std::vector<std::string>{"Period", "Time", "Period"}));
}

// A bundle of two small catalogs that differ on purpose: "only.zh" is missing in English,
// "only.one" is missing in Chinese and lacks "other", and "days" is a plural in English but plain
// in Chinese. GoogleTest builds a new fixture object for each test, so no bundle is shared.
class BundleTest : public ::testing::Test {
 protected:
  static std::unique_ptr<Bundle> Make() {
    auto r = ParseCatalogs(Files({
        {"locales/zh-CN.toml",
         "\"only.zh\" = \"只有中文\"\n"
         "\"days\" = \"{{.Count}} 天前\"\n"
         "\"minutes\" = \"{{.Count}} 分钟\"\n"},
        {"locales/en.toml",
         "\"days\" = { one = \"{{.Count}} day ago\", other = \"{{.Count}} days ago\" }\n"
         "\"minutes\" = \"{{.Count}} min\"\n"
         "\"only.one\" = { one = \"just one\" }\n"},
    }));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(r);
    return std::make_unique<Bundle>(std::move(*r));
  }
  std::unique_ptr<Bundle> b = Make();
};

TEST_F(BundleTest, FallbackAndPlurals) {
  struct Case {
    const char* lang;
    const char* key;
    Params params;
    const char* want;
  };
  // The integer 1 picks "one"; 2 and 0 pick "other". The text "1.0" also picks "other", since its
  // visible decimal matters in English, and so does a missing Count, which then prints as "<no
  // value>".
  const Case cases[] = {
      {"en", "only.zh", {}, "只有中文"},
      {"en", "days", {{"Count", 1}}, "1 day ago"},
      {"en", "days", {{"Count", 2}}, "2 days ago"},
      {"en", "days", {{"Count", 0}}, "0 days ago"},
      {"en", "days", {{"Count", "1.0"}}, "1.0 days ago"},
      {"en", "days", {}, "<no value> days ago"},
      {"zh-CN", "days", {{"Count", 1}}, "1 天前"},
      {"zh-CN", "days", {{"Count", 2}}, "2 天前"},
      // A plain message takes a count like any other parameter.
      {"en", "minutes", {{"Count", 1}}, "1 min"},
      {"en", "minutes", {{"Count", "not a number"}}, "not a number min"},
      // English has only "one" here; the Chinese fallback is not consulted for a form.
      {"en", "only.one", {{"Count", 1}}, "just one"},
  };
  // Installed before the lookups and at Debug level, so the check after the loop shows that
  // neither a fallback to Chinese nor an odd count logs anything.
  logx::CaptureDefault logs{logx::Level::Debug};
  for (const auto& c : cases) EXPECT_EQ(b->Text(c.lang, c.key, c.params), c.want) << c.key;
  EXPECT_TRUE(logs.Lines().empty());
}

TEST_F(BundleTest, MissingMessageReturnsTheKeyWithOneWarning) {
  struct Case {
    const char* key;
    Params params;
  };
  // Two ways to be missing: a key in no catalog, and a key whose needed form is absent. Count 2
  // asks for "other", "only.one" has just "one", and the wrong form is not used in its place.
  const Case cases[] = {{"no.such.key", {}}, {"only.one", {{"Count", 2}}}};
  for (const auto& c : cases) {
    // A new capture for each case, so the count of one line isn't mixed with the case before.
    logx::CaptureDefault logs{logx::Level::Debug};
    EXPECT_EQ(b->Text("en", c.key, c.params), c.key);
    auto lines = logs.Lines();
    // Guards the access to lines[0]. The comparison below ends at "err=", leaving the wording of
    // the error free.
    ASSERT_EQ(lines.size(), 1u) << c.key;
    EXPECT_NE(lines[0].find(" level=WARN msg=\"i18n: missing message\" id=" + std::string(c.key) +
                            " lang=en err="),
              std::string::npos)
        << lines[0];
  }
}

// Region and character set don't hinder a match, and a language without a catalog gives the source
// language.
TEST_F(BundleTest, Match) {
  EXPECT_EQ(b->Match("en_US.UTF-8"), "en");
  EXPECT_EQ(b->Match("zh_SG"), "zh-CN");
  EXPECT_EQ(b->Match("de"), "zh-CN");
}

}  // namespace
}  // namespace wendloft::i18n
