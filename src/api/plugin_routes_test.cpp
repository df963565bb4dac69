/*
 * Sends real HTTP requests to a server on a loopback listener and checks both the answer and what
 * reached the node behind it. PluginClient stands in for the node: it logs calls and keeps the
 * last package, grant and channel list, so a test can show that a refused request called nothing.
 * SetUp starts a node without a desktop; import tests call Start again with an ImportDesktop that
 * records what it is handed. Mutexes guard the recorded state, which requests write and tests
 * read. One test calls ServeHTTP directly, because it needs to choose the peer address.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "api/test_http.h"
#include "base/url.h"
#include "ext/pkg/test_support.h"

namespace wendloft::api {
namespace {

using Json = nlohmann::ordered_json;

// A node with one plugin and two download methods that records the plugin, cookie
// and push calls it gets.
class PluginClient : public FakeClient {
 public:
  // Returns a copy made under the lock, so a test can compare it while later requests add to the
  // log.
  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  model::ExtensionPermissions LastGranted() {
    std::lock_guard lock(mu_);
    return granted_;
  }
  std::string LastPackage() {
    std::lock_guard lock(mu_);
    return package_;
  }
  std::vector<model::PushChannel> Channels() {
    std::lock_guard lock(mu_);
    return channels_;
  }
  // From here on packages are opened and their signatures checked against the anchors.
  void CheckPackagesWith(pkg::Trust trust) {
    std::lock_guard lock(mu_);
    trust_ = std::move(trust);
  }

  std::vector<model::Extension> Extensions() override {
    std::lock_guard lock(mu_);
    return {ext_};
  }
  base::Error SetExtensionSettings(std::string_view id, const std::map<std::string, std::string>& v) override {
    std::lock_guard lock(mu_);
    // Refusals come before the log entry, so the log holds accepted changes only and an empty log
    // proves that nothing was applied.
    if (id != ext_.ID) return model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}});
    // A key named "bad" is how a test asks for refused settings.
    if (v.contains("bad")) return model::Errorf(model::code::kSettingsInvalid);
    log_.push_back("settings " + std::string(id));
    return {};
  }
  base::Error SetExtensionEnabled(std::string_view id, bool on) override {
    std::lock_guard lock(mu_);
    if (id != ext_.ID) return model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}});
    log_.push_back(std::string("enabled ") + (on ? "on" : "off"));
    // Stored, so that the route's fresh lookup and a later GET show the new state.
    ext_.Enabled = on;
    return {};
  }
  base::Result<model::Extension> InstallExtension(const base::Context&, std::string_view pkg,
                                                  const model::ExtensionPermissions& granted) override {
    std::lock_guard lock(mu_);
    // Call, bytes and grant are recorded before the signature check, so they can be inspected for
    // a refused package too.
    log_.push_back("install bytes");
    package_ = std::string(pkg);
    granted_ = granted;
    // Without anchors any bytes install, which lets the other tests send a bare "PK" as a package.
    if (trust_) {
      auto v = Verify(pkg);
      if (!v) return base::Fail(v.error());
      return model::Extension{.ID = v->Manifest.ID, .Version = v->Manifest.Version, .Fingerprint = v->Fingerprint};
    }
    return model::Extension{.ID = "installed"};
  }
  base::Result<model::Extension> InstallExtensionFrom(const base::Context&, const model::ExtensionSource& src,
                                                      const model::ExtensionPermissions& granted) override {
    std::lock_guard lock(mu_);
    // The route lets through exactly one of the two, so joining them gives either the id or the
    // url.
    log_.push_back("install from " + src.ID + src.URL);
    granted_ = granted;
    return model::Extension{.ID = src.ID.empty() ? "linked" : src.ID};
  }
  base::Result<model::ExtensionPreview> PreviewExtension(const base::Context&, std::string_view pkg) override {
    std::lock_guard lock(mu_);
    log_.push_back("preview bytes");
    package_ = std::string(pkg);
    if (trust_) {
      auto v = Verify(pkg);
      if (!v) return base::Fail(v.error());
      return model::ExtensionPreview{.ID = v->Manifest.ID, .Version = v->Manifest.Version};
    }
    // The fixed ID marks an answer given without opening the package.
    return model::ExtensionPreview{.ID = "previewed"};
  }
  base::Result<model::ExtensionPreview> PreviewExtensionFrom(const base::Context&,
                                                             const model::ExtensionSource& src) override {
    std::lock_guard lock(mu_);
    log_.push_back("preview from " + src.ID + src.URL);
    return model::ExtensionPreview{.ID = src.ID};
  }
  base::Result<model::Extension> LoadDevExtension(const base::Context&, const model::DevRequest& req) override {
    std::lock_guard lock(mu_);
    log_.push_back("dev " + req.Dir);
    // Returns the directory in the answer, so a test can see that the request's body was decoded.
    return model::Extension{.ID = "dev-plugin", .Dev = true, .DevDir = req.Dir};
  }
  // Builds a fixed list and touches no shared member, so it needs no lock; a switch is therefore
  // not visible in it.
  std::vector<model::HandlerInfo> Handlers() override {
    return {model::HandlerInfo{.Handler = {.ID = "builtin/direct"}, .Owner = "builtin", .Builtin = true},
            model::HandlerInfo{.Handler = {.ID = "builtin/required"}, .Owner = "builtin", .Required = true}};
  }
  base::Error SetHandlerEnabled(std::string_view id, bool on) override {
    std::lock_guard lock(mu_);
    // Just this one ID is refused. Any other is accepted, even one that Handlers does not list,
    // which is how a test reaches the route's empty answer.
    if (id == "builtin/required") return model::Errorf(model::code::kHandlerRequired);
    log_.push_back("handler " + std::string(id) + (on ? " on" : " off"));
    return {};
  }
  base::Result<std::vector<model::CookieUse>> CookieUses(int limit) override {
    std::lock_guard lock(mu_);
    // Logs the limit as received, which shows the value after the route has parsed and capped it.
    log_.push_back("uses " + std::to_string(limit));
    return std::vector<model::CookieUse>{};
  }
  base::Result<std::vector<model::CookieUse>> ExtensionCookieUses(std::string_view id, int limit) override {
    std::lock_guard lock(mu_);
    log_.push_back("uses " + std::string(id) + " " + std::to_string(limit));
    return std::vector<model::CookieUse>{};
  }
  base::Result<std::vector<model::ExtensionTrace>> ExtensionDebug(const base::Context&, std::string_view) override {
    return std::vector<model::ExtensionTrace>{};
  }
  base::Result<std::vector<model::CookieGrant>> CookieGrants() override { return std::vector<model::CookieGrant>{}; }
  base::Result<model::Catalog> Catalog(const base::Context&, bool force) override {
    std::lock_guard lock(mu_);
    log_.push_back(force ? "catalog check" : "catalog");
    // The index server cannot be reached and nothing was read before.
    return model::Catalog{.Error = model::Error{.Code = "ext.catalog_unreachable"}};
  }
  std::vector<model::PushChannel> PushChannels() override {
    std::lock_guard lock(mu_);
    // Masks a copy; channels_ keeps the real secrets, which Channels returns to the test.
    auto out = channels_;
    for (auto& ch : out)
      if (!ch.Secret.empty()) ch.Secret = "********";
    return out;
  }
  base::Error SetPushChannels(const std::vector<model::PushChannel>& list) override {
    std::lock_guard lock(mu_);
    // The whole list is checked before it is stored, so one channel without a kind leaves the
    // previous list in place.
    for (const auto& ch : list)
      if (ch.Kind.empty()) return model::Errorf(model::code::kSettingsInvalid);
    channels_ = list;
    return {};
  }
  base::Error TestPushChannel(const base::Context&, const model::PushChannel& ch) override {
    // Fails each time, with the server's name in the detail as proof that the body arrived
    // decoded.
    return model::Errorf(model::code::kPushFailed, {{"Detail", "no route to " + ch.Server}});
  }

 private:
  // The caller must hold mu_ and have seen that trust_ is set. It takes no lock itself, because
  // std::mutex must not be locked twice by one thread.
  base::Result<pkg::Verified> Verify(std::string_view bytes) const {
    auto p = pkg::OpenBytes(bytes);
    if (!p) return base::Fail(p.error());
    return pkg::Check(*p, *trust_);
  }
  std::mutex mu_;
  std::optional<pkg::Trust> trust_;
  std::vector<std::string> log_;
  model::Extension ext_{.ID = "p1", .Enabled = true};
  model::ExtensionPermissions granted_;
  std::string package_;
  std::vector<model::PushChannel> channels_;
};

// Records imports under a mutex of its own. A test that holds import_mu must not send an import
// that would be accepted, since ImportCookies would wait for the same lock.
struct ImportDesktop : RecordingDesktop {
  std::mutex import_mu;
  std::vector<model::CookieImport> imports;
  base::Result<model::CookieImportResult> ImportCookies(const base::Context&, const model::CookieImport& imp) override {
    std::lock_guard lock(import_mu);
    imports.push_back(imp);
    // The count comes from the cookies received, so the answer reflects the request.
    return model::CookieImportResult{.Imported = static_cast<std::int64_t>(imp.Cookies.size()), .Profile = "main"};
  }
};

class PluginRoutesTest : public ::testing::Test {
 protected:
  // Replaces the running server, so a test can swap the desktop in after SetUp. The client is
  // kept, and its log with it.
  void Start(Desktop* desktop) {
    // The old listener is closed first, because its handler reads the server member that is
    // replaced below.
    if (listener) listener->Close();
    listener.reset();
    Options o;
    o.Token = kToken;
    // A single origin is allowed. Tests send that one, so a refusal they see comes from the route
    // and not from an origin the node does not know.
    o.AllowOrigin = [](std::string_view origin) { return origin == kExtensionOrigin; };
    o.Desktop = desktop;
    server = Server::New(client, std::move(o));
    ListenOptions lo;
    // Without the per-route limit the listener would not use the larger package and import caps
    // that the tests probe.
    lo.body_limit = BodyLimit;
    auto l = Listener::Listen([this](const Request& r) { return server->ServeHTTP(r); }, lo);
    ASSERT_TRUE(l) << l.error().Text();
    listener = std::move(*l);
  }
  // Without a desktop by default, which is what the import test needs for its first request.
  void SetUp() override { Start(nullptr); }
  void TearDown() override {
    if (listener) listener->Close();
  }
  // Adds the token to the caller's headers, so a 401 in these tests is about the route's own
  // rules. The port is asked of the listener because Start does not choose one.
  Answer Call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
              std::vector<std::string> headers = {}) {
    headers.push_back("Authorization: Bearer " + kToken);
    return http.Do(method, "http://127.0.0.1:" + std::to_string(listener->Port()) + path, headers, body);
  }
  Answer JSONCall(const std::string& method, const std::string& path, std::string body,
                  std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return Call(method, path, std::move(body), std::move(headers));
  }

  // The order of these members counts: they are destroyed from the last to the first, so the
  // listener goes before the server it calls, and the server before the client it was built with.
  PluginClient client;
  std::unique_ptr<Server> server;
  std::unique_ptr<Listener> listener;
  HttpClient http;
};

TEST_F(PluginRoutesTest, APackageOverTheCapIsRefusedWith413AndNeverReachesTheNode) {
  // One byte over the cap, sent with a type that is not JSON so that it is read as package bytes.
  Answer a = Call("POST", "/v1/extensions", std::string(kMaxPackageBody + 1, 'x'),
                  {"Content-Type: application/octet-stream"});
  EXPECT_EQ(a.status, 413);
  // Compares the entire body, since the route puts this error together by hand.
  EXPECT_EQ(a.JSON(), Json::parse(R"({"error":{"code":"ext.bad_package","params":{"Detail":"too large"}}})"));
  EXPECT_TRUE(client.Log().empty());

  // Without a declared length the cap stops the read as it is passed.
  a = Call("POST", "/v1/extensions/preview", std::string(kMaxPackageBody + 1, 'x'),
           {"Content-Type: application/octet-stream", "Transfer-Encoding: chunked"});
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.Code(), "ext.bad_package");
  EXPECT_TRUE(client.Log().empty());

  // Exactly at the cap the package goes through whole.
  a = Call("POST", "/v1/extensions/preview", std::string(kMaxPackageBody, 'y'));
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(client.LastPackage().size(), kMaxPackageBody);
}

TEST_F(PluginRoutesTest, ASignedPackageReachesTheNodeByteForByte) {
  pkg::Signer signer = pkg::test::NewSigner(pkg::kClassOfficial);
  // The signer's key is the one trusted anchor, so the packages below pass or fail by their
  // signature.
  client.CheckPackagesWith(pkg::Trust{.Official = {pkg::test::PublicOf(signer)}});
  auto files = pkg::test::PluginFiles("acme.tool", "1.2.0");
  // Large enough to need many reads on the server's side.
  files["data.bin"] = std::string(3 << 20, '\0');
  // Sets one byte in each 4093 to the low byte of its offset: 0, then 253, then 250. The step does
  // not line up with power-of-two buffers, so a block lost, repeated or moved on the way would
  // change the content.
  for (size_t i = 0; i < files["data.bin"].size(); i += 4093) files["data.bin"][i] = static_cast<char>(i);
  auto built = pkg::Build(files, &signer);
  ASSERT_TRUE(built) << built.error().Text();

  Answer a = Call("POST", "/v1/extensions/preview", *built, {"Content-Type: application/zip"});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.JSON()["id"], "acme.tool");
  a = Call("POST", "/v1/extensions", *built, {"Content-Type: application/zip"});
  ASSERT_EQ(a.status, 201) << a.body;
  EXPECT_EQ(a.JSON()["id"], "acme.tool");
  EXPECT_EQ(a.JSON()["version"], "1.2.0");
  EXPECT_EQ(a.JSON()["fingerprint"], pkg::Fingerprint(pkg::test::PublicOf(signer)));
  // The final proof: the bytes the node received equal the package that was built.
  EXPECT_EQ(client.LastPackage(), *built);

  // Signed by a key the node does not trust, or not a package at all: the node's
  // refusals come through with their statuses.
  pkg::Signer stranger = pkg::test::NewSigner(pkg::kClassOfficial);
  auto foreign = pkg::Build(files, &stranger);
  ASSERT_TRUE(foreign);
  a = Call("POST", "/v1/extensions", *foreign, {"Content-Type: application/zip"});
  EXPECT_EQ(a.status, 422) << a.body;
  EXPECT_EQ(a.Code(), "ext.bad_signature");
  // Half of the archive: a zip keeps its directory at the end, so the cut loses it and the package
  // cannot be opened.
  a = Call("POST", "/v1/extensions", built->substr(0, built->size() / 2), {"Content-Type: application/zip"});
  EXPECT_EQ(a.status, 422) << a.body;
  EXPECT_EQ(a.Code(), "ext.bad_package");
}

TEST_F(PluginRoutesTest, TheMediaTypeDecidesBetweenASourceAndPackageBytes) {
  struct Case {
    std::string path;
    std::optional<std::string> type;
    std::string body;
    int status;
    std::string code;
    std::string call;  // what the node got, "" for nothing
  };
  // The same JSON text is a source under a JSON type and package bytes under text/plain or
  // application/jsonx, which shows that the header decides and the content is not examined.
  const std::vector<Case> cases = {
      {"/v1/extensions", "application/json; charset=utf-8", R"({"id":"video"})", 201, "", "install from video"},
      {"/v1/extensions", "Application/JSON", R"({"url":"https://example.com/p.zip"})", 201, "",
       "install from https://example.com/p.zip"},
      {"/v1/extensions", "application/json", R"({"id":"video","url":"https://example.com/p.zip"})", 400,
       "api.bad_request", ""},
      {"/v1/extensions", "application/json", R"({})", 400, "api.bad_request", ""},
      {"/v1/extensions", "application/json", "not json", 400, "api.bad_request", ""},
      {"/v1/extensions", "text/plain", R"({"id":"video"})", 201, "", "install bytes"},
      {"/v1/extensions", "application/jsonx", R"({"id":"video"})", 201, "", "install bytes"},
      {"/v1/extensions", ";;;", "PK\x03\x04", 201, "", "install bytes"},
      {"/v1/extensions", std::nullopt, "PK\x03\x04", 201, "", "install bytes"},
      {"/v1/extensions", "application/zip", "", 422, "ext.bad_package", ""},
      {"/v1/extensions/preview", "application/json", R"({"id":"video"})", 200, "", "preview from video"},
      {"/v1/extensions/preview", "application/zip", "PK\x03\x04", 200, "", "preview bytes"},
      {"/v1/extensions/preview", "application/zip", "", 422, "ext.bad_package", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The log grows over the whole table, so each case compares with its length beforehand: no new
    // entry for a refusal, exactly one for a call.
    auto before = client.Log().size();
    std::vector<std::string> headers;
    if (c.type) headers.push_back("Content-Type: " + *c.type);
    else headers.push_back("Content-Type:");  // curl would otherwise send a form type
    Answer a = Call("POST", c.path, c.body, headers);
    SCOPED_TRACE(c.path + " " + c.type.value_or("(none)") + " " + c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.Code(), c.code);
    auto log = client.Log();
    if (c.call.empty()) {
      EXPECT_EQ(log.size(), before);
    } else {
      // An assertion that stops the test, because back() on an empty log would be undefined.
      ASSERT_EQ(log.size(), before + 1);
      EXPECT_EQ(log.back(), c.call);
    }
    // The cases with this code all send an empty body, so the detail must say so and not speak of
    // the size.
    if (c.code == "ext.bad_package") EXPECT_EQ(a.JSON()["error"]["params"]["Detail"], "empty");
  }
  // The last bytes delivered came from the preview case; the empty one after it must not have
  // replaced them.
  EXPECT_EQ(client.LastPackage(), "PK\x03\x04");
}

TEST_F(PluginRoutesTest, GrantedPermissionsAreCheckedBeforeThePackage) {
  const std::string granted = R"({"network":["example.com"],"cookies":["example.com"],"browser":true})";
  // The grant is JSON inside a query, so its quotes and braces have to be escaped.
  Answer a = Call("POST", "/v1/extensions?granted=" + base::QueryEscape(granted), "PK", {"Content-Type: application/zip"});
  ASSERT_EQ(a.status, 201) << a.body;
  auto got = client.LastGranted();
  EXPECT_EQ(got.Network, std::vector<std::string>{"example.com"});
  EXPECT_EQ(got.Cookies, std::vector<std::string>{"example.com"});
  EXPECT_TRUE(got.Browser);

  // Absent and empty grant nothing.
  for (std::string q : {"", "?granted="}) {
    a = Call("POST", "/v1/extensions" + q, "PK", {"Content-Type: application/zip"});
    ASSERT_EQ(a.status, 201) << a.body;
    EXPECT_TRUE(client.LastGranted().Empty()) << q;
  }

  // Valid JSON one byte over the cap, or not the record at all: refused, nothing called.
  std::string padded = R"({"network":[""]})";
  // Index 13 lies between the two quotes of [""], so the padding becomes a long host name and the
  // text stays valid JSON. The base has 16 characters, and filling up to kMaxGranted + 1 leaves
  // its length as the one reason to refuse it.
  padded.insert(13, std::string(kMaxGranted + 1 - padded.size(), 'a'));
  ASSERT_EQ(padded.size(), kMaxGranted + 1);
  auto before = client.Log().size();
  // In turn: too long, a list in place of a record, a member of the wrong type, and text cut
  // short.
  for (const std::string& bad : {padded, std::string("[1]"), std::string("{\"browser\":\"yes\"}"), std::string("{")}) {
    // Sent as a source so that an unchecked grant would reach the node.
    a = Call("POST", "/v1/extensions?granted=" + base::QueryEscape(bad), R"({"id":"video"})",
             {"Content-Type: application/json"});
    EXPECT_EQ(a.status, 400) << bad.substr(0, 40);
    EXPECT_EQ(a.Code(), "api.bad_request");
  }
  EXPECT_EQ(client.Log().size(), before);
}

TEST_F(PluginRoutesTest, ManagementRoutesRefuseEveryOriginAndThePlainListsAnswerIt) {
  ImportDesktop desk;
  Start(&desk);
  const std::string origin = "Origin: " + kExtensionOrigin;
  struct Case {
    std::string method, path;
  };
  // The routes wrapped in NoWeb. A new management route belongs in this table too, or nothing here
  // would notice a missing wrapper.
  const std::vector<Case> refused = {
      {"GET", "/v1/catalog"},
      {"POST", "/v1/catalog/check"},
      {"POST", "/v1/extensions/preview"},
      {"POST", "/v1/extensions"},
      {"POST", "/v1/extensions/dev"},
      {"GET", "/v1/extensions/p1/debug"},
      {"PATCH", "/v1/extensions/p1"},
      {"POST", "/v1/extensions/p1/rollback"},
      {"DELETE", "/v1/extensions/p1/cookies/example.com"},
      {"PUT", "/v1/extensions/p1/cookies/example.com"},
      {"GET", "/v1/cookies/grants"},
      {"GET", "/v1/cookies/uses"},
      {"GET", "/v1/extensions/p1/cookie-uses"},
      {"DELETE", "/v1/extensions/p1"},
      {"PATCH", "/v1/handlers/builtin/direct"},
      {"GET", "/v1/push/channels"},
      {"PUT", "/v1/push/channels"},
      {"POST", "/v1/push/test"},
  };
  for (const auto& c : refused) {
    // One body serves the different routes: "enabled" for the switches, "id" for a source, "dir"
    // for a development plugin. With the command line's header as well, the development route has
    // no other ground for its 401 than the Origin.
    Answer a = JSONCall(c.method, c.path, R"({"enabled":false,"id":"video","dir":"/tmp"})",
                        {origin, "X-Wend-Client: cli"});
    EXPECT_EQ(a.status, 401) << c.method << " " << c.path;
    EXPECT_EQ(a.Code(), "node.unauthorized") << c.method << " " << c.path;
  }
  // The status alone would not show whether a route acted before it refused; the empty log does.
  EXPECT_TRUE(client.Log().empty());

  // These lists are registered without NoWeb, and the answer names the origin so that the browser
  // lets the extension read it.
  for (std::string path : {"/v1/extensions", "/v1/handlers", "/v1/cookies/sites?host=www.example.com"}) {
    Answer a = Call("GET", path, std::nullopt, {origin});
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), kExtensionOrigin) << path;
  }
}

TEST_F(PluginRoutesTest, DevelopmentPluginsComeOnlyFromTheCommandLineOfThisMachine) {
  // The connection is local here, so the refusal comes from the client header alone: first another
  // client's name, then none.
  Answer a = JSONCall("POST", "/v1/extensions/dev", R"({"dir":"/home/me/plugin"})", {"X-Wend-Client: mcp"});
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.Code(), "node.unauthorized");
  a = JSONCall("POST", "/v1/extensions/dev", R"({"dir":"/home/me/plugin"})");
  EXPECT_EQ(a.status, 401);
  EXPECT_TRUE(client.Log().empty());

  a = JSONCall("POST", "/v1/extensions/dev", R"({"dir":"/home/me/plugin","allow_exec":true})",
               {"X-Wend-Client: cli"});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.JSON()["id"], "dev-plugin");
  EXPECT_EQ(a.JSON()["dev_dir"], "/home/me/plugin");

  // Peers other than this listener's: only loopback ones pass.
  struct Peer {
    std::string remote;
    int status;
  };
  // Covers the whole 127 block, IPv6 loopback and mapped addresses, then remote peers and text
  // that is no bare address. An address with its port still attached is refused, so remote has to
  // arrive without one.
  for (const auto& p : std::vector<Peer>{{"127.0.0.1", 200}, {"127.8.9.10", 200}, {"::1", 200},
                                         {"::ffff:127.0.0.1", 200}, {"10.0.0.7", 401}, {"::ffff:10.0.0.7", 401},
                                         {"fe80::1", 401}, {"", 401}, {"localhost", 401}, {"127.0.0.1:80", 401}}) {
    // Built by hand and given straight to the server, since a connection to the test's listener
    // would always have a loopback peer.
    Request req{.method = "POST", .target = "/v1/extensions/dev", .path = "/v1/extensions/dev",
                .headers = {{"Host", "127.0.0.1"}, {"Authorization", "Bearer " + kToken}, {"X-Wend-Client", "cli"}},
                .body = R"({"dir":"/x"})", .remote = p.remote};
    EXPECT_EQ(server->ServeHTTP(req).status, p.status) << p.remote;
  }
}

TEST_F(PluginRoutesTest, APluginChangeAppliesSettingsBeforeTheSwitch) {
  Answer a = JSONCall("PATCH", "/v1/extensions/p1", "{}");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Code(), "api.bad_request");
  // Explicit nulls decode to unset members, so they change nothing and are refused like the empty
  // object.
  a = JSONCall("PATCH", "/v1/extensions/p1", R"({"enabled":null,"settings":null})");
  EXPECT_EQ(a.status, 400);

  // The switch in this request is valid, yet it must not be applied, because the settings are
  // refused first. The log and the list fetched after it both confirm that.
  a = JSONCall("PATCH", "/v1/extensions/p1", R"({"settings":{"bad":"1"},"enabled":false})");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.Code(), "settings.invalid");
  EXPECT_TRUE(client.Log().empty());
  EXPECT_EQ(Call("GET", "/v1/extensions").JSON()[0]["enabled"], true);

  a = JSONCall("PATCH", "/v1/extensions/p1", R"({"settings":{},"enabled":false})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.JSON()["id"], "p1");
  // Accepts a false "enabled" that is left out of the JSON as well as one written out; only true
  // would be wrong.
  EXPECT_FALSE(a.JSON().contains("enabled") && a.JSON()["enabled"] == true);
  // Pins the order of the two calls, and that an empty settings map is still handed on.
  EXPECT_EQ(client.Log(), (std::vector<std::string>{"settings p1", "enabled off"}));

  // The fake refuses the unknown ID in its setter, so this 404 is the node's error passed through.
  a = JSONCall("PATCH", "/v1/extensions/nope", R"({"enabled":true})");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.Code(), "ext.not_found");
}

TEST_F(PluginRoutesTest, AMethodSwitchTakesTheRestOfThePathAsItsID) {
  Answer a = JSONCall("PATCH", "/v1/handlers/builtin/direct", R"({"enabled":false})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.JSON()["id"], "builtin/direct");
  EXPECT_EQ(a.JSON()["owner"], "builtin");
  // The slash inside the ID reached the node intact.
  EXPECT_EQ(client.Log(), std::vector<std::string>{"handler builtin/direct off"});

  // The refusal is the node's own; the route knows nothing about required methods.
  a = JSONCall("PATCH", "/v1/handlers/builtin/required", R"({"enabled":false})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Code(), "handler.required");

  // Switched but no longer listed (its plugin went away meanwhile): nothing to show.
  a = JSONCall("PATCH", "/v1/handlers/gone/method", R"({"enabled":true})");
  EXPECT_EQ(a.status, 204);
  EXPECT_TRUE(a.body.empty());

  // Missing, null and of the wrong type: the first two decode but leave nothing to set, the last
  // does not decode.
  for (std::string body : {"{}", R"({"enabled":null})", R"({"enabled":"no"})"}) {
    a = JSONCall("PATCH", "/v1/handlers/builtin/direct", body);
    EXPECT_EQ(a.status, 400) << body;
  }
}

TEST_F(PluginRoutesTest, TheAuditLimitIsANonNegativeNumberCappedForTheNode) {
  struct Case {
    std::string query;
    int status;
    std::string call;
  };
  // 50000 is cut to 10000 by the minimum, while the number with twenty digits overflows 64 bits
  // and reaches the same cap by the other branch. %203 decodes to a space and a 3, and the leading
  // space is enough to refuse it.
  const std::vector<Case> cases = {
      {"", 200, "uses 0"},          {"?limit=", 200, "uses 0"},        {"?limit=0", 200, "uses 0"},
      {"?limit=7", 200, "uses 7"},  {"?limit=50000", 200, "uses 10000"}, {"?limit=99999999999999999999", 200, "uses 10000"},
      {"?limit=-1", 400, ""},       {"?limit=ten", 400, ""},           {"?limit=1.5", 400, ""},
      {"?limit=+3", 400, ""},       {"?limit=%203", 400, ""},
  };
  for (const auto& c : cases) {
    auto before = client.Log().size();
    Answer a = Call("GET", "/v1/cookies/uses" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    if (c.status == 200) {
      // An empty audit is an empty list, not null, and the body ends with a newline.
      EXPECT_EQ(a.body, "[]\n") << c.query;
      ASSERT_EQ(client.Log().size(), before + 1) << c.query;
      EXPECT_EQ(client.Log().back(), c.call) << c.query;
    } else {
      EXPECT_EQ(a.Code(), "api.bad_request") << c.query;
      EXPECT_EQ(client.Log().size(), before) << c.query;
    }
  }
  // The plugin's own audit reads its limit in the same way and passes the ID along.
  Answer a = Call("GET", "/v1/extensions/p1/cookie-uses?limit=3");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(client.Log().back(), "uses p1 3");
  EXPECT_EQ(Call("GET", "/v1/extensions/p1/cookie-uses?limit=x").status, 400);
}

TEST_F(PluginRoutesTest, TheSiteLookupMapsEachHostAsSentToItsRegistrableDomain) {
  Answer a = Call("GET",
                  "/v1/cookies/sites?host=www.Example.com&host=co.uk&host=127.0.0.1&host=%5B%3A%3A1%5D"
                  "&host=localhost&host=a.b.example.co.uk&host=www.Example.com");
  ASSERT_EQ(a.status, 200) << a.body;
  // Seven hosts are sent but six expected, because the repeated one shares its key. Keys keep the
  // case they were sent in, while the domains come back in lower case.
  Json want = {{"www.Example.com", "example.com"}, {"co.uk", ""}, {"127.0.0.1", ""}, {"[::1]", ""},
               {"localhost", ""}, {"a.b.example.co.uk", "example.co.uk"}};
  EXPECT_EQ(a.JSON().size(), want.size());
  for (const auto& [k, v] : want.items()) EXPECT_EQ(a.JSON()[k], v) << k;
  EXPECT_EQ(Call("GET", "/v1/cookies/sites").body, "{}\n");

  std::string many;
  // Runs up to and including the cap, which makes one host too many.
  for (size_t i = 0; i <= kMaxSiteHosts; ++i) many += "&host=h" + std::to_string(i) + ".example.com";
  a = Call("GET", "/v1/cookies/sites?" + many.substr(1));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Code(), "api.bad_request");
  // Cuts before the last "&" and drops the first one, which leaves exactly the permitted number of
  // hosts.
  auto at_cap = many.substr(1, many.rfind('&') - 1);
  a = Call("GET", "/v1/cookies/sites?" + at_cap);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.JSON().size(), kMaxSiteHosts);
}

// Builds an import with the given number of cookies, named c0, c1 and so on, each for the same
// domain, so that a case can vary one thing and keep the rest valid.
std::string ImportBody(const std::string& domain, size_t cookies, const std::string& browser = "firefox") {
  Json j = {{"browser", browser}, {"domain", domain}, {"cookies", Json::array()}};
  for (size_t i = 0; i < cookies; ++i)
    j["cookies"].push_back({{"name", "c" + std::to_string(i)}, {"value", "v"}, {"domain", domain}});
  return j.dump();
}

TEST_F(PluginRoutesTest, ACookieImportComesFromTheBrowserExtensionForOneWholeSite) {
  const std::string origin = "Origin: " + kExtensionOrigin;
  // On a node without a window.
  Answer a = JSONCall("POST", "/v1/actions/import-cookies", ImportBody("example.com", 1), {origin});
  EXPECT_EQ(a.status, 501);
  EXPECT_EQ(a.Code(), "node.no_desktop");

  ImportDesktop desk;
  Start(&desk);
  // The same body without an Origin, now with a desktop present, so the 401 comes from the Origin
  // check.
  a = JSONCall("POST", "/v1/actions/import-cookies", ImportBody("example.com", 1));
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.Code(), "node.unauthorized");

  struct Case {
    std::string body;
    int status;
    std::string code;
  };
  // Sizes at the cap pass and one over is a bad request; the long domain is kMaxImportDomain - 3
  // letters plus the four of ".com", one too many. A domain that fits but is not a whole site gets
  // 422, and so does an empty one, which passes the size check.
  const std::vector<Case> cases = {
      {ImportBody("example.com", kMaxImportCookies), 200, ""},
      {ImportBody("Example.COM.", 1), 200, ""},
      {ImportBody("example.co.uk", 1), 200, ""},
      {ImportBody("example.com", kMaxImportCookies + 1), 400, "api.bad_request"},
      {ImportBody("example.com", 1, std::string(kMaxImportBrowser + 1, 'b')), 400, "api.bad_request"},
      {ImportBody(std::string(kMaxImportDomain - 3, 'd') + ".com", 1), 400, "api.bad_request"},
      {ImportBody("media.site.test", 1), 422, "cookies.import_bad_domain"},
      {ImportBody("www.example.com", 1), 422, "cookies.import_bad_domain"},
      {ImportBody("co.uk", 1), 422, "cookies.import_bad_domain"},
      {ImportBody("192.168.1.1", 1), 422, "cookies.import_bad_domain"},
      {ImportBody("exa mple.com", 1), 422, "cookies.import_bad_domain"},
      {ImportBody("", 1), 422, "cookies.import_bad_domain"},
      {R"({"domain":)", 400, "api.bad_request"},
      {"", 400, "api.bad_request"},
  };
  size_t accepted = 0;
  for (const auto& c : cases) {
    a = JSONCall("POST", "/v1/actions/import-cookies", c.body, {origin});
    SCOPED_TRACE(c.body.substr(0, 80));
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.Code(), c.code);
    if (c.status == 200) ++accepted;
  }
  std::lock_guard lock(desk.import_mu);
  // Refused imports must not reach the desktop, so the recorded number equals the number of 200
  // answers.
  ASSERT_EQ(desk.imports.size(), accepted);
  // The second accepted case: the desktop gets the domain as it was sent, with its capitals and
  // final dot, because the check only compares.
  EXPECT_EQ(desk.imports[1].Domain, "Example.COM.");

  // The lock on import_mu is still held here. That does not block, because this domain is refused
  // before the desktop is called.
  a = JSONCall("POST", "/v1/actions/import-cookies", ImportBody("media.site.test", 1), {origin});
  EXPECT_EQ(a.JSON()["error"]["params"]["Domain"], "media.site.test");
}

TEST_F(PluginRoutesTest, ACookieImportOverItsBodyCapIsABadRequest) {
  ImportDesktop desk;
  Start(&desk);
  std::string body = ImportBody("example.com", 1);
  // Inserted before the closing brace, so the body stays valid JSON; the padding alone is as long
  // as the cap, which puts the whole over it.
  body.insert(body.size() - 1, ",\"pad\":\"" + std::string(kMaxCookieImportBody, 'p') + "\"");
  Answer a = JSONCall("POST", "/v1/actions/import-cookies", body, {"Origin: " + kExtensionOrigin});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Code(), "api.bad_request");
  // A JSON body of another route keeps the usual cap.
  a = JSONCall("PUT", "/v1/push/channels", "[" + std::string(kMaxJSONBody + 10, ' ') + "]");
  EXPECT_EQ(a.status, 400);
  std::lock_guard lock(desk.import_mu);
  EXPECT_TRUE(desk.imports.empty());
}

TEST_F(PluginRoutesTest, PushChannelsAreReplacedWholeAndTestedOneByOne) {
  EXPECT_EQ(Call("GET", "/v1/push/channels").body, "[]\n");
  Answer a = JSONCall("PUT", "/v1/push/channels",
                      R"([{"id":"c1","kind":"webhook","name":"hook","enabled":true,"secret":"https://example.com/h"}])");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.JSON()[0]["id"], "c1");
  // The answer shows the node's masked view, while the stored channel below still has the secret
  // that was sent.
  EXPECT_EQ(a.JSON()[0]["secret"], "********");
  ASSERT_EQ(client.Channels().size(), 1u);
  EXPECT_EQ(client.Channels()[0].Secret, "https://example.com/h");

  // Decodes well but has no kind, so the node refuses it, and the channel from before must still
  // be there.
  a = JSONCall("PUT", "/v1/push/channels", R"([{"id":"c2"}])");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.Code(), "settings.invalid");
  EXPECT_EQ(client.Channels()[0].ID, "c1");
  // No body, an object in place of the list, and a list of something other than channels: none of
  // them decodes.
  for (std::string bad : {"", "{}", "[1]"}) {
    a = JSONCall("PUT", "/v1/push/channels", bad);
    EXPECT_EQ(a.status, 400) << bad;
  }

  a = JSONCall("POST", "/v1/push/test", R"({"kind":"bark","server":"push.example"})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.Code(), "push.failed");
  EXPECT_EQ(a.JSON()["error"]["params"]["Detail"], "no route to push.example");
}

TEST_F(PluginRoutesTest, AnUnreadableIndexIsTheCatalogueOwnError) {
  // Both routes run the same handler, so the logged call is what tells a plain read from a forced
  // check.
  for (auto [method, path, call] : {std::tuple{"GET", "/v1/catalog", "catalog"},
                                    std::tuple{"POST", "/v1/catalog/check", "catalog check"}}) {
    Answer a = Call(method, path);
    // The answer is 200 although the index could not be reached: the error travels inside the
    // catalogue, next to an empty list of entries.
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.JSON()["entries"], Json::array());
    EXPECT_EQ(a.JSON()["error"]["code"], "ext.catalog_unreachable");
    EXPECT_EQ(client.Log().back(), call);
  }
  // Lists with nothing in them are answered as [], so a client can loop over them without a
  // special case.
  for (std::string path : {"/v1/extensions/p1/debug", "/v1/cookies/grants"}) EXPECT_EQ(Call("GET", path).body, "[]\n") << path;
}

}  // namespace
}  // namespace wendloft::api
