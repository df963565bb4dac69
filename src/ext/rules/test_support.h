// Test support for rules runs: a manifest, rules written by the test, a loopback server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "ext/manifest/manifest.h"
#include "ext/rules/rules.h"
#include "model/error.h"
#include "testing/body.h"
#include "testing/deadline.h"
#include "testing/http_server.h"

namespace wendloft::rules::test {

using namespace std::chrono_literals;

// Settings n, f and b carry the defaults 3, 2.5 and true, while s has none, so tests can cover
// both cases. The handler list names the same id that Load writes into its YAML.
inline std::shared_ptr<const manifest::Manifest> Manifest(bool browser = false, const std::string& id = "h") {
  auto m = std::make_shared<manifest::Manifest>();
  m->ID = "acme.site";
  m->Kind = "rules";
  m->Rules = "rules.yaml";
  m->Permissions.Browser = browser;
  m->Permissions.Network = {"127.0.0.1"};
  m->Handlers = {manifest::Handler{.ID = id, .Choose = true}};
  // Parsing the text as JSON keeps the type: "3" becomes a number and "true" a bool, not strings.
  auto num = [](const char* json) { return std::make_shared<const base::Json>(base::Json::parse(json)); };
  m->Settings = {manifest::Setting{.Key = "n", .Type = "number", .Default = num("3")},
                 manifest::Setting{.Key = "f", .Type = "number", .Default = num("2.5")},
                 manifest::Setting{.Key = "b", .Type = "bool", .Default = num("true")},
                 manifest::Setting{.Key = "s", .Type = "text"}};
  return m;
}

// The handler (h unless named) of rules written in YAML; the test fails when they do not load.
inline Rules Load(const std::string& handler, bool browser = false, const std::string& id = "h") {
  // The id becomes a YAML key indented by two spaces, so the handler's text has to be indented
  // deeper than that.
  auto r = Parse("handlers:\n  " + id + ":\n" + handler, false, Manifest(browser, id));
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
  // EXPECT_TRUE records the failure without leaving the function, so a minimal valid rule is
  // returned for the test to go on with.
  if (!r) return Parse("handlers: {h: {steps: [{fetch: x}], output: {url: x}}}", false, Manifest()).value();
  return std::move(*r);
}

inline std::string Code(const base::Error& err) { return model::CodeOf(err); }

// Empty both when err holds no model error and when the parameter is missing.
inline std::string Param(const base::Error& err, const std::string& name) {
  auto e = model::ErrorOf(err);
  if (!e) return "";
  auto it = e->Params.find(name);
  return it == e->Params.end() ? "" : it->second.String();
}

inline void ServePage(testing::HttpServer& srv, const std::string& path, std::string body,
                      std::string type = "text/html; charset=utf-8") {
  srv.Serve(path, testing::Resource{.body = testing::Body::Fixed(std::move(body)), .content_type = std::move(type)});
}

inline std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

class RunTest : public ::testing::Test {
 protected:
  // Start returns an error, so false means that the server is up.
  void SetUp() override { ASSERT_FALSE(srv_.Start()); }

  // The URL in the input is overwritten from path, and the handler run is h, whatever id Load was
  // given.
  base::Result<resource::Result> Run(const Rules& r, const std::string& path, Env env = {}, Input in = {}) {
    in.URL = srv_.URL(path);
    return r.ResolveResult(base::Background(), "h", in, PlainClient(), env);
  }
  // The URLs of the items.
  std::vector<std::string> URLs(const base::Result<resource::Result>& res) {
    std::vector<std::string> out;
    // A failed run becomes a single entry, so comparing it with the expected URLs prints the
    // cause.
    if (!res) return {"error: " + res.error().Text() + " " + Param(res.error(), "Detail")};
    for (const auto& it : res->Items) out.push_back(it.Resource.URL);
    return out;
  }

  testing::Deadline deadline_{300s};  // first: destroyed last
  testing::HttpServer srv_;
};

}  // namespace wendloft::rules::test
