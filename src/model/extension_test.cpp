/*
 * Checks the helpers of the extension records and pins down the JSON text of many of them. Records
 * built almost from defaults show which empty fields are left out and which are still written.
 * Fuller texts are then decoded and dumped again, and must come back byte for byte, so key names,
 * key order and omission rules are all part of what is compared.
 */
#include "model/extension.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"

namespace wendloft::model {
namespace {

TEST(Extension, Helpers) {
  EXPECT_TRUE(ExtensionPermissions{}.Empty());
  // One permission is enough to make the set non-empty, and setting keys in NetworkFrom count just
  // as hosts do.
  EXPECT_FALSE(ExtensionPermissions{.Browser = true}.Empty());
  EXPECT_FALSE(ExtensionPermissions{.NetworkFrom = {"server"}}.Empty());
  EXPECT_EQ(Catalog{}.Updates(), 0);
  // Only "b" has Update set, so three entries give a count of 1.
  Catalog c{.Entries = std::vector<CatalogEntry>{{.ID = "a"}, {.ID = "b", .Update = true}, {.ID = "c"}}};
  EXPECT_EQ(c.Updates(), 1);
}

TEST(Extension, JSONForms) {
  // The false enabled flag is written while the equally false bundled flag is left out: omission
  // is decided field by field, not by type.
  EXPECT_EQ(base::DumpJSON(ToJSON(Extension{.ID = "dev.x", .Dev = true})),
            R"({"id":"dev.x","name":"","version":"","kind":"","source":"","badge":"","enabled":false,"status":"",)"
            R"("declared":{},"granted":{},"installed_at":"0001-01-01T00:00:00Z","dev":true})");
  EXPECT_EQ(base::DumpJSON(ToJSON(ExtensionPreview{})),
            R"({"id":"","name":"","version":"","kind":"","source":"","badge":"","declared":{},"ask":{}})");
  // Absent entries become null, and a zero time is written as the first day of year 1.
  EXPECT_EQ(base::DumpJSON(ToJSON(Catalog{})), R"({"entries":null,"checked_at":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(base::DumpJSON(ToJSON(ExtensionSource{.URL = "https://x/p.wendext"})), R"({"url":"https://x/p.wendext"})");
  // Millis appears as "ms" even at 0, whereas a zero status is left out.
  EXPECT_EQ(base::DumpJSON(ToJSON(ExtensionRequest{.Method = "GET"})),
            R"({"at":"0001-01-01T00:00:00Z","method":"GET","url":"","ms":0})");

  const std::string ext =
      R"({"id":"official.video","name":"Video","description":"D","version":"1.2.0","icon":"<svg/>",)"
      R"("previous_version":"1.1.0","kind":"script","source":"official","badge":"official","author":"A",)"
      R"("update_available":"1.3.0","bundled":true,"fingerprint":"ab:cd","enabled":true,"status":"failed",)"
      R"("error":{"code":"tool.unavailable","params":{"Tool":"ffmpeg"}},"prepare":{"program":"ffmpeg","done":0},)"
      R"("handlers":[{"id":"official.video/dl","name":"Video","tags":["video"],"enabled":true}],)"
      R"("declared":{"network":["*.example.com"],"cookies":["example.com"],"browser":true,"exec":["yt-dlp"],)"
      R"("network_from":["server"]},"granted":{"network":["*.example.com"]},"revoked_cookies":["example.com"],)"
      R"("programs":[{"name":"yt-dlp","source":"github.com","sha256":"00","version":"1","ready":true,"follows":true,)"
      R"("optional":true,"preparing":true,"failed":true}],"settings":[{"key":"server","type":"select","label":"S",)"
      R"("description":"d","required":true,"default":"a","options":[{"value":"a","label":"A"}],"value":"********",)"
      R"("network":true,"reach":"10.0.0.1:80"}],"installed_at":"2024-01-01T00:00:00Z","dev":true,"dev_dir":"/p"})";
  Extension e;
  // The decoder returns an error that tests true on failure, hence ASSERT_FALSE for success.
  ASSERT_FALSE(base::DecodeJSONText(ext, e));
  EXPECT_EQ(base::DumpJSON(ToJSON(e)), ext);

  const std::string trace =
      R"({"at":"2024-01-01T00:00:00.25Z","handler":"p/m","input":"https://x","ms":12,"error":{"code":"ext.failed"},)"
      R"("items":0,"logs":[{"at":"2024-01-01T00:00:00Z","level":"info","message":"m"}],)"
      R"("requests":[{"at":"2024-01-01T00:00:00Z","method":"GET","url":"https://x/","status":200,"ms":3}],"dropped":2})";
  ExtensionTrace t;
  ASSERT_FALSE(base::DecodeJSONText(trace, t));
  // The JSON key "requests" fills the member named Fetched.
  EXPECT_EQ(t.Fetched.size(), 1u);
  EXPECT_EQ(base::DumpJSON(ToJSON(t)), trace);

  // This entry has no icon, author or description, so the round trip also shows that missing keys
  // stay missing.
  const std::string cat =
      R"({"entries":[{"id":"a","name":"A","version":"2","kind":"rules","min_app_version":"0.2","size":10,)"
      R"("handlers":["m"],"declared":{},"category":"video","installed":true,"installed_version":"1","update":true,)"
      R"("incompatible":true}],"checked_at":"2024-01-01T00:00:00Z","error":{"code":"ext.catalog_unavailable"}})";
  Catalog c;
  ASSERT_FALSE(base::DecodeJSONText(cat, c));
  EXPECT_EQ(base::DumpJSON(ToJSON(c)), cat);
  EXPECT_EQ(base::DumpJSON(ToJSON(DevRequest{.Dir = "/d", .AllowExec = true})), R"({"dir":"/d","allow_exec":true})");
}

}  // namespace
}  // namespace wendloft::model
