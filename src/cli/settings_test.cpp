/*
 * Runs the config, handler and handlers commands through the fixture's wend() and checks exit
 * code, standard output and standard error. The fixture points node at a demo client that lives as
 * long as the test, so a change made by one command is seen by the next and can be read back with
 * demo->Settings(). The method tests put their own fake node in its place. setKey is also called
 * directly, where no node is needed.
 */
#include <nlohmann/json.hpp>

#include "api/fake_client.h"
#include "cli/fixture_test.h"
#include "client/demo/demo.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::cli {
namespace {

class SettingsCommands : public CliTest {
 protected:
  // Runs after the member initialisers, so demo already exists here. clock is declared before demo
  // because demo is built from it, and it is destroyed after it.
  SettingsCommands() { node = demo.get(); }
  testing::FakeClock clock;
  std::unique_ptr<demo::Client> demo = demo::New(clock, 7);
};

TEST_F(SettingsCommands, GetListsTheTwelveKeysInOrder) {
  auto s = demo->Settings();
  // Fixes the one value checked as text below: a stored false must be printed as plugin_tools =
  // true.
  s.NoPluginTools = false;
  ASSERT_FALSE(demo->SetSettings(s));
  auto o = wend({"config", "get"});
  ASSERT_EQ(o.code, 0) << o.err;
  std::vector<std::string> keys;
  std::istringstream lines(o.out);
  for (std::string l; std::getline(lines, l);) keys.push_back(l.substr(0, l.find(" = ")));
  EXPECT_EQ(keys, (std::vector<std::string>{"save_dir", "max_active", "connections", "speed_limit", "proxy.mode",
                                            "proxy.url", "classify", "bt_port", "seed_minutes", "trust_agents",
                                            "plugin_tools", "plugin_debug"}));
  // The leading line break ties the match to the start of a line.
  EXPECT_NE(o.out.find("\nplugin_tools = true\n"), std::string::npos);
  // Two keys are not a selection, so the output equals the full list.
  EXPECT_EQ(wend({"config", "get", "max_active", "classify"}).out, o.out);

  // One key gives its value as text, hence the quotes around the number; the full record checked
  // further down holds a real number.
  auto one = wend({"--json", "config", "get", "max_active"});
  EXPECT_EQ(one.out, "{\n  \"max_active\": \"" + std::to_string(s.MaxActive) + "\"\n}\n");
  EXPECT_EQ(wend({"config", "get", "save_dir"}).out, s.SaveDir + "\n");
  auto all = nlohmann::json::parse(wend({"--json", "config", "get"}).out);
  EXPECT_EQ(all["max_active"], s.MaxActive);

  // An unknown key gives the same plain error line with and without --json, and nothing on
  // standard output.
  for (bool js : {false, true}) {
    std::vector<std::string> args = {"config", "get", "nope"};
    if (js) args.insert(args.begin(), "--json");
    auto bad = wend(args);
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "wend: No such setting: nope\n");
    EXPECT_EQ(bad.out, "");
  }
  EXPECT_EQ(wend({"config"}).code, 1);
  EXPECT_EQ(wend({"config", "put"}).code, 1);
  EXPECT_EQ(wend({"config", "set", "classify"}).code, 1);
}

