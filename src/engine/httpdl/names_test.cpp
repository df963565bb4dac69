// The names servers give to files, as the engine saves them.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/httpdl/http_engine.h"
#include "engine/httpdl/parse.h"
#include "engine/httpdl/test_support.h"

namespace wendloft::httpdl {
namespace {

// Each case serves the same body under its own Content-Disposition and runs a whole download, so
// the name passes through the probe, the shortening and the reservation before it is compared.
TEST_F(TransferTest, ServerNamesAreSavedAsTheyShowAndWithinTheNameLimit) {
  const Body body = Body::Generated(3, 2048);
  const std::string a300(300, 'a');
  struct Case {
    std::string disposition;
    // The invisible U+FEFF and U+200B must be gone from the first two names. The long one loses
    // letters from its stem and keeps its extension: with room for 200 bytes, 196 letters and
    // ".pdf" remain.
    std::string want;  // the final file's name
  } cases[] = {
      {"attachment; filename*=UTF-8''%EF%BB%BFbom.txt", "bom.txt"},
      {"attachment; filename*=UTF-8''in%E2%80%8Bvoice.pdf", "invoice.pdf"},
      {"attachment; filename=\"" + a300 + ".pdf\"", std::string(nameRoom(In("out")) - 4, 'a') + ".pdf"},
  };
  Engine eng(NewClient());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition.substr(0, 60));
    const std::string path = "/n" + std::to_string(n++);
    srv_.Serve(path, {.body = body, .content_disposition = c.disposition});
    engine::Job job{.Dir = In("out"), .Connections = 1};
    // The job's Name stays empty, which makes Start take the file name from the probe.
    job.Resource.URL = srv_.URL(path);
    auto t = eng.Start(base::Background(), job);
    ASSERT_TRUE(t) << t.error().Text();
    ASSERT_TRUE((*t)->Done().WaitFor(30s));
    ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
    const std::string got = (*t)->Progress().Path;
    EXPECT_EQ(std::filesystem::path(got).filename().string(), c.want);
    EXPECT_EQ(Sha(got), body.Sha256());
  }
  // A second file of the long name takes a number and still fits.
  srv_.Serve("/again", {.body = body, .content_disposition = cases[2].disposition});
  engine::Job job{.Dir = In("out"), .Connections = 1};
  job.Resource.URL = srv_.URL("/again");
  auto t = eng.Start(base::Background(), job);
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE((*t)->Done().WaitFor(30s));
  ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
  // The third case's file still holds the shortened name in "out", so this one needs a number,
  // placed before the extension.
  EXPECT_TRUE((*t)->Progress().Path.ends_with(" (1).pdf")) << (*t)->Progress().Path;
}

}  // namespace
}  // namespace wendloft::httpdl
