// The plugin commands through the local API: a node with plugins held in memory behind
// the real API server on loopback, reached by the remote client.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "api/endpoint.h"
#include "api/fake_client.h"
#include "api/http.h"
#include "api/server.h"
#include "cli/fixture_test.h"
#include "client/remote/remote.h"
#include "model/codes.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace wendloft::cli {
namespace {

namespace fs = std::filesystem;

// Installed plugins, a repository list and previews; records what it was sent.
class PluginNode : public api::FakeClient {
 public:
  // Filled by the overrides below in the order calls arrive, before each call's outcome is
  // decided, so calls that fail are recorded too. Tests compare sizes taken before and after a
  // command to show that nothing was sent.
  struct Sent {
    std::vector<std::string> previews;  // package bytes, or "id:" and the repository ID
    std::vector<std::pair<std::string, model::ExtensionPermissions>> installs;  // same form
    std::vector<std::string> actions;  // "enable x", "rm x", "rollback x", "set x k=v,..."
  };

  // Hands out a copy made under the lock. Tests change the installed list directly between
  // commands, and the next command sees the change.
  std::vector<model::Extension> Extensions() override {
    std::lock_guard lock(mu);
    return installed;
  }
  // Returns the same list whether or not a refresh was forced and only counts the forced calls. A
  // list with its Error set still comes back as a success, which is how tests act out a stale
  // list.
  base::Result<model::Catalog> Catalog(const base::Context&, bool force) override {
    std::lock_guard lock(mu);
    if (force) ++refreshes;
    return catalog;
  }
  base::Result<model::ExtensionPreview> PreviewExtension(const base::Context&, std::string_view package) override {
    std::lock_guard lock(mu);
    sent.previews.push_back(shown(package));
    return previewOf(std::string(package));
  }
  base::Result<model::ExtensionPreview> PreviewExtensionFrom(const base::Context&,
                                                             const model::ExtensionSource& src) override {
    std::lock_guard lock(mu);
    sent.previews.push_back("id:" + src.ID);
    return previewOf("id:" + src.ID);
  }
  // Answers from the scripted preview but leaves the installed list as it was, so one test can
  // install the same package many times and get the same outcome.
  base::Result<model::Extension> InstallExtension(const base::Context&, std::string_view package,
                                                  const model::ExtensionPermissions& granted) override {
    std::lock_guard lock(mu);
    sent.installs.emplace_back(shown(package), granted);
    return installOf(std::string(package));
  }
  base::Result<model::Extension> InstallExtensionFrom(const base::Context&, const model::ExtensionSource& src,
                                                      const model::ExtensionPermissions& granted) override {
    std::lock_guard lock(mu);
    sent.installs.emplace_back("id:" + src.ID, granted);
    return installOf("id:" + src.ID);
  }
  base::Error SetExtensionEnabled(std::string_view id, bool on) override {
    std::lock_guard lock(mu);
    // Logged before the ID is looked up, so a call for an unknown plugin leaves an entry as well
    // as an error.
    sent.actions.push_back(std::string(on ? "enable " : "disable ") + std::string(id));
    return known(id);
  }
  base::Error UninstallExtension(std::string_view id) override {
    std::lock_guard lock(mu);
    sent.actions.push_back("rm " + std::string(id));
    return known(id);
  }
  base::Result<model::Extension> RollbackExtension(std::string_view id) override {
    std::lock_guard lock(mu);
    sent.actions.push_back("rollback " + std::string(id));
    for (auto& e : installed) {
      // A bundled plugin gets its own error; an unknown ID and a plugin without an earlier version
      // share the not-found one below. With ext.pan at 1.2.0 and 1.1.0 before it, the first call
      // returns 1.1.0 and clears the earlier version, so a second call fails.
      if (e.ID != id) continue;
      if (e.Bundled) return base::Fail(model::Errorf(model::code::kExtBundled, {{"ID", std::string(id)}}));
      if (e.PreviousVersion.empty()) break;
      e.Version = e.PreviousVersion;
      e.PreviousVersion.clear();
      return e;
    }
    return base::Fail(model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}}));
  }
  base::Error SetExtensionSettings(std::string_view id, const std::map<std::string, std::string>& values) override {
    std::lock_guard lock(mu);
    std::string line = "set " + std::string(id);
    // The map yields its keys sorted and once each, so the line does not follow the order typed on
    // the command line. An empty value still shows as "token=".
    for (const auto& [k, v] : values) line += " " + k + "=" + v;
    sent.actions.push_back(line);
    return known(id);
  }

  // The copy stays unchanged while later commands add to the log, so it can serve as the "before"
  // side of a comparison.
  Sent record() {
    std::lock_guard lock(mu);
    return sent;
  }

  // Held by the public overrides and record() for their whole body. The private helpers previewOf,
  // installOf and known expect it to be held already and must not take it, since this mutex is not
  // recursive.
  std::mutex mu;
  std::vector<model::Extension> installed;
  model::Catalog catalog;
  // Keyed by the full package bytes, not by the shortened form that goes into the log. An entry
  // decides what both the preview and the install of that package return.
  std::map<std::string, model::ExtensionPreview> previews;  // by package bytes or "id:" ID
  int refreshes = 0;
  Sent sent;

 private:
  // Large packages are kept as their size.
  static std::string shown(std::string_view package) {
    // The limit keeps short test packages such as "PK-new" readable in the log, while one of
    // 67108864 bytes becomes "<67108864 bytes>" instead of being copied into it.
    if (package.size() <= 64) return std::string(package);
    return "<" + std::to_string(package.size()) + " bytes>";
  }
  // Scripted entries come first. An ID without one fails as unknown to the repository, with the
  // three characters of "id:" cut off for the message. Package bytes without one still succeed, so
  // size tests need no script: 67108864 bytes give the ID "size.67108864".
  base::Result<model::ExtensionPreview> previewOf(const std::string& key) {
    auto it = previews.find(key);
    if (it != previews.end()) return it->second;
    if (key.starts_with("id:")) {
      return base::Fail(model::Errorf(model::code::kExtCatalogUnknown, {{"ID", key.substr(3)}}));
    }
    // Any other package: a plain plugin named after its size.
    return model::ExtensionPreview{.ID = "size." + std::to_string(key.size()), .Name = "Sized", .Version = "1.0.0"};
  }
  base::Result<model::Extension> installOf(const std::string& key) {
    auto p = previewOf(key);
    // An install fails with the same error its preview would give, so an unscripted repository ID
    // cannot be installed.
    if (!p) return base::Fail(p.error());
    return model::Extension{.ID = p->ID, .Name = p->Name, .Version = p->Version};
  }
  // An empty error means the plugin is in the installed list; the callers return it as their own
  // result.
  base::Error known(std::string_view id) {
    for (const auto& e : installed) {
      if (e.ID == id) return {};
    }
    return model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}});
  }
};

