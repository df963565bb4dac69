// A task list long enough that its text is made in batches on several threads: the
// answer is the records' own text in the node's order, whatever the filters keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/test_http.h"
#include "base/json.h"
#include "base/json_codec.h"

namespace wendloft::api {
namespace {

class LongTaskList : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    for (int i = 0; i < kTasks; ++i) {
      model::Task t;
      t.ID = "t" + std::to_string(i);
      t.Status = i % 3 == 0 ? "paused" : "queued";
      t.BatchID = i % 2 == 0 ? "even" : "";
      t.Name = "file \"" + std::to_string(i) + "\".bin";
      t.Size = i;
      t.Segments = {model::Segment{.Start = 0, .End = 10}};
      t.History = {1, 2, 3};
      client.AddTask(t);
    }
  }

  // The text the records give, one after another, less their live detail.
  std::string Want(int limit, std::string_view status, std::string_view batch) {
    std::string want = "[";
    int n = 0;
    for (model::Task t : client.Tasks()) {
      if (n == limit) break;
      if (!status.empty() && t.Status != status) continue;
      if (!batch.empty() && t.BatchID != batch) continue;
      ++n;
      t.Segments.clear();
      t.Pieces = {};
      t.Files.clear();
      t.History.clear();
      if (want.size() > 1) want += ',';
      want += base::DumpJSON(base::EncodeJSON(t));
    }
    return want + "]\n";
  }

  static constexpr int kTasks = 2000;
};

TEST_F(LongTaskList, TheWholeListAndItsFiltersKeepTheNodesOrder) {
  struct Case {
    const char* query;
    int limit;
    const char* status;
    const char* batch;
  } cases[] = {
      {"", -1, "", ""},
      {"?limit=300", 300, "", ""},  // across the first batch's end
      {"?status=paused", -1, "paused", ""},
      {"?batch=even&status=queued&limit=700", 700, "queued", "even"},
      {"?limit=0", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", std::string("/v1/tasks") + c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, Want(c.limit, c.status, c.batch));
  }
}

}  // namespace
}  // namespace wendloft::api
