#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "config/settings.h"

namespace wendloft::config {
namespace {

Settings Read(std::string_view text) {
  Settings s;
  base::Error e = base::DecodeJSONText(text, s);
  EXPECT_FALSE(e) << e.Text();
  return s;
}

std::string Plan(const Settings& s) {
  std::string out;
  for (const auto& st : s.PostPlan()) out += (out.empty() ? "" : " ") + st.ID + (st.On ? "+" : "-");
  return out;
}

TEST(Settings, DefaultsAndJSON) {
  Settings d = Defaults("/home/u/Downloads");
  EXPECT_FALSE(d.Validate());
  EXPECT_EQ(base::DumpJSON(ToJSON(d)),
            R"({"save_dir":"/home/u/Downloads","max_active":3,"connections":0,"speed_limit":0,"proxy":{"mode":"system"},)"
            R"("classify":false,"verify_signatures":false,"extract":{},"bt_port":51735,"seed_minutes":30,"schema":2})");

  const std::string full =
      R"({"save_dir":"/d","max_active":5,"connections":16,"speed_limit":100,"speed_schedule":[{"days":[1,2],"from":60,)"
      R"("to":120,"limit":10,"off":true}],"proxy":{"mode":"custom","url":"http://p:1"},"proxy_rules":[{"domain":"a.com",)"
      R"("mode":"custom","url":"socks5://s:1"}],"routes":[{"id":"r","match":{"kinds":["video"]},"target":"ext:p/e"}],)"
      R"("classify":true,"folders":{"video":"Videos"},"verify_signatures":true,"post_steps":[{"id":"verify","on":false}],)"
      R"("extract":{"delete_archive":true},"bt_port":6881,"seed_minutes":0,"trust_agents":true,"no_plugin_tools":true,)"
      R"("plugin_debug":true,"methods":{"example.com":"p/m"},"choices":{"p/m|example.com":{"quality":["720"]}},)"
      R"("auto_choose":true,"disabled_handlers":["builtin/stream"],"extensions":{"p":{"server":"x"}},"schema":2})";
  Settings s = Read(full);
  EXPECT_EQ(base::DumpJSON(ToJSON(s)), full);
  EXPECT_EQ(s.ProxyRules[0].Proxy.URL, "socks5://s:1");
  EXPECT_FALSE(s.Validate());
}

TEST(Settings, Upgrade) {
  Settings old = Upgrade(Read(R"({"save_dir":"/d","max_active":3,"connections":8})"));
  EXPECT_EQ(old.Connections, 0);
  EXPECT_EQ(old.Schema, 2);
  EXPECT_EQ(Upgrade(Read(R"({"connections":8,"schema":1})")).Connections, 8);
  EXPECT_EQ(Upgrade(Read(R"({"connections":8,"schema":2})")).Connections, 8);
  EXPECT_EQ(Upgrade(Read(R"({"connections":4})")).Connections, 4);

  Settings s = Read(R"({"schema":1,"methods":{"a.com":"builtin/yt-dlp","b.com":"p/m"},)"
                    R"("choices":{"builtin/yt-dlp|a.com":{"quality":["old"]},"official.yt-dlp/video|a.com":{"quality":["new"]},)"
                    R"("builtin/yt-dlp|b.com":{"quality":["720"]},"builtin/yt-dlp":{"x":["y"]}},)"
                    R"("disabled_handlers":["builtin/yt-dlp","x","official.yt-dlp/video","x","y"]})");
  Settings u = Upgrade(s);
  EXPECT_EQ(u.Methods.at("a.com"), "official.yt-dlp/video");
  EXPECT_EQ(u.Methods.at("b.com"), "p/m");
  EXPECT_EQ(u.Choices.size(), 3u);
  EXPECT_EQ(u.Choices.at("official.yt-dlp/video|b.com").First("quality"), "720");
  EXPECT_EQ(u.Choices.at("official.yt-dlp/video|a.com").First("quality"), "new");
  EXPECT_TRUE(u.Choices.contains("official.yt-dlp/video")) << "the handler part is the whole key without \"|\"";
  EXPECT_EQ(u.DisabledHandlers, (std::vector<std::string>{"official.yt-dlp/video", "x", "y"}));

  Settings current = Read(R"({"schema":2,"methods":{"a.com":"builtin/yt-dlp"}})");
  EXPECT_EQ(Upgrade(current).Methods.at("a.com"), "builtin/yt-dlp") << "no renaming at schema 2";
}

TEST(Settings, PostPlan) {
  struct {
    std::vector<PostStep> steps;
    const char* want;
  } cases[] = {
      {{}, "verify+ extract- classify+"},
      {{{"extract", true}}, "verify+ extract+ classify+"},
      {{{"classify", false}, {"extract", false}}, "verify+ classify- extract-"},
      {{{"classify", false}, {"classify", true}}, "verify+ extract- classify-"},
      {{{"upload", true}, {"", true}, {"verify", false}}, "upload+ verify- extract- classify+"},
      {{{"classify", true}, {"upload", true}}, "verify+ extract- classify+ upload+"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.PostSteps = c.steps;
    EXPECT_EQ(Plan(s), c.want);
  }
  Settings s;
  s.PostSteps = {{"extract", true}};
  EXPECT_TRUE(s.PostOn("extract"));
  EXPECT_TRUE(s.PostOn("verify"));
  EXPECT_FALSE(s.PostOn("upload"));
}

TEST(Settings, SmallHelpers) {
  EXPECT_EQ(ChoiceKey("official.yt-dlp/video", "example.com"), "official.yt-dlp/video|example.com");
  Settings s;
  s.Folders = {{"video", "Videos"}};
  EXPECT_FALSE(s.FoldersIfClassifying());
  s.Classify = true;
  ASSERT_TRUE(s.FoldersIfClassifying());
  EXPECT_EQ(s.FoldersIfClassifying()->at("video"), "Videos");
  s.Folders.clear();
  EXPECT_TRUE(s.FoldersIfClassifying()) << "classifying with no folder names is still classifying";
}

}  // namespace
}  // namespace wendloft::config