// The local API on loopback with its endpoint file in a folder.
class PluginAPI {
 public:
  // The server exists before the listener starts, because the handler uses it from the first
  // request on. The endpoint file comes last, since the port it names is known only once the
  // listener is up.
  PluginAPI(client::Client& c, const std::string& dir) {
    api::Options o{.Token = "plugin-token"};
    server_ = api::Server::New(c, std::move(o));
    // The handler captures this, so the object must stay where it is while the listener runs; the
    // fixture holds it through a unique_ptr.
    auto l = api::Listener::Listen(
        [this](const api::Request& r) {
          // The prefix takes in the install route, its /preview route and other POSTs below it.
          // Requests of other methods are passed on without a record.
          if (r.method == "POST" && r.path.starts_with("/v1/extensions")) {
            // The lock covers the record only and is released before the request is served, so a
            // slow request does not hold up posted().
            std::lock_guard lock(mu_);
            posted_.push_back(r.path + " " + r.Header("Content-Type"));
          }
          return server_->ServeHTTP(r);
        },
        api::ListenOptions{.body_limit = api::BodyLimit});
    EXPECT_TRUE(l.has_value()) << l.error().Text();
    listener_ = std::move(*l);
    // The call returns an error value that is empty on success, hence EXPECT_FALSE. The token must
    // be the one given to the server above, or the client's requests would not match it.
    EXPECT_FALSE(api::WriteEndpoint(dir, "http://127.0.0.1:" + std::to_string(listener_->Port()), "plugin-token",
                                    ::getpid(), "1.1.1", "", ""));
  }
  // Closes the listener before the members go away, as its handler still refers to the server, the
  // mutex and the list.
  ~PluginAPI() { listener_->Close(); }
  // "path content-type" of every POST of a plugin route.
  std::vector<std::string> posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> posted_;
  std::unique_ptr<api::Server> server_;
  std::unique_ptr<api::Listener> listener_;
};

