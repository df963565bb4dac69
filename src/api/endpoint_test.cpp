/*
 * Exercises the endpoint file on a real file system, each test in temporary folders of its own.
 * The first tests cover writing: exact bytes, file mode, a leftover temporary file and a failed
 * write. The later ones cover reading, removal and the liveness check, which needs a real listener
 * in this process. An Error is true when something failed, so ASSERT_FALSE around WriteEndpoint
 * means that the write succeeded.
 */
#include "api/endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "api/http.h"
#include "base/file.h"
#include "testing/temp_dir.h"

namespace wendloft::api {
namespace {

// Keeps only the permission bits, dropping the file type. A failed stat gives 0, which can't equal
// the expected 0600, so a missing file fails the comparison too.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(EndpointTest, WrittenOwnerOnlyWithKeysInOrder) {
  testing::TempDir dir;
  const std::string d = dir.Path().string();
  ASSERT_FALSE(WriteEndpoint(d, "http://127.0.0.1:51770", "tok", 4242, "1.2.3", "", ""));
  auto bytes = testing::ReadFile(dir.Join("api.json"));
  ASSERT_TRUE(bytes);
  // Compares the whole text, so it pins the key order, the two-space indent, the missing final
  // newline and the absence of both MCP keys.
  EXPECT_EQ(*bytes,
            "{\n  \"url\": \"http://127.0.0.1:51770\",\n  \"token\": \"tok\",\n  \"pid\": 4242,\n"
            "  \"version\": \"1.2.3\"\n}");
  EXPECT_EQ(ModeOf(dir.Join("api.json")), 0600);
  EXPECT_FALSE(std::filesystem::exists(dir.Join("api.json.tmp")));

  // With MCP on, its keys follow; a token reset is seen by the next reader.
  ASSERT_FALSE(WriteEndpoint(d, "http://127.0.0.1:51771", "tok2", 4242, "1.2.3", "http://127.0.0.1:51771/mcp", "m"));
  bytes = testing::ReadFile(dir.Join("api.json"));
  // The pattern runs up to the closing brace, which proves that the MCP keys come last.
  EXPECT_NE(bytes->find("\"version\": \"1.2.3\",\n  \"mcp_url\": \"http://127.0.0.1:51771/mcp\",\n  \"mcp_token\": \"m\"\n}"),
            std::string::npos)
      << *bytes;
  auto ep = ReadEndpoint(d);
  ASSERT_TRUE(ep) << ep.error().Text();
  EXPECT_EQ(ep->URL, "http://127.0.0.1:51771");
  EXPECT_EQ(ep->Token, "tok2");
  EXPECT_EQ(ep->PID, 4242);
  EXPECT_EQ(ep->MCPToken, "m");
}

TEST(EndpointTest, ALeftoverTemporaryFileIsReplacedOwnerOnly) {
  testing::TempDir dir;
  dir.WriteFile("api.json.tmp", "half a file");
  // Sets 0644 explicitly, so the starting mode doesn't depend on the umask. Writing over this file
  // without removing it first would carry 0644 into api.json.
  ASSERT_EQ(::chmod(dir.Join("api.json.tmp").c_str(), 0644), 0);
  ASSERT_FALSE(WriteEndpoint(dir.Path().string(), "http://127.0.0.1:1", "t", 1, "v", "", ""));
  EXPECT_EQ(ModeOf(dir.Join("api.json")), 0600);
  EXPECT_FALSE(std::filesystem::exists(dir.Join("api.json.tmp")));
  EXPECT_TRUE(ReadEndpoint(dir.Path().string()));
}

TEST(EndpointTest, AFailedWriteKeepsTheOldFile) {
  testing::TempDir dir;
  const std::string d = dir.Path().string();
  ASSERT_FALSE(WriteEndpoint(d, "http://127.0.0.1:1", "old", 1, "v", "", ""));
  std::filesystem::create_directory(dir.Join("api.json.tmp"));
  // A directory with something in it can be neither removed by a plain delete nor opened for
  // writing, so the next write fails before its rename.
  std::filesystem::create_directory(dir.Join("api.json.tmp/blocker"));
  EXPECT_TRUE(WriteEndpoint(d, "http://127.0.0.1:2", "new", 1, "v", "", ""));
  auto ep = ReadEndpoint(d);
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->Token, "old");
}

