/*
 * Tests the built-in methods both through a registry, as candidates ranked for an input and then
 * resolved by ID, and directly as objects. Most tests walk a table of cases, with the fixture
 * supplying a registry that holds all five methods. The rest cover a registry without BitTorrent,
 * the message keys front ends need, and the check of local torrent files, which runs against real
 * files in a temporary folder.
 */
#include "core/handler/builtin/builtin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "i18n/catalog.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/temp_dir.h"

namespace wendloft::builtin {
namespace {

// Gives an empty string when there is no error, which lets a table write "accepted" as an empty
// code.
std::string CodeOf(const base::Error& e) { return model::CodeOf(e); }

std::string Param(const base::Error& e, const char* name) {
  auto rec = model::ErrorOf(e);
  if (!rec || !rec->Params.contains(name)) return "<none>";
  return rec->Params.at(name).Text();
}

// Keeps the order, because callers compare ranking as well as membership.
std::vector<std::string> IDs(const std::vector<model::Handler>& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) out.push_back(h.ID);
  return out;
}

class BuiltinTest : public ::testing::Test {
 protected:
  // A base::Error is true when something failed, hence ASSERT_FALSE. GoogleTest builds a new
  // fixture for each test, so a method switched off in one test is on again in the next.
  void SetUp() override { ASSERT_FALSE(Register(reg, true)); }
  handler::Registry reg;
  const base::Context ctx = base::Background();
};

// Which method ranks first for an input and what it resolves the input into.
TEST_F(BuiltinTest, Recognisers) {
  // Each row gives an input, the method expected to rank first, and the fields of its resource.
  // The rows come in pairs around a boundary: ".m3u8" in the path against ".m3u8" in the query, a
  // file against a folder on an FTP host, an info hash in the first "xt" against one in the
  // second.
  struct Case {
    std::string input;
    std::string_view handler;  // empty: no method takes it
    std::string protocol;
    std::string url;
    std::string filename;
  } cases[] = {
      // Web links.
      {"https://example.com/file.zip", kDirectID, "http", "https://example.com/file.zip", ""},
      {"  https://example.com/a.zip#part2 \n", kDirectID, "http", "https://example.com/a.zip", ""},
      {"HTTPS://example.com/a.zip?x=1", kDirectID, "http", "https://example.com/a.zip?x=1", ""},
      {"https://example.com/v.mp4", kDirectID, "http", "https://example.com/v.mp4", ""},
      {"https://example.com/a b.zip", "", "", "", ""},
      {"http://", "", "", "", ""},
      {"example.com/a.zip", "", "", "", ""},
      {"   ", "", "", "", ""},
      // Streams: the stem names the file, generic stems give the host.
      {"https://www.example.com/live/index.m3u8", kStreamID, "hls", "https://www.example.com/live/index.m3u8",
       "example.com.mp4"},
      {"https://cdn.example.com/v/Master.m3u8", kStreamID, "hls", "https://cdn.example.com/v/Master.m3u8",
       "Master.mp4"},
      {"https://example.com:8443/v/playlist.M3U8?token=1", kStreamID, "hls",
       "https://example.com:8443/v/playlist.M3U8?token=1", "example.com.mp4"},
      {"https://example.com/show/ep1.mpd#t=10", kStreamID, "dash", "https://example.com/show/ep1.mpd", "ep1.mp4"},
      {"https://example.com/show/manifest.mpd", kStreamID, "dash", "https://example.com/show/manifest.mpd",
       "example.com.mp4"},
      {"https://example.com/v.m3u8/", kDirectID, "http", "https://example.com/v.m3u8/", ""},
      {"https://example.com/list?format=.m3u8", kDirectID, "http", "https://example.com/list?format=.m3u8", ""},
      // FTP family: always "ftp", the fragment stays.
      {"ftp://files.example.com/pub/a.iso", kFTPID, "ftp", "ftp://files.example.com/pub/a.iso", "a.iso"},
      {"sftp://ann@host.example:2222/home/ann/b.tar.gz", kFTPID, "ftp",
       "sftp://ann@host.example:2222/home/ann/b.tar.gz", "b.tar.gz"},
      {"FTPS://files.example.com/c.bin#frag", kFTPID, "ftp", "ftps://files.example.com/c.bin#frag", "c.bin"},
      {"ftp://files.example.com", "", "", "", ""},
      {"ftp://files.example.com/", "", "", "", ""},
      {"ftp://files.example.com/pub/", "", "", "", ""},
      {"ftp://files.example.com/a b.iso", "", "", "", ""},
      // Magnet links: the first "xt" must be an info hash; the URL is the input as written.
      {"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Big+Buck%20Bunny", kBTID, "magnet",
       "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Big+Buck%20Bunny", "Big Buck Bunny"},
      {" MAGNET:?xt=urn:btih:ABCDEF0123456789ABCDEF0123456789ABCDEF01 ", kBTID, "magnet",
       "MAGNET:?xt=urn:btih:ABCDEF0123456789ABCDEF0123456789ABCDEF01", ""},
      {"magnet:?xt=urn:btmh:1220abcd", kBTID, "magnet", "magnet:?xt=urn:btmh:1220abcd", ""},
      {"magnet:?xt=urn:sha1:abc&xt=urn:btih:0123456789abcdef0123456789abcdef01234567", "", "", "", ""},
      {"magnet:?dn=x", "", "", "", ""},
      // Torrent files on the web (only the text before "?" counts) and on this machine.
      {"https://example.com/files/linux.torrent", kBTID, "bt", "https://example.com/files/linux.torrent", "linux"},
      {"https://example.com/get/linux.TORRENT?id=5#x", kBTID, "bt", "https://example.com/get/linux.TORRENT?id=5",
       "linux"},
      {"https://example.com/get?name=linux.torrent", kDirectID, "http", "https://example.com/get?name=linux.torrent",
       ""},
      {"/home/ann/Downloads/x.torrent", kBTID, "bt", "/home/ann/Downloads/x.torrent", "x"},
      {"file:///home/ann/x.torrent", kBTID, "bt", "/home/ann/x.torrent", "x"},
      {"/srv/My Files/a.b.torrent", kBTID, "bt", "/srv/My Files/a.b.torrent", "a.b"},
      {"Downloads/x.torrent", "", "", "", ""},
      {"C:\\Users\\ann\\x.torrent", "", "", "", ""},  // not a path of this machine
  };
  for (const auto& c : cases) {
    // Names the input in every failure of this round, since the checks below are the same for each
    // row.
    SCOPED_TRACE(c.input);
    const auto cands = reg.Candidates(c.input, "");
    if (c.handler.empty()) {
      // The text after << is evaluated only when the check fails, that is when the list has a
      // front element to name.
      EXPECT_TRUE(cands.empty()) << cands.front().ID;
      continue;
    }
    ASSERT_FALSE(cands.empty());
    EXPECT_EQ(cands.front().ID, c.handler);
    // Resolves by the ID that ranked first, so a row fails if ranking and resolving disagree about
    // the input.
    auto got = reg.Resolve(ctx, cands.front().ID, handler::Request{.Input = c.input});
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    const model::Resource& r = got->front();
    EXPECT_EQ(r.Protocol, c.protocol);
    EXPECT_EQ(r.URL, c.url);
    EXPECT_EQ(r.Filename, c.filename);
    // The size stays 0 because resolving reads only the text, and the remaining fields must be
    // left at their defaults.
    EXPECT_EQ(r.Size, 0);
    EXPECT_TRUE(r.Header.empty() && r.Cookies.empty() && r.Engine.empty());
  }
}

TEST_F(BuiltinTest, PrecisionRanksTheSpecificMethodOverTheWebDownloads) {
  // The whole list is compared, so a row also fails when an extra method matches. Stream and
  // torrent links keep the two web downloads behind the specific method, while FTP and magnet
  // links have no second choice.
  struct Case {
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"https://example.com/a.zip", {"builtin/direct", "builtin/advanced"}},
      {"https://example.com/v/index.m3u8", {"builtin/stream", "builtin/direct", "builtin/advanced"}},
      {"https://example.com/a.torrent", {"builtin/bt", "builtin/direct", "builtin/advanced"}},
      {"ftp://example.com/a.iso", {"builtin/ftp"}},
      {"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", {"builtin/bt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(IDs(reg.Candidates(c.input, "")), c.want) << c.input;
}

TEST(BuiltinGroupTest, WithoutTheBitTorrentEngineTorrentsAreNotTaken) {
  handler::Registry reg;
  // No reason is passed for the missing engine, so Methods adds neither BT nor BTOff and four
  // methods remain.
  ASSERT_FALSE(Register(reg, false));
  std::vector<std::string> ids;
  for (const auto& i : reg.Handlers()) ids.push_back(i.Handler.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"builtin/direct", "builtin/advanced", "builtin/stream", "builtin/ftp"}));
  // No other method knows a magnet link, so nothing is offered; the web torrent below is still a
  // web link and goes to the two web downloads.
  EXPECT_TRUE(reg.Candidates("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", "").empty());
  EXPECT_EQ(IDs(reg.Candidates("https://example.com/a.torrent", "")),
            (std::vector<std::string>{"builtin/direct", "builtin/advanced"}));
  // The group registers once: the same IDs again are duplicates.
  EXPECT_TRUE(base::Is(Register(reg, false), handler::ErrDuplicateID));
}

TEST_F(BuiltinTest, DescriptionsAndSwitching) {
  // The rows stand in registration order, since the loop pairs them with the registry's list by
  // index.
  struct Case {
    std::string_view id;
    std::vector<std::string> tags;
    bool required;
  } cases[] = {
      {kDirectID, {"multithread", "resume"}, true},      {kAdvancedID, {"threads", "proxy", "headers"}, true},
      {kStreamID, {"multithread", "merge"}, false},      {kFTPID, {"resume"}, false},
      {kBTID, {"dht", "select_files"}, false},
  };
  const auto infos = reg.Handlers();
  // Must stop the test on a mismatch: the loop indexes cases by the length of infos.
  ASSERT_EQ(infos.size(), std::size(cases));
  for (size_t i = 0; i < infos.size(); ++i) {
    const auto& c = cases[i];
    const auto& info = infos[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(info.Handler.ID, c.id);
    EXPECT_EQ(info.Handler.Tags, c.tags);
    EXPECT_EQ(info.Handler.Badge, "official");
    // Name and options are not part of the static description; front ends take the name from the
    // message catalogs, and the kinds option comes through StaticOptions.
    EXPECT_TRUE(info.Handler.Name.empty() && info.Handler.Provider.empty() && !info.Handler.Choose &&
                info.Handler.Options.empty());
    EXPECT_EQ(info.Owner, "builtin");
    EXPECT_EQ(info.Required, c.required);
    // The web downloads can never be switched off; the other three can.
    EXPECT_EQ(static_cast<bool>(reg.SetEnabled(c.id, false)), c.required);
    // Read after the attempt to switch off: a refused change has to leave the method on, an
    // accepted one has to turn it off.
    EXPECT_EQ(reg.Enabled(c.id), c.required);
  }
}

TEST_F(BuiltinTest, AMethodRefusesWhatItsRecogniserDoesNotTake) {
  // Pairs each method with an input of another one. The methods are called directly, because
  // through Candidates these inputs would never reach them.
  const std::pair<std::shared_ptr<const handler::Handler>, std::string> cases[] = {
      {std::make_shared<Direct>(), "ftp://example.com/a.iso"},
      {std::make_shared<Advanced>(), "magnet:?xt=urn:btih:00"},
      {std::make_shared<Stream>(), "https://example.com/a.zip"},
      {std::make_shared<FTP>(), "https://example.com/a.zip"},
      {std::make_shared<BT>(), "https://example.com/a.zip"},
  };
  for (const auto& [h, input] : cases) {
    auto got = h->Resolve(ctx, handler::Request{.Input = input});
    ASSERT_FALSE(got) << h->Info().ID;
    EXPECT_EQ(CodeOf(got.error()), model::code::kHandlerNone);
    // The error names the method that refused, which tells it apart from a refusal by any other
    // method with the same code.
    EXPECT_EQ(Param(got.error(), "Handler"), h->Info().ID);
    // Match and Resolve have to agree: what one refuses, the other may not take.
    EXPECT_FALSE(h->Match(input).has_value());
  }
}

TEST_F(BuiltinTest, TheKindsOption) {
  const auto opts = reg.StaticOptions(kBTID);
  ASSERT_EQ(opts.size(), 1u);
  const model::Option& o = opts[0];
  EXPECT_EQ(o.Key, "kinds");
  EXPECT_EQ(o.Code, "add.kinds");
  EXPECT_EQ(o.Kind, "multi");
  // An option that hid itself, asked to resolve again or had a default would behave differently in
  // a front end, so these fields are pinned as unset.
  EXPECT_TRUE(o.Label.empty() && o.Default.empty() && o.HideWhen.empty() && !o.Reresolve && o.Pattern.empty());
  std::vector<std::string> values, codes;
  for (const auto& v : o.Values) {
    values.push_back(v.Value);
    codes.push_back(v.Code);
  }
  // The order is that of model::FileKinds() with "torrent" left out, so a new file kind there has
  // to be added here as well.
  EXPECT_EQ(values, (std::vector<std::string>{"app", "video", "audio", "image", "archive", "data", "doc"}));
  EXPECT_EQ(codes.front(), "folder.app");
  EXPECT_EQ(codes.back(), "folder.doc");
  EXPECT_FALSE(model::CheckOptions(opts));

  // The method checks picks itself: "torrent" is a kind although not offered; case matters.
  const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  // The rows with a second value or key show that each pick under "kinds" is checked and that
  // other keys are ignored: "video" does not excuse the "Video" after it, while "other" may hold
  // anything.
  struct Case {
    model::Selection sel;
    bool ok;
  } cases[] = {
      {{{"kinds", {"video", "torrent"}}}, true},
      {{{"kinds", {"video"}}, {"other", {"x"}}}, true},
      {{{"kinds", {"video", "Video"}}}, false},
      {{{"kinds", {"movies"}}}, false},
  };
  for (const auto& c : cases) {
    // The selection is checked on its own and again as part of resolving. The magnet link is valid
    // in each row, so only the selection can make resolving fail.
    base::Error check = reg.Check(kBTID, c.sel);
    auto got = reg.ResolveResult(ctx, kBTID, handler::Request{.Input = magnet, .Options = c.sel});
    if (c.ok) {
      EXPECT_FALSE(check) << check.Text();
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      EXPECT_EQ(CodeOf(check), model::code::kTaskBadOption);
      EXPECT_EQ(Param(check, "Detail"), "kinds");
      // Has to end the test when a result is there, because error() is read on the next line.
      ASSERT_FALSE(got);
      EXPECT_EQ(Param(got.error(), "Detail"), "kinds");
    }
  }
}

// Front ends name the methods and the kinds option by message keys; both catalogs have them.
TEST(BuiltinTextsTest, EveryKeyIsInTheCatalogs) {
  std::vector<std::string> keys;
  for (const auto& m : Methods(true)) {
    std::string id = m->Info().ID;
    // Message keys use dots where IDs use a slash: "builtin/bt" is looked up as
    // "handler.builtin.bt".
    std::replace(id.begin(), id.end(), '/', '.');
    keys.push_back("handler." + id);
  }
  // Declare returns its vector by value, so the loop keeps the options alive although the
  // temporary BT is already gone.
  for (const auto& o : BT().Declare()) {
    keys.push_back(o.Code);
    for (const auto& v : o.Values) keys.push_back(v.Code);
  }
  for (const auto& c : i18n::Builtin().catalogs()) {
    // Only these two languages must be complete; a catalog in another language may lack keys
    // without failing here.
    if (c.lang != "en" && c.lang != "zh-CN") continue;
    for (const auto& k : keys) EXPECT_TRUE(c.messages.contains(k)) << c.lang << " lacks " << k;
  }
  // Pins two English texts word for word, so rewording either in the catalog means changing it
  // here too.
  EXPECT_EQ(i18n::Builtin().Text("en", "handler.builtin.stream", {}), "Streaming download (HLS / DASH)");
  EXPECT_EQ(i18n::Builtin().Text("en", "folder.data", {}), "Datasets");
}

TEST(LocalTorrentTest, OnlyTheUsersOwnFrontEndsAndOnlyRegularFiles) {
  wendloft::testing::TempDir dir;
  // The content plays no part, as CheckLocalTorrent looks at the type of the file and never opens
  // it.
  const std::string file = dir.WriteFile("x.torrent", "d4:infod4:name1:xee").string();
  // Carries the extension of a torrent file, so only the type found on disk can refuse it.
  const std::string folder = dir.Join("folder.torrent").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string missing = dir.Join("missing.torrent").string();
  // Builds the resource by hand instead of resolving it, which allows paths the recogniser would
  // not take, such as "/dev/null".
  auto bt = [](std::string url) { return model::Resource{.URL = std::move(url), .Protocol = "bt"}; };

  // In the NUL row the text before the NUL is an existing file, so a check that stopped there
  // would accept it; the length 9 counts the NUL and the eight characters of ".torrent", which a
  // plain literal would lose. The row with "/etc/passwd" shows that the protocol decides whether a
  // resource is a local torrent, not the look of its URL.
  struct Case {
    std::string what;
    model::Resource r;
    std::string origin;
    std::string code;  // empty: accepted
  } cases[] = {
      {"file from gui", bt(file), "gui", ""},
      {"file from cli", bt(file), "cli", ""},
      {"file:// from gui", bt("file://" + file), "gui", ""},
      {"file from mcp", bt(file), "mcp", std::string(model::code::kHandlerNone)},
      {"file from the browser extension", bt(file), "extension", std::string(model::code::kHandlerNone)},
      {"file with no origin", bt(file), "", std::string(model::code::kHandlerNone)},
      {"folder", bt(folder), "gui", std::string(model::code::kBTBadTorrent)},
      {"missing", bt(missing), "cli", std::string(model::code::kBTBadTorrent)},
      {"NUL inside", bt(file + std::string("\0.torrent", 9)), "gui", std::string(model::code::kBTBadTorrent)},
      {"/dev/null", bt("/dev/null"), "gui", std::string(model::code::kBTBadTorrent)},
      // Not files of this machine: nothing to check.
      {"web torrent from mcp", bt("https://example.com/a.torrent"), "mcp", ""},
      {"magnet from mcp", {.URL = "magnet:?xt=urn:btih:00", .Protocol = "magnet"}, "mcp", ""},
      {"web file from mcp", {.URL = "/etc/passwd", .Protocol = "http"}, "mcp", ""},
  };
  for (const auto& c : cases) {
    // An accepted resource yields no error and so an empty code, which is what those rows hold.
    EXPECT_EQ(CodeOf(CheckLocalTorrent(c.r, c.origin)), c.code) << c.what;
  }
  // The prefix is dropped and the plain path comes back, ready for opening. Below, the scheme in
  // capitals still counts as the web, so no path is given.
  EXPECT_EQ(LocalTorrent(bt("file://" + file)), file);
  EXPECT_EQ(LocalTorrent(bt("HTTP://example.com/a.torrent")), std::nullopt);
}

}  // namespace
}  // namespace wendloft::builtin