// Takes the four kinds in a fixed order, network, cookies, browser and programs, so the scripted
// previews stay short. An empty list or false means the kind is not asked for.
model::ExtensionPermissions perms(std::vector<std::string> net, std::vector<std::string> cookies, bool browser,
                                  std::vector<std::string> exec) {
  return {.Network = std::move(net), .Cookies = std::move(cookies), .Browser = browser, .Exec = std::move(exec)};
}

// Joins the command runner of CliTest to a remote client, the API server and the fake node. A
// command run with wend() crosses real HTTP on loopback, and the test then checks both its output
// and what the node recorded.
class ExtCommands : public CliTest {
 protected:
  ExtCommands() {
    vars["HOME"] = dir.Path().string();
    // Only the folder is given here. The endpoint file appears in it at the end of this
    // constructor, when PluginAPI is built.
    remote = remote::Client::Dial(dir.Path().string(), "cli");
    // A plain pointer to the client that the fixture's unique_ptr owns.
    node = remote.get();
    auto ca = testing::TestCA::New();
    EXPECT_TRUE(ca.has_value());
    // The local variable hides the member of the same name, so the member needs this->.
    this->ca = std::move(*ca);
    // Downloads check certificates against this CA, which lets them accept the test's own https
    // server.
    http = PackageHTTP{.CAFile = this->ca->CAFile().string()};

    // One plugin for each case the commands tell apart: bundled, turned off with both an update
    // and an earlier version, and failed with an error to show.
    plugins.installed = {
        {.ID = "official.yt-dlp", .Name = "Video download", .Version = "2.0.0", .Source = "official",
         .Bundled = true, .Status = "active"},
        {.ID = "ext.pan", .Name = "Pan", .Version = "1.2.0", .PreviousVersion = "1.1.0", .Source = "community",
         .UpdateAvailable = "1.3.0", .Status = "disabled"},
        {.ID = "ext.broken", .Name = "Broken", .Version = "0.1.0", .Source = "dev", .Status = "failed",
         .Error = model::Error{.Code = "ext.failed", .Params = {{"Detail", "no script"}}}},
    };
    plugins.catalog.CheckedAt = base::Time::clock::now();
    // The four entries give the four search statuses: not installed, update, too new for this app,
    // and installed. The IDs of the third one's handlers hold a word found nowhere else in that
    // entry.
    plugins.catalog.Entries = std::vector<model::CatalogEntry>{
        {.ID = "official.aria2", .Name = "aria2", .Description = "Remote engine for GitHub releases",
         .Version = "1.0.0", .Handlers = {"official.aria2/remote"}},
        {.ID = "ext.pan", .Name = "Pan", .Description = "Cloud drive links", .Version = "1.3.0", .Installed = true,
         .InstalledVersion = "1.2.0", .Update = true},
        {.ID = "ext.vid", .Name = "Video grabber", .Description = "Saves clips", .Version = "3.0.0",
         .MinAppVersion = "9.0.0", .Handlers = {"ext.vid/github-video"}, .Incompatible = true},
        {.ID = "official.yt-dlp", .Name = "Video download", .Description = "Video sites", .Version = "2.0.0",
         .Installed = true, .InstalledVersion = "2.0.0"},
    };
    // A new plugin from a package, and an update of an installed one from the repository.
    plugins.previews["PK-new"] = {.ID = "ext.new", .Name = "New", .Version = "1.0.0", .Source = "community",
                                  .Badge = "reviewed", .Author = "Ann", .Fingerprint = "ab:cd",
                                  .Handlers = {{.ID = "ext.new/video"}, {.ID = "ext.new/list"}},
                                  .Declared = perms({"a.example", "b.example"}, {"a.example"}, true, {"ffmpeg"})};
    // Ask is the part of Declared that the user has not granted yet. Here pan.example is declared
    // but not asked, so only cdn.example and the browser are marked as new.
    plugins.previews["id:ext.pan"] = {.ID = "ext.pan", .Name = "Pan", .Version = "1.3.0", .Source = "community",
                                      .Update = true, .InstalledVersion = "1.2.0",
                                      .Declared = perms({"pan.example", "cdn.example"}, {}, true, {}),
                                      .Ask = perms({"cdn.example"}, {}, true, {})};
    // Can be previewed but is not in the installed list, which the test of update relies on. It
    // declares no permissions, so its preview prints "none".
    plugins.previews["id:ext.plain"] = {.ID = "ext.plain", .Name = "Plain", .Version = "0.9.0", .Source = "official",
                                        .Badge = "official"};
    // Built last, when the plugins and previews are filled in, because requests can reach the node
    // from here on.
    api = std::make_unique<PluginAPI>(plugins, dir.Path().string());
  }