TEST(EndpointTest, ReaderErrors) {
  struct Case {
    const char* what;
    const char* bytes;
    // A text ending in ": " is only the fixed prefix; the decoder's own message follows it and
    // isn't pinned here.
    std::string text;  // the error's text; empty: read as it is
  } cases[] = {
      {"empty token", R"({"url":"http://127.0.0.1:1","token":""})", "api: an endpoint without a URL or a token"},
      {"no url", R"({"token":"t"})", "api: an endpoint without a URL or a token"},
      {"not JSON", "not json", "api: api.json: "},
      {"wrong type", R"({"url":"http://127.0.0.1:1","token":"t","pid":"x"})", "api: api.json: "},
      {"unknown keys", R"({"url":"http://127.0.0.1:1","token":"t","extra":[1]})", ""},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.WriteFile("api.json", c.bytes);
    auto ep = ReadEndpoint(dir.Path().string());
    if (c.text.empty()) {
      EXPECT_TRUE(ep) << c.what;
      continue;
    }
    ASSERT_FALSE(ep) << c.what;
    EXPECT_TRUE(ep.error().Text().starts_with(c.text)) << c.what << ": " << ep.error().Text();
    // Checks that the cause stays reachable through the added prefix.
    if (c.text.ends_with(": ")) EXPECT_TRUE(ep.error().Unwrap()) << c.what << ": the decode error is wrapped";
  }
  testing::TempDir none;
  auto missing = ReadEndpoint(none.Path().string());
  ASSERT_FALSE(missing);
  // The file system's error must come through recognisable, so that callers can tell a missing
  // file from a broken one.
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
}

TEST(EndpointTest, RemovingIsQuiet) {
  testing::TempDir dir;
  ASSERT_FALSE(WriteEndpoint(dir.Path().string(), "http://127.0.0.1:1", "t", 1, "v", "", ""));
  RemoveEndpoint(dir.Path().string());
  EXPECT_FALSE(std::filesystem::exists(dir.Join("api.json")));
  // Nothing is left to delete this time; the call must simply return.
  RemoveEndpoint(dir.Path().string());
}

TEST(EndpointTest, OnlyTheWriterThatStillListensIsFound) {
  testing::TempDir dir;
  const std::string d = dir.Path().string();
  auto l = Listener::Listen([](const Request&) { return Response{}; });
  ASSERT_TRUE(l) << l.error().Text();
  // Uses the port the listener reports, so the first case matches a socket this process really
  // holds.
  const std::string url = "http://127.0.0.1:" + std::to_string((*l)->Port());
  // Each failing case changes one thing from the first: the pid becomes 1 or 0, or the URL loses
  // its port, which is then reported as 0.
  struct {
    const char* what;
    std::string url;
    std::int64_t pid;
    std::string err;  // empty: found
  } cases[] = {
      {"this process, listening there", url, ::getpid(), ""},
      {"another process", url, 1, "api: the program that wrote api.json (pid 1) does not listen on port " +
                                       std::to_string((*l)->Port())},
      {"no pid", url, 0, "api: the program that wrote api.json (pid 0) does not listen on port " +
                             std::to_string((*l)->Port())},
      {"no port", "http://127.0.0.1", ::getpid(), "api: the program that wrote api.json (pid " +
                                                      std::to_string(::getpid()) + ") does not listen on port 0"},
  };
  for (const auto& c : cases) {
    // Every round replaces the previous round's api.json in the same folder.
    ASSERT_FALSE(WriteEndpoint(d, c.url, "tok", c.pid, "v", "", ""));
    auto ep = ReadLiveEndpoint(d);
    if (c.err.empty()) {
      ASSERT_TRUE(ep) << c.what << ": " << ep.error().Text();
      EXPECT_EQ(ep->Token, "tok");
    } else {
      ASSERT_FALSE(ep) << c.what;
      EXPECT_EQ(ep.error().Text(), c.err) << c.what;
    }
  }
  // Once the listener is gone, the file names nobody.
  ASSERT_FALSE(WriteEndpoint(d, url, "tok", ::getpid(), "v", "", ""));
  (*l)->Close();
  // The file still names a running process and a well-formed URL; only the closed socket makes
  // this fail.
  EXPECT_FALSE(ReadLiveEndpoint(d));
  RemoveEndpoint(d);
  // Now the failure comes earlier, from reading a file that no longer exists.
  EXPECT_FALSE(ReadLiveEndpoint(d));
}

}  // namespace
}  // namespace wendloft::api
