// A JSON body over the routes' limit is refused with a detail that names the limit; one
// that fits is read as any other.
#include <gtest/gtest.h>

#include <string>

#include "api/test_http.h"
#include "base/json.h"

namespace wendloft::api {
namespace {

using Json = nlohmann::ordered_json;

// A batch of links padded with spaces to size bytes.
std::string BatchOf(std::size_t size) {
  std::string body = R"({"items":[{"input":"http://127.0.0.1/a.bin"}],"paused":true})";
  body.append(size - body.size(), ' ');
  return body;
}

TEST_F(APITest, ABodyOverTheLimitIsToldTheLimit) {
  const Json refused = Json::parse(
      R"j({"code":"api.bad_request","params":{"Detail":"the request body is larger than the limit of 1 MiB (1048576 bytes)"}})j");
  struct Case {
    const char* path;
    std::size_t size;
  } cases[] = {{"/v1/batches", 2 << 20}, {"/v1/tasks", 2 << 20}, {"/v1/batches", kMaxJSONBody + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.size));
    Answer a = Call("POST", c.path, BatchOf(c.size));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.JSON()["error"], refused) << a.body;
  }
  EXPECT_TRUE(client.Tasks().empty());

  // Exactly at the limit the body is read: the batch is taken.
  Answer fits = Call("POST", "/v1/batches", BatchOf(kMaxJSONBody));
  EXPECT_LT(fits.status, 300) << fits.body;
}

}  // namespace
}  // namespace wendloft::api
