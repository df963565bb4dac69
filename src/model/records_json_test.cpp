/*
 * Fixes the JSON text of tasks, batches, resources and submissions byte by byte. Dump writes a
 * record through the JSON tree, and RoundTrip decodes a text first, so comparing the result with
 * the input catches a lost field, a changed order or a changed number format. Other tests cover
 * the keys written even when empty, the difference between null and an empty list, and the direct
 * text writer, which has to agree with the tree.
 */
#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "base/json_text.h"
#include "model/json_text.h"
#include "model/batch.h"
#include "model/submission.h"
#include "model/task.h"

namespace wendloft::model {
namespace {

template <class T>
std::string Dump(const T& v) {
  return base::DumpJSON(base::EncodeJSON(v));
}

// Decodes text into a fresh record and writes it back.
template <class T>
std::string RoundTrip(std::string_view text) {
  T v;
  base::Error e = base::DecodeJSONText(text, v);
  // EXPECT is used because gtest's ASSERT macros work only in functions returning void; after a
  // failed decode the record is still dumped.
  EXPECT_FALSE(e) << e.Text();
  return Dump(v);
}

TEST(TaskJSON, ZeroTaskWritesAlwaysKeysAndZeroTimes) {
  Task t;
  // Header and Proxy can hold credentials. Both are filled in here so that the expected text
  // proves they stay out of the JSON.
  t.Header = {{"Cookie", "secret"}};
  t.Proxy = Proxy{.Mode = "custom", .URL = "http://u:p@proxy:1"};
  EXPECT_EQ(Dump(t),
            R"({"id":"","name":"","kind":"","source":"","handler":"","origin":"","status":"","size":0,)"
            R"("downloaded":0,"save_dir":"","created_at":"0001-01-01T00:00:00Z","sampled_at":"0001-01-01T00:00:00Z"})");

  // "header" and "proxy" are neither written nor read.
  Task back;
  // The two keys are passed over without an error, and the rest of the record is still read.
  ASSERT_FALSE(base::DecodeJSONText(R"({"id":"x","header":{"A":"1"},"proxy":{"mode":"none"}})", back));
  EXPECT_TRUE(back.Header.empty());
  EXPECT_FALSE(back.Proxy);
}

TEST(TaskJSON, FullRoundTrip) {
  // The keys stand in the order the writer uses, since the comparison is on bytes. The unknown
  // status "someday" has to survive unchanged, as do the empty "subtitles" list and the fractions
  // of a second, from one digit (.5) to nine.
  const std::string text =
      R"({"id":"t1","input":"https://x/a.zip","name":"a.zip","kind":"archive","source":"x","handler":"builtin/direct",)"
      R"("handler_name":"Direct","origin":"browser-ext","status":"someday","size":100,"downloaded":50,"speed":7,)"
      R"("connections":4,"trusted":true,"save_dir":"/d","path":"/d/a.zip","engine":"ext:p/e","route":"r1",)"
      R"("remote":"there","created_at":"2024-05-01T10:00:00.5Z","finished_at":"2024-05-01T11:00:00Z",)"
      R"("error":{"code":"http.status","params":{"Status":503}},"retry_at":"2024-05-01T10:01:00.123456789Z",)"
      R"("batch_id":"b1","options":{"quality":["1080"],"subtitles":[]},"choice":{"quality":720,"kinds":["video"]},)"
      R"("limit":1024,"start_at":"2024-05-02T00:00:00Z","signature":{"status":"valid","signer":"S","notarized":true},)"
      R"("post":{"step":"extract","phase":"password","name":"a.zip","done":1,"total":2,"wrong_password":true},)"
      R"("extracted":["/d/a"],"unresolved":true,"url":"https://x/a.zip","sampled_at":"2024-05-01T10:00:01Z",)"
      R"("threads":8,"segments":[{"start":0,"end":10,"done":5,"prev":4,"speed":1,"thread":1}],"pieces":"0120",)"
      R"("pieces_have":1,"pieces_total":4,"files":[{"path":"a","size":1,"done":0,"selected":false}],)"
      R"("swarm":{"dht_nodes":1,"known":2,"trackers":3,"dht":4,"pex":5,"connected":6,"seeders":7,"fake_ip":true,"port":51735},)"
      R"("history":[1,2,3]})";
  EXPECT_EQ(RoundTrip<Task>(text), text);
}

// The list answer writes tasks as text without a tree: the same bytes as the tree.
TEST(TaskJSON, AppendedTextIsTheDumpedTree) {
  // The name holds a quote, a backslash, a newline, a control character and DEL, because escaping
  // is where two writers are most likely to differ. The path outside ASCII, the negative size and
  // the fractional parameter serve the same purpose.
  Task full;
  ASSERT_FALSE(base::DecodeJSONText(
      R"({"id":"t1","input":"https://x/a.zip","name":"a \"b\" \\ c\n\u0001\u007f","kind":"archive","source":"x",)"
      R"("handler":"builtin/direct","status":"paused","size":-1,"downloaded":50,"speed":7,"trusted":true,)"
      R"("save_dir":"/d/\u4e0b\u8f7d","created_at":"2024-05-01T10:00:00.5Z","finished_at":"2024-05-01T11:00:00Z",)"
      R"("error":{"code":"http.status","params":{"Status":503.5,"Text":"x"}},"batch_id":"b1",)"
      R"("options":{"quality":["1080"],"subtitles":[]},"choice":{"quality":720,"kinds":["video"]},)"
      R"("signature":{"status":"valid","signer":"S","notarized":true},"post":{"step":"extract","phase":"password"},)"
      R"("extracted":["/d/a"],"segments":[{"start":0,"end":10,"done":5,"prev":4,"speed":1,"thread":1}],)"
      R"("pieces":"0120","files":[{"path":"a","size":1,"done":0,"selected":false}],)"
      R"("swarm":{"dht_nodes":1,"known":2,"port":51735},"history":[1,2,3]})",
      full));
  Task invalid = full;
  // Holds two bytes that cannot occur in UTF-8 and then a sequence cut short after two of its
  // three bytes. The bytes are set directly on the record, and both writers must treat them alike.
  invalid.Name = std::string("bad \xff\xfe utf-8 \xe4\xb8");
  // The tree leaves the header out, so a text writer that included it would fail the comparison.
  invalid.Header = {{"Cookie", "secret"}};
  const Task tasks[] = {Task{}, full, invalid};
  for (const Task& t : tasks) {
    std::string text;
    // AppendJSON adds to the end of its target, so the text starts out empty for each task.
    base::AppendJSON(text, t);
    EXPECT_EQ(text, Dump(t));
  }
  // Repeats the comparison with the tasks nested in an answer. Failed is present but empty, which
  // writes [] and not null.
  BatchResult answer{.Batch = Batch{.ID = "b1"}, .Tasks = std::vector<Task>(std::begin(tasks), std::end(tasks)),
                     .Failed = std::vector<Failure>{}};
  std::string text;
  base::AppendJSON(text, answer);
  EXPECT_EQ(text, Dump(answer));
}

TEST(TaskJSON, Pieces) {
  // The map is a string with one digit per piece. The rows show 0 to 2 accepted and 3 refused,
  // with the error naming the bad character. A JSON value of another type is refused by its type,
  // or by the number itself.
  struct {
    const char* json;
    const char* want;  // the task's JSON, or the error text
    bool ok;
  } cases[] = {
      {R"("0120")", R"("0120")", true},
      {R"("")", "", true},  // empty: omitted from the task
      {R"("013")", "model: piece '3'", false},
      {"12", "model: pieces 12", false},
      {R"(["0"])", "model: pieces array", false},
      {R"([[[["0"]]]])", "model: pieces array", false},
      {R"({"a":["0"]})", "model: pieces object", false},
      {R"("0 1")", "model: piece ' '", false},
  };
  for (const auto& c : cases) {
    Task t;
    // The target starts with known cells, so that a failed decode can be shown to leave them
    // untouched.
    t.Pieces.cells = {2, 2};
    base::Error e = base::DecodeJSONText(std::string(R"({"id":"p","pieces":)") + c.json + "}", t);
    if (!c.ok) {
      EXPECT_EQ(e.Text(), c.want) << c.json;
      EXPECT_EQ(t.Pieces.cells, (std::vector<Piece>{2, 2})) << "unchanged after a failure";
      continue;
    }
    ASSERT_FALSE(e) << c.json;
    auto j = base::EncodeJSON(t);
    // An empty map is omitted from the task, so a missing key is compared as an empty string.
    EXPECT_EQ(j.contains("pieces") ? base::DumpJSON(j["pieces"]) : "", c.want) << c.json;
  }
  // A null reads as no map (in a record, like a missing key, it keeps what the target held).
  Task fresh;
  // The task is a fresh one because null would leave older cells in place.
  ASSERT_FALSE(base::DecodeJSONText(R"({"pieces":null})", fresh));
  EXPECT_TRUE(fresh.Pieces.empty());
  // Read on its own, null gives an absent map and an empty map writes as an empty string.
  Pieces p{{1}};
  ASSERT_FALSE(FromJSON(base::Json(nullptr), p));
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(base::DumpJSON(ToJSON(p)), R"("")");
}

TEST(RecordJSON, NullVersusEmptyLists) {
  BatchResult r;
  // Both lists are absent and write null. The progress is a floating-point number, so its zero is
  // written as 0.0.
  EXPECT_EQ(Dump(r),
            R"({"batch":{"id":"","origin":"","created_at":"0001-01-01T00:00:00Z","save_dir":"","total":0,)"
            R"("completed":0,"failed":0,"running":0,"paused":0,"pending":0,"size":0,"downloaded":0,"speed":0,)"
            R"("progress":0.0},"tasks":null,"failed":null})");
  // Makes the list present but empty, which changes its text from null to [].
  r.Tasks.emplace();
  // The first failure has no error and writes "error":null; the key is not dropped.
  r.Failed = std::vector<Failure>{{.Input = "bad"}, {.Input = "dup", .Error = Error{.Code = "input.duplicate"}}};
  auto j = base::EncodeJSON(r);
  EXPECT_EQ(base::DumpJSON(j["tasks"]), "[]");
  EXPECT_EQ(base::DumpJSON(j["failed"]), R"([{"input":"bad","error":null},{"input":"dup","error":{"code":"input.duplicate"}}])");

  BatchResult back;
  ASSERT_FALSE(base::DecodeJSON(j, back));
  // Has to be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(back.Tasks);
  EXPECT_TRUE(back.Tasks->empty());
  ASSERT_EQ(back.Failed->size(), 2u);
  EXPECT_FALSE((*back.Failed)[0].Error);
  EXPECT_EQ((*back.Failed)[1].Error->Code, "input.duplicate");

  EXPECT_EQ(Dump(BatchSubmission{}), R"({"items":null})");
  // An empty list of items must not turn into null, nor a null into an empty list.
  EXPECT_EQ(RoundTrip<BatchSubmission>(R"({"items":[]})"), R"({"items":[]})");
  EXPECT_EQ(RoundTrip<BatchSubmission>(R"({"items":null,"paused":true})"), R"({"items":null,"paused":true})");
}

TEST(RecordJSON, ResourceAndSubmission) {
  // The URL and the protocol are written even when empty, whereas an empty submission writes no
  // keys.
  EXPECT_EQ(Dump(Resource{}), R"({"url":"","protocol":""})");
  EXPECT_EQ(Dump(Submission{}), "{}");
  const std::string res =
      R"({"url":"https://h/v.m3u8","protocol":"hls","filename":"v.mp4","size":5,"header":{"Referer":"r"},)"
      R"("checksum":{"algo":"sha256","value":"ab"},"select":[0,2],"quality":1080,"subtitles":["en"],)"
      R"("audio_only":true,"audio_format":"mp3","media":{"title":"T","duration":12.5,"uploader":"U",)"
      R"("qualities":[1080,720],"subtitles":["zh"]},"playlist":true,"cookies":[{"name":"a","value":"b","domain":"h"}],)"
      R"("connections":4,"proxy":{"mode":"custom","url":"socks5://p:1"},"meta":{"k":"v"},"engine":"ext:p/e",)"
      R"("route":"r","remote":"x"})";
  EXPECT_EQ(RoundTrip<Resource>(res), res);
  // A torrent's choice of no file is kept apart from every file (no "select").
  const std::string none = R"({"url":"magnet:?x","protocol":"magnet","select":[]})";
  EXPECT_EQ(RoundTrip<Resource>(none), none);
  Resource back;
  ASSERT_FALSE(base::DecodeJSONText(none, back));
  // An empty selection has to come back as present; were it read as absent, choosing no file would
  // turn into choosing every file.
  ASSERT_TRUE(back.Select.has_value());
  EXPECT_TRUE(back.Select->empty());
  Resource all;
  ASSERT_FALSE(base::DecodeJSONText(R"({"url":"magnet:?x","protocol":"magnet"})", all));
  EXPECT_FALSE(all.Select.has_value());
  // Embeds the full resource from above, so the nested record has to keep its bytes too.
  const std::string sub =
      R"({"input":"https://h/f","resource":)" + res +
      R"(,"handler":"builtin/direct","name":"n","options":{"a":["1"]},"choice":{"audio_only":true},)"
      R"("header":{"A":"1"},"cookies":[{"name":"c","value":"d","domain":"h","path":"/"}],"connections":2,)"
      R"("proxy":{"mode":"none"},"save_dir":"/s","origin":"cli","start_at":"2024-01-01T00:00:00Z","engine":"ext:p/e"})";
  EXPECT_EQ(RoundTrip<Submission>(sub), sub);

  Submission s;
  // The message names the record and the field that failed, and the path stops at "options"
  // without naming the key "a" inside it.
  EXPECT_EQ(base::DecodeJSONText(R"({"options":{"a":"1"}})", s).Text(),
            "json: cannot unmarshal string into field Submission.options of type array");
}

TEST(RecordJSON, SmallRecords) {
  EXPECT_EQ(Dump(Signature{.Status = "unsigned"}), R"({"status":"unsigned"})");
  EXPECT_EQ(Dump(PostState{.Step = "verify", .Phase = "running"}), R"({"step":"verify","phase":"running"})");
  // TaskFile and Segment write their zeros and false values, while Signature, PostState, Proxy and
  // Choice drop what is empty.
  EXPECT_EQ(Dump(TaskFile{}), R"({"path":"","size":0,"done":0,"selected":false})");
  EXPECT_EQ(Dump(Segment{}), R"({"start":0,"end":0,"done":0,"prev":0,"speed":0,"thread":0})");
  EXPECT_EQ(Dump(Proxy{.Mode = "system"}), R"({"mode":"system"})");
  EXPECT_EQ(Dump(Choice{}), "{}");
}

}  // namespace
}  // namespace wendloft::model
