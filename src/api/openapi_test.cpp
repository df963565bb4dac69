/*
 * Fetches the served OpenAPI document over HTTP and checks it two ways. The first test compares
 * its paths and methods with the server's own route list, then walks the whole tree to see that
 * its schema references resolve. The second hands the same body to an external Python validator,
 * and is skipped where that cannot run.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/test_http.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::api {
namespace {

using Json = nlohmann::ordered_json;

// Every "$ref" of the document names a schema that it holds.
void CheckRefs(const Json& doc, const Json& node, const std::string& where) {
  if (node.is_object()) {
    for (const auto& [k, v] : node.items()) {
      if (k == "$ref") {
        std::string ref = v.get<std::string>();
        const std::string prefix = "#/components/schemas/";
        // ASSERT leaves only this call, so the callers' loops go on; it also keeps substr below
        // from throwing on a ref shorter than the prefix.
        ASSERT_TRUE(ref.starts_with(prefix)) << where << ": " << ref;
        EXPECT_TRUE(doc["components"]["schemas"].contains(ref.substr(prefix.size()))) << where << ": " << ref;
      } else {
        CheckRefs(doc, v, where + "/" + k);
      }
    }
  } else if (node.is_array()) {
    for (const auto& v : node) CheckRefs(doc, v, where);
  }
}

TEST_F(APITest, DocumentDescribesEveryRouteAndNoOther) {
  Answer a = http.Do("GET", URL("/v1/openapi.json"));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "application/json; charset=utf-8");
  Json doc = a.JSON();
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["openapi"], "3.0.3");
  EXPECT_EQ(doc["info"]["title"], "Wendloft node protocol");
  EXPECT_EQ(doc["components"]["securitySchemes"]["token"]["scheme"], "bearer");

  std::set<std::string> routes;
  for (std::string r : server->Routes()) {
    // A route's trailing wildcard is written as a plain parameter in the document: "/x/{rest...}"
    // becomes "/x/{rest}".
    if (auto rest = r.find("...}"); rest != std::string::npos) r.replace(rest, 4, "}");
    routes.insert(r);
  }
  std::set<std::string> documented;
  for (const auto& [path, ops] : doc["paths"].items()) {
    for (const auto& [method, op] : ops.items()) {
      // Each key under a path counts as a method, so "get" on "/x" yields "GET /x", the form
      // Routes() uses.
      std::string m = base::ToUpperASCII(method);
      documented.insert(m + " " + path);
      EXPECT_TRUE(op.contains("summary")) << m << " " << path;
      const bool open = path == "/v1/openapi.json";
      // An empty security list lifts the document-wide requirement in OpenAPI; only the document's
      // own path may have one.
      EXPECT_EQ(op.contains("security") && op["security"].empty(), open) << m << " " << path;
      if (!open) EXPECT_TRUE(op["responses"].contains("default")) << m << " " << path;
    }
  }
  // Equality of the sets catches both an undocumented route and a documented one that is not
  // served.
  EXPECT_EQ(documented, routes);
  CheckRefs(doc, doc, "");
}

TEST_F(APITest, DocumentPassesAnOpenAPIValidator) {
  auto probe = testing::RunProgram({"python3", "-c", "import openapi_spec_validator"});
  if (!probe || probe->exit_code != 0) GTEST_SKIP() << "python3 with openapi-spec-validator is not installed";
  Answer a = http.Do("GET", URL("/v1/openapi.json"));
  ASSERT_EQ(a.status, 200);
  testing::TempDir dir;
  auto path = dir.WriteFile("openapi.json", a.body);
  auto run = testing::RunProgram({"python3", "-m", "openapi_spec_validator", path.string()}, std::chrono::minutes(2));
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
}

}  // namespace
}  // namespace wendloft::api
