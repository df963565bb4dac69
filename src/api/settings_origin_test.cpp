// PUT /v1/settings by the clients whose tasks are held within the save folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/test_http.h"
#include "testing/temp_dir.h"

namespace wendloft::api {
namespace {

using Json = nlohmann::ordered_json;

// Each case sends a real PUT through the listener and compares the answer with what the fake node
// then holds. Callers marked browser-ext or mcp, or sending the extension's Origin, may only name
// a folder that resolves inside the current one.
TEST_F(APITest, TheBrowserExtensionAndAIToolsKeepTheSaveFolderWithinItself) {
  wendloft::testing::TempDir dir;
  const std::string downloads = dir.Join("Downloads").string(), outside = dir.Join("outside").string();
  std::filesystem::create_directories(downloads + "/sub");
  std::filesystem::create_directories(outside);
  // The link sits under Downloads but resolves to its sibling, so a check on the path's text alone
  // would let it through.
  std::filesystem::create_directory_symlink(outside, downloads + "/out");
  RecordingDesktop window;
  Restart(&window);

  // In the dotted case "sub/.." is Downloads again and the next ".." its parent, so the path ends
  // in outside although its text begins with the save folder.
  struct {
    std::vector<std::string> headers;
    std::string folder;
    int status;
  } cases[] = {
      {{"X-Wend-Client: browser-ext"}, "/etc", 422},
      {{"X-Wend-Client: browser-ext"}, outside, 422},
      {{"X-Wend-Client: browser-ext"}, downloads + "/out", 422},  // a link inside that leads out
      {{"X-Wend-Client: browser-ext"}, downloads + "/sub/../../outside", 422},
      {{"X-Wend-Client: mcp"}, outside, 422},
      {{"Origin: " + kExtensionOrigin}, outside, 422},  // the extension itself
      {{"X-Wend-Client: browser-ext"}, downloads + "/sub", 200},
      {{"X-Wend-Client: mcp"}, downloads + "/", 200},  // the same folder
      {{"Origin: " + kExtensionOrigin}, downloads + "/sub", 200},
      {{"X-Wend-Client: cli"}, outside, 200},  // the user at the command line moves it anywhere
      {{}, outside, 200},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh record, because an accepted one moves the save folder and the
    // next would be judged against the moved one.
    config::Settings s;
    s.SaveDir = downloads;
    s.MaxActive = 3;
    client.SetSettingsRecord(s);
    Answer a = Call("PUT", "/v1/settings", Json{{"save_dir", c.folder}, {"max_active", 4}}.dump(), c.headers);
    const std::string who = (c.headers.empty() ? "remote" : c.headers[0]) + " to " + c.folder;
    EXPECT_EQ(a.status, c.status) << who << ": " << a.body;
    if (c.status == 422) {
      EXPECT_EQ(a.Code(), "settings.invalid") << who;
      EXPECT_EQ(client.stored().SaveDir, downloads) << who;
      EXPECT_EQ(client.stored().MaxActive, 3) << who << ": nothing of a refused change is kept";
    } else {
      // The folder is stored as it was sent: the case with a trailing slash expects that slash
      // back.
      EXPECT_EQ(client.stored().SaveDir, c.folder) << who;
    }
  }
  // Other settings stay theirs to change.
  config::Settings s;
  s.SaveDir = downloads;
  client.SetSettingsRecord(s);
  EXPECT_EQ(Call("PUT", "/v1/settings", R"({"max_active":7})", {"X-Wend-Client: browser-ext"}).status, 200);
  EXPECT_EQ(client.stored().MaxActive, 7);
}

}  // namespace
}  // namespace wendloft::api