TEST_F(SettingsCommands, SetChangesOneFieldAndKeepsTheRest) {
  const auto before = demo->Settings();
  // "T" is accepted as true.
  ASSERT_EQ(wend({"config", "set", "classify", "T"}).code, 0);
  ASSERT_EQ(wend({"config", "set", "speed_limit", "0"}).code, 0);
  ASSERT_EQ(wend({"config", "set", "plugin_tools", "false"}).code, 0);
  auto after = demo->Settings();
  EXPECT_TRUE(after.Classify);  // two changes in a row both stay
  EXPECT_EQ(after.SpeedLimit, 0);
  EXPECT_TRUE(after.NoPluginTools);
  EXPECT_EQ(after.MaxActive, before.MaxActive);
  EXPECT_EQ(after.SaveDir, before.SaveDir);

  struct Case {
    std::string key, value, err;
  };
  const std::vector<Case> cases = {
      {"classify", "yes", "wend: yes is not true or false\n"},
      {"max_active", "3.5", "wend: 3.5 is not a number\n"},
      {"colour", "red", "wend: No such setting: colour\n"},
  };
  for (const auto& c : cases) {
    for (bool js : {false, true}) {
      std::vector<std::string> args = {"config", "set", c.key, c.value};
      if (js) args.insert(args.begin(), "--json");
      auto o = wend(args);
      EXPECT_EQ(o.code, 1) << c.key;
      EXPECT_EQ(o.err, c.err);
      EXPECT_EQ(o.out, "");
    }
  }
  // The refused "classify yes" above must not have touched the stored value.
  EXPECT_TRUE(demo->Settings().Classify);

  // "-4" is a whole number, so setKey accepts it; the refusal comes from the client's SetSettings
  // and is printed by fail(), unlike the parse errors above.
  auto refused = wend({"config", "set", "max_active", "-4"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "wend: A setting is out of its range\n");
}

TEST_F(SettingsCommands, SetKeyTable) {
  vars["HOME"] = "/home/u";
  auto getenv = [this](const std::string& n) { return vars[n]; };
  config::Settings s;
  // "~/" becomes "/home/u/", and ".." then removes "dl".
  ASSERT_FALSE(setKey(s, "save_dir", "~/dl/../x", getenv));
  EXPECT_EQ(s.SaveDir, "/home/u/x");
  // A leading plus sign is allowed, and the value does not fit in 32 bits, so this also guards the
  // width of the field.
  ASSERT_FALSE(setKey(s, "speed_limit", "+5000000000", getenv));
  EXPECT_EQ(s.SpeedLimit, 5'000'000'000);
  ASSERT_FALSE(setKey(s, "proxy.mode", "custom", getenv));
  // An empty value is valid for the proxy address and is stored, not treated as missing.
  ASSERT_FALSE(setKey(s, "proxy.url", "", getenv));
  EXPECT_EQ(s.Proxy.Mode, "custom");
  s.PluginDebug = true;
  // Here the error is expected, and the field must keep the true set just before.
  EXPECT_TRUE(setKey(s, "plugin_debug", "nah", getenv));
  EXPECT_TRUE(s.PluginDebug);
}

// A node with download methods that can be listed and switched.
class MethodsNode : public api::FakeClient {
 public:
  // One required built-in method, and one that is off and has no tags, so that the table has to
  // show both the "always" state and an empty cell.
  std::vector<model::HandlerInfo> Handlers() override {
    return {
        {.Handler = {.ID = "builtin/direct", .Name = "Direct download", .Tags = {"http", "https"}},
         .Owner = "builtin", .Builtin = true, .Enabled = true, .Required = true},
        {.Handler = {.ID = "official.x/get", .Name = "X", .Tags = {}}, .Owner = "official.x", .Enabled = false},
    };
  }
  // The refusal comes before the record is made, so switched holds only the changes that were
  // accepted, in call order.
  base::Error SetHandlerEnabled(std::string_view id, bool on) override {
    if (id == "builtin/direct" && !on) return model::Errorf("handler.required", {{"ID", id}});
    switched.push_back(std::string(id) + (on ? " on" : " off"));
    return {};
  }
  std::vector<std::string> switched;
};

TEST_F(SettingsCommands, HandlerListAndSwitch) {
  MethodsNode methods;
  // Borrowed by the fixture: the object must outlive the wend() calls that use it.
  node = &methods;
  auto ls = wend({"handler", "ls"});
  ASSERT_EQ(ls.code, 0);
  // Columns are padded to their widest cell, and the empty TAGS cell of the second method still
  // takes its full width.
  EXPECT_EQ(ls.out,
            "ID              NAME             SOURCE      TAGS         STATUS\n"
            "builtin/direct  Direct download  Official    http, https  On (always)\n"
            "official.x/get  X                official.x               Off\n");
  EXPECT_EQ(nlohmann::json::parse(wend({"--json", "handler", "list"}).out).size(), 2u);
  EXPECT_EQ(wend({"handler", "ls", "x"}).code, 1);

  // The first method is refused and the second is still switched off, yet the exit code stays 1.
  auto off = wend({"handler", "disable", "builtin/direct", "official.x/get"});
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.err,
            "wend: This download method is built in and always needed, so it cannot be switched off: "
            "builtin/direct\n");
  EXPECT_EQ(methods.switched, (std::vector<std::string>{"official.x/get off"}));
  EXPECT_EQ(wend({"handler", "enable"}).code, 1);
  EXPECT_EQ(wend({"handler", "frob"}).code, 1);
  EXPECT_EQ(wend({"handler"}).code, 1);

  api::FakeClient none;
  node = &none;
  // An empty list is a message in text form but an empty array with --json, so a script can parse
  // it either way.
  EXPECT_EQ(wend({"handler", "ls"}).out, "No download methods\n");
  EXPECT_EQ(wend({"--json", "handler", "ls"}).out, "[]\n");
}

TEST_F(SettingsCommands, HandlersOfALink) {
  auto o = wend({"handlers", "magnet:?xt=urn:btih:abc"});
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.out.starts_with("* builtin/bt\t")) << o.out;
  // Text that matches no method gives exit code 3, with the message on the error stream; with
  // --json the empty array is the only sign besides the code.
  auto none = wend({"handlers", "not a link"});
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(none.err, "wend: This link is not recognized\n");
  auto js = wend({"--json", "handlers", "not a link"});
  EXPECT_EQ(js.code, 3);
  EXPECT_EQ(js.out, "[]\n");
  EXPECT_EQ(wend({"handlers"}).code, 1);
}

}  // namespace
}  // namespace wendloft::cli