  // Writes a package file of this many bytes (sparse beyond the text).
  std::string packageFile(const std::string& name, std::string_view text, std::int64_t size = -1) {
    auto p = dir.Join(name);
    {
      // The inner block closes the stream, so the text is on disk before the file is resized.
      std::ofstream f(p, std::ios::binary);
      f << text;
    }
    // The default of -1 keeps the text's own length. A larger size extends the file with zero
    // bytes, so a 64 MiB package takes no 64 MiB write.
    if (size >= 0) fs::resize_file(p, static_cast<std::uintmax_t>(size));
    return p.string();
  }

  Outcome wendIn(const std::vector<std::string>& args, std::string stdin_text = {}) {
    return wend(args, std::move(stdin_text));
  }

  // The order of these members matters, because they are destroyed from last to first: the API
  // stops listening before the node it serves goes away, and the temporary folder goes last.
  testing::TempDir dir;
  PluginNode plugins;
  std::unique_ptr<remote::Client> remote;
  std::unique_ptr<testing::TestCA> ca;
  std::unique_ptr<PluginAPI> api;
};

TEST_F(ExtCommands, ListTheInstalledPlugins) {
  auto o = wend({"ext", "ls"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "ID               NAME            VERSION  SOURCE     STATUS\n"
            "official.yt-dlp  Video download  2.0.0    Official   On\n"
            "ext.pan          Pan             1.2.0    Community  Off\n"
            "ext.broken       Broken          0.1.0    dev        Failed: The plugin could not finish: no script\n");
  // "list" is another name for "ls".
  auto js = wend({"--json", "ext", "list"});
  ASSERT_EQ(js.code, 0);
  auto j = nlohmann::json::parse(js.out);
  ASSERT_EQ(j.size(), 3u);
  // The array keeps the order of the installed list, so index 1 is ext.pan. The table above does
  // not show its update; the JSON does.
  EXPECT_EQ(j[1]["update_available"], "1.3.0");

  EXPECT_EQ(wend({"ext", "ls", "extra"}).code, 1);
  plugins.installed.clear();
  EXPECT_EQ(wend({"ext", "ls"}).out, "No plugins installed\n");
  EXPECT_EQ(wend({"--json", "ext", "ls"}).out, "[]\n");
}

TEST_F(ExtCommands, SearchKeepsEntriesWithEveryWord) {
  // Case does not matter, and each word may match in a different field: here "Video" is in the
  // name and "GitHub" in a handler ID.
  auto o = wend({"ext", "search", "Video", "GitHub"});
  ASSERT_EQ(o.code, 0) << o.err;
  // "GitHub" is only in a handler ID of the video grabber, and in aria2's description
  // without "video"; the bundled video plugin lacks "github".
  EXPECT_EQ(o.out,
            "ID       NAME           VERSION  STATUS                DESCRIPTION\n"
            "ext.vid  Video grabber  3.0.0    Needs Wendloft 9.0.0  Saves clips\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(plugins.refreshes, 0);

  // Without words nothing is filtered out, and --check is what asks the node for a fresh list, as
  // the two refresh counts show.
  auto all = wend({"ext", "search", "--check"});
  ASSERT_EQ(all.code, 0);
  EXPECT_EQ(plugins.refreshes, 1);
  EXPECT_EQ(all.out,
            "ID               NAME            VERSION  STATUS                DESCRIPTION\n"
            "official.aria2   aria2           1.0.0    Not installed         Remote engine for GitHub releases\n"
            "ext.pan          Pan             1.3.0    Update from 1.2.0     Cloud drive links\n"
            "ext.vid          Video grabber   3.0.0    Needs Wendloft 9.0.0  Saves clips\n"
            "official.yt-dlp  Video download  2.0.0    Installed             Video sites\n");

  auto js = wend({"--json", "ext", "search", "nothing-like-it"});
  EXPECT_EQ(js.out, "[]\n");
  EXPECT_EQ(wend({"ext", "search", "nothing-like-it"}).out, "No plugin of the official repository matches\n");

  // A list that could not be refreshed carries its error: a note on standard error, and
  // never in the JSON output.
  plugins.catalog.Error = model::Error{.Code = "ext.catalog_unavailable", .Params = {{"Detail", "offline"}}};
  // A stale list is still usable, so the command succeeds and prints its matches.
  auto stale = wend({"ext", "search", "pan"});
  EXPECT_EQ(stale.code, 0);
  EXPECT_EQ(stale.err,
            "wend: Could not read the official repository, so this is the list from before: "
            "Could not read the list of official plugins: offline\n");
  EXPECT_NE(stale.out.find("ext.pan"), std::string::npos);
  EXPECT_EQ(wend({"--json", "ext", "search", "pan"}).err, "");

  plugins.catalog.Error.reset();
  // A repository with no entries gets a different message from a search that matches nothing.
  plugins.catalog.Entries = std::vector<model::CatalogEntry>{};
  EXPECT_EQ(wend({"ext", "search"}).out, "The official repository has no plugins to offer\n");
}

TEST_F(ExtCommands, InstallShowsThePreviewAndAsks) {
  // The file's content is also the key of the scripted preview, so the node answers for ext.new
  // only if the bytes arrive unchanged.
  const std::string pkg = packageFile("p.wendext", "PK-new");
  const std::string preview =
      "Plugin: New 1.0.0 (ext.new)\n"
      "Action: Install\n"
      "Source: Community (Reviewed)\n"
      "Author: Ann\n"
      "Signing key: ab:cd\n"
      "Download methods: ext.new/video, ext.new/list\n"
      "Permissions:\n"
      "  Network: a.example, b.example\n"
      "  Cookies of: a.example\n"
      "  Built-in browser: yes\n"
      "  Run programs: ffmpeg\n"
      "This plugin can run programs on your computer: ffmpeg. Install it only if you trust its author.\n";
  const std::string question = "Install New 1.0.0 with these permissions? [y/N] ";
  // Only "y" and "yes" agree, in either case and with blanks around them trimmed. The third case
  // ends without a newline and still counts. An empty line, the end of the input and a near miss
  // such as "yess" all mean no.
  struct Case {
    const char* answer;
    bool installs;
  } cases[] = {
      {"Y\n", true}, {" yes \n", true}, {"y", true}, {"\n", false}, {"n\n", false}, {"", false}, {"yess\n", false},
  };
  std::size_t installs = 0;
  for (const auto& c : cases) {
    auto o = wend({"ext", "install", pkg}, c.answer);
    EXPECT_TRUE(o.out.starts_with(preview)) << c.answer << o.out;
    if (c.installs) {
      ++installs;
      EXPECT_EQ(o.code, 0) << c.answer;
      EXPECT_EQ(o.out, preview + "Installed New 1.0.0\n");
      // The question goes to standard error and the preview to standard output, so redirected
      // output stays free of the prompt.
      EXPECT_EQ(o.err, question);
    } else {
      EXPECT_EQ(o.code, 1) << c.answer;
      EXPECT_EQ(o.out, preview);
      // The question ends without a newline and the answer is not echoed, so the refusal follows
      // on the same line.
      EXPECT_EQ(o.err, question + "wend: Not installed\n");
    }
    // The expected count grows only on agreement, so a refused case that still sent an install
    // would show here.
    EXPECT_EQ(plugins.record().installs.size(), installs) << c.answer;
  }
  // The package went to the node as it is, and all declared permissions are granted.
  auto sent = plugins.record();
  EXPECT_EQ(sent.previews.back(), "PK-new");
  EXPECT_EQ(sent.installs.back().first, "PK-new");
  EXPECT_EQ(model::ToJSON(sent.installs.back().second), model::ToJSON(plugins.previews["PK-new"].Declared));

  // -y installs without asking; --json without --yes shows the preview and installs nothing.
  auto yes = wend({"ext", "install", "-y", pkg});
  EXPECT_EQ(yes.code, 0);
  EXPECT_EQ(yes.out, "Installed New 1.0.0\n");
  EXPECT_EQ(yes.err, "");
  const auto before = plugins.record().installs.size();
  // The "y" on standard input is not taken as an answer: with --json there is no question. Exit
  // code 2 tells "needs --yes" apart from a refusal or failure, which gives 1.
  auto js = wend({"--json", "ext", "install", pkg}, "y\n");
  EXPECT_EQ(js.code, 2);
  EXPECT_EQ(nlohmann::json::parse(js.out)["id"], "ext.new");
  EXPECT_EQ(js.err, "wend: Not installed: add --yes to install without asking\n");
  EXPECT_EQ(plugins.record().installs.size(), before);
  auto jsyes = wend({"--json", "ext", "install", pkg, "--yes"});
  EXPECT_EQ(jsyes.code, 0);
  EXPECT_EQ(nlohmann::json::parse(jsyes.out)["version"], "1.0.0");
}

TEST_F(ExtCommands, UpdatesMarkWhatTheyAskAnew) {
  // No file has this name, so it is taken as a repository ID and the node is sent the ID instead
  // of package bytes.
  auto o = wend({"ext", "install", "ext.pan"}, "yes\n");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "Plugin: Pan 1.3.0 (ext.pan)\n"
            "Action: Update from 1.2.0\n"
            "Source: Community\n"
            "Permissions:\n"
            "  Network: pan.example, cdn.example (new)\n"
            "  Built-in browser: yes (new)\n"
            "Updated Pan to 1.3.0\n");
  EXPECT_EQ(o.err, "Update Pan to 1.3.0 with these permissions? [y/N] ");
  EXPECT_EQ(plugins.record().installs.back().first, "id:ext.pan");

  // The answer is no, so the output ends with the preview.
  auto plain = wend({"ext", "install", "ext.plain"}, "n\n");
  EXPECT_EQ(plain.out,
            "Plugin: Plain 0.9.0 (ext.plain)\n"
            "Action: Install\n"
            "Source: Official\n"
            "Permissions:\n"
            "  none\n");

  // update never installs what is not installed.
  const auto before = plugins.record().installs.size();
  // The scripted preview exists but is not an update, so the command stops there, even with --yes.
  auto missing = wend({"ext", "update", "ext.plain", "--yes"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "wend: No such plugin, or no earlier version of it: ext.plain\n");
  // The error is the one from the preview, not the "no such plugin" of the case above, so the
  // preview is fetched before the check that the plugin is installed.
  auto unknown = wend({"--json", "ext", "update", "ext.nowhere"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(nlohmann::json::parse(unknown.out)["error"]["code"], "ext.catalog_unknown");
  EXPECT_EQ(plugins.record().installs.size(), before);

  // Update needs either names or --all, not neither and not both, and install takes a single
  // package.
  EXPECT_EQ(wend({"ext", "update"}).code, 1);
  EXPECT_EQ(wend({"ext", "update", "--all", "ext.pan"}).code, 1);
  EXPECT_EQ(wend({"ext", "install", "a", "b"}).code, 1);
}

TEST_F(ExtCommands, UpdateAllAndOutdated) {
  auto out = wend({"ext", "outdated"});
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out,
            "ID       NAME  INSTALLED  AVAILABLE\n"
            "ext.pan  Pan   1.2.0      1.3.0\n");
  // Unlike a plain search, outdated asks for a fresh list without being told to.
  EXPECT_EQ(plugins.refreshes, 1);

  // The previews come as an array even when there is just one, and without --yes nothing is
  // installed.
  auto js = wend({"--json", "ext", "update", "--all"});
  EXPECT_EQ(js.code, 2);
  auto previews = nlohmann::json::parse(js.out);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0]["id"], "ext.pan");
  EXPECT_EQ(js.err, "wend: Not installed: add --yes to install without asking\n");
  EXPECT_TRUE(plugins.record().installs.empty());

  auto all = wend({"ext", "update", "--all", "--yes"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, "Updated Pan to 1.3.0\n");
  ASSERT_EQ(plugins.record().installs.size(), 1u);

  // The catalog entry of ext.pan still has its update flag, yet the commands below find nothing to
  // do: they go by the field of the installed plugins.
  for (auto& e : plugins.installed) e.UpdateAvailable.clear();
  EXPECT_EQ(wend({"ext", "update", "--all"}).out, "The official plugins are up to date\n");
  EXPECT_EQ(wend({"--json", "ext", "update", "--all"}).out, "[]\n");
  EXPECT_EQ(wend({"ext", "outdated"}).out, "The official plugins are up to date\n");
  EXPECT_EQ(wend({"--json", "ext", "outdated"}).out, "[]\n");
  EXPECT_EQ(wend({"ext", "outdated", "x"}).code, 1);
}

TEST_F(ExtCommands, ControlAndSettings) {
  // A failure does not stop the names after it. The bundled plugin is refused, ext.pan still goes
  // back to 1.1.0, and the exit code reports that something failed.
  auto rb = wend({"ext", "rollback", "official.yt-dlp", "ext.pan"});
  EXPECT_EQ(rb.code, 1);
  EXPECT_EQ(rb.err, "wend: official.yt-dlp comes with the app, so it cannot be removed or rolled back; you can turn it off\n");
  EXPECT_EQ(rb.out, "Pan is back to 1.1.0\n");

  // The unknown name comes first to show that ext.pan is still turned off after it; the action log
  // at the end of the test has both.
  auto sw = wend({"ext", "disable", "ext.nowhere", "ext.pan"});
  EXPECT_EQ(sw.code, 1);
  EXPECT_EQ(sw.err, "wend: No such plugin, or no earlier version of it: ext.nowhere\n");
  EXPECT_EQ(wend({"ext", "enable", "ext.pan"}).code, 0);
  EXPECT_EQ(wend({"ext", "rm", "ext.broken"}).code, 0);
  EXPECT_EQ(wend({"ext", "rm"}).code, 1);

  // A pair without "=" stops everything before it is sent.
  const auto before = plugins.record().actions.size();
  auto bad = wend({"ext", "set", "ext.pan", "a=1", "a"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "wend: a is not key=value\n");
  // An empty key is refused too, while an empty value is accepted, as "token=" shows below.
  EXPECT_EQ(wend({"--json", "ext", "set", "ext.pan", "=1"}).err, "wend: =1 is not key=value\n");
  EXPECT_EQ(wend({"ext", "set", "ext.pan"}).code, 1);
  EXPECT_EQ(plugins.record().actions.size(), before);

  // When a key is given twice the last value wins, so quality arrives as low.
  auto set = wend({"--json", "ext", "set", "ext.pan", "quality=high", "token=", "quality=low"});
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(nlohmann::json::parse(set.out)["id"], "ext.pan");
  auto actions = plugins.record().actions;
  // The refused calls for official.yt-dlp and ext.nowhere are in the log because they reached the
  // node. The malformed set commands are not, because they stopped in the client.
  EXPECT_EQ(actions, (std::vector<std::string>{"rollback official.yt-dlp", "rollback ext.pan", "disable ext.nowhere",
                                               "disable ext.pan", "enable ext.pan", "rm ext.broken",
                                               "set ext.pan quality=low token="}));

  EXPECT_EQ(wend({"ext"}).code, 1);
  EXPECT_EQ(wend({"ext", "frobnicate"}).code, 1);
}

TEST(CatalogID, WhatNamesARepositoryPlugin) {
  testing::TempDir dir;
  const auto existing = dir.Join("official.aria2");
  std::ofstream(existing) << "x";
  const auto cwd = fs::current_path();
  // The names below are looked up relative to the current folder, so the file made above must be
  // in it for "official.aria2" to count as a file.
  fs::current_path(dir.Path());
  // An ID starts with a lowercase letter or a digit and goes on with those, dots, underscores or
  // hyphens. "p.wendext" fits that form but its ending marks it as a package file, and an existing
  // file takes precedence over an ID of the same name.
  struct Case {
    const char* arg;
    bool id;
  } cases[] = {
      {"official.yt-dlp", true}, {"ext_2-b", true},      {"9lives", true},        {"Official.yt-dlp", false},
      {"ext.WENDEXT", false},    {"p.wendext", false},   {"official.aria2", false},  // an existing file
      {"a/b", false},            {"x:y", false},         {"a\\b", false},         {"", false},
      {"-x", false},             {".hidden", false},     {"a b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(catalogID(c.arg).has_value(), c.id) << c.arg;
  // The current folder belongs to the whole process, so it is put back before the temporary one is
  // removed. The checks above are EXPECTs, which do not return early, so this line is reached when
  // one fails.
  fs::current_path(cwd);
}

TEST_F(ExtCommands, PackagesFromFilesAndLinks) {
  testing::HttpServer tls;
  ASSERT_FALSE(tls.Start({.tls = ca->Server()}));
  testing::HttpServer plain;
  ASSERT_FALSE(plain.Start());
  tls.Serve("/p.wendext", {.body = testing::Body::Fixed("PK-new")});
  // The redirect starts on https and leaves it, so checking only the link the user typed would not
  // catch it.
  tls.Serve("/to-http", testing::Redirect(302, plain.URL("/p.wendext")));
  tls.Serve("/to-https", testing::Redirect(301, tls.URL("/p.wendext")));
  // One byte over the limit, the same boundary the files below test for local packages.
  tls.Serve("/huge.wendext", {.body = testing::Body::Generated(3, kMaxPackage + 1)});
  // A good package is ready here, so a client that did use http would install it and fail the test
  // instead of just meeting a 404.
  plain.Serve("/p.wendext", {.body = testing::Body::Fixed("PK-new")});

  // The limit itself is allowed: 64 * 1024 * 1024 = 67108864 bytes pass and 67108865 do not.
  const std::string exact = packageFile("exact.wendext", "PK", kMaxPackage);
  const std::string over = packageFile("over.wendext", "PK", kMaxPackage + 1);
  const std::string bad_link = "Packages are downloaded over https only: ";
  struct Case {
    const char* name;
    std::string arg;
    int code;
    // Compared as a prefix, so the redirect case can leave open the wording that follows "Could
    // not get the package: ".
    std::string err;  // with --json --yes: the error's Detail, or empty for an install
  } cases[] = {
      {"an https link", tls.URL("/p.wendext"), 0, ""},
      {"a redirect that stays on https", tls.URL("/to-https"), 0, ""},
      {"an http link", plain.URL("/p.wendext"), 1, bad_link + plain.URL("/p.wendext")},
      {"HTTP in capitals", "HTTP://127.0.0.1:" + std::to_string(plain.Port()) + "/p.wendext", 1,
       bad_link + "HTTP://127.0.0.1:" + std::to_string(plain.Port()) + "/p.wendext"},
      {"not found", tls.URL("/missing"), 1, "Could not get the package: 404 Not Found"},
      {"a redirect to http", tls.URL("/to-http"), 1, "Could not get the package: "},
      {"a download over 64 MiB", tls.URL("/huge.wendext"), 1, "The package is larger than 64.0 MB"},
      {"a file of 64 MiB", exact, 0, ""},
      {"a file one byte over", over, 1, "The package is larger than 64.0 MB"},
      {"a file that is not there", dir.Join("none.wendext").string(), 1, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto installs = plugins.record().installs.size();
    auto o = wend({"--json", "ext", "install", "--yes", c.arg});
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.out;
    // With exceptions turned off, output that is not JSON gives a discarded value instead of
    // throwing out of the test.
    auto j = nlohmann::json::parse(o.out, nullptr, false);
    if (c.code == 0) {
      EXPECT_EQ(plugins.record().installs.size(), installs + 1) << c.name;
      continue;
    }
    EXPECT_EQ(plugins.record().installs.size(), installs) << c.name;
    // A bad link, a failed download, a package over the limit and a missing file share one code;
    // the Detail tells them apart.
    EXPECT_EQ(j["error"]["code"], "ext.bad_package") << c.name << ": " << o.out;
    const std::string detail = j["error"]["params"].value("Detail", "");
    EXPECT_TRUE(detail.starts_with(c.err)) << c.name << ": " << detail;
  }
  // The plain server never saw a request, not even through the redirect.
  EXPECT_EQ(plain.RequestCount(), 0u);
  // The bytes reached the node as a package, with their type.
  auto sent = plugins.record();
  EXPECT_EQ(sent.installs.front().first, "PK-new");
  // The file of exactly 64 MiB is the last preview on record, so the two cases after it were
  // stopped before anything went to the node.
  EXPECT_EQ(sent.previews.back(), "<67108864 bytes>");

  // Package bytes go to the node as they are, by their content type; IDs as JSON.
  auto posted = api->posted();
  ASSERT_FALSE(posted.empty());
  // The first case, the https link, makes the first two POSTs: a preview and then the install,
  // each carrying the package bytes.
  EXPECT_EQ(posted.front(), "/v1/extensions/preview application/octet-stream");
  EXPECT_EQ(posted.at(1), "/v1/extensions application/octet-stream");

  // The text form of a failed download.
  auto text = wend({"ext", "install", tls.URL("/missing")});
  EXPECT_EQ(text.err, "wend: This is not a valid plugin package: Could not get the package: 404 Not Found\n");
}

}  // namespace
}  // namespace wendloft::cli
