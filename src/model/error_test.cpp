/*
 * Checks coded errors from creation to display: their text, their JSON form, the search for a code
 * through wrapped and joined failures, and the message shown to users. Most tests build a failure
 * with Errorf, read it back with ErrorOf or CodeOf, and compare the record or its dumped JSON. The
 * message test swaps the process-wide text function and has to put the catalogs back before it
 * ends. The last test checks the code table itself for form, duplicates and size.
 */
#include "model/error.h"

#include <gtest/gtest.h>

#include <set>

#include "base/format.h"
#include "base/json_codec.h"
#include "model/codes.h"

namespace wendloft::model {
namespace {

std::string Dump(const Error& e) { return base::DumpJSON(ToJSON(e)); }

TEST(CodedError, TextAndJSONForm) {
  base::Error cause = base::New("open /x: denied");
  struct {
    base::Error err;
    std::string text, json;
  } cases[] = {
      {Errorf("task.not_found", {{"ID", "t1"}}), "task.not_found",
       R"({"code":"task.not_found","params":{"ID":"t1"}})"},
      {Errorf("disk.write"), "disk.write", R"({"code":"disk.write"})"},
      {Errorf("disk.write", {}, cause), "disk.write: open /x: denied", R"({"code":"disk.write"})"},
      {Errorf("http.status", {{"Status", 503}, {"A", "x"}}), "http.status",
       R"({"code":"http.status","params":{"A":"x","Status":503}})"},
      {Errorf("no.such_code"), "no.such_code", R"({"code":"no.such_code"})"},
  };
  // Each case is read back through ErrorOf, so the payload has to survive the trip through a
  // failure value. The third case shows that the cause appears in the text but not in the JSON,
  // and the fourth that parameters come out sorted by name, "A" before "Status".
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text);
    auto e = ErrorOf(c.err);
    ASSERT_TRUE(e);
    EXPECT_EQ(Dump(*e), c.json);
  }
  // SameAs compares the error itself, so a new error with an equal text would not do.
  EXPECT_TRUE(cases[2].err.Unwrap().SameAs(cause));
  EXPECT_TRUE(base::Is(cases[2].err, cause));
}

TEST(CodedError, ParamsAreCopied) {
  ErrorParams p{{"ID", "t1"}};
  base::Error err = Errorf("task.not_found", p);
  // Changes the caller's map after the failure was made; the failure must still hold "t1" and no
  // second entry.
  p["ID"] = "t2";
  p["More"] = 1;
  EXPECT_EQ(ErrorOf(err)->Params, (ErrorParams{{"ID", "t1"}}));
}

TEST(CodedError, ChainSearchThroughWraps) {
  base::Error cause = base::New("dial tcp: refused");
  base::Error coded = Errorf("net.failed", {{"Host", "h"}}, cause);
  // Three plain wraps put the coded node at the fourth level, and the search has to go down that
  // far.
  base::Error wrapped = base::Errorf("c: %w", base::Errorf("b: %w", base::Errorf("a: %w", coded)));
  EXPECT_EQ(wrapped.Text(), "c: b: a: net.failed: dial tcp: refused");

  auto e = ErrorOf(wrapped);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Code, "net.failed");
  EXPECT_EQ(e->Params, (ErrorParams{{"Host", "h"}}));
  EXPECT_TRUE(e->Err.SameAs(cause));
  EXPECT_EQ(Dump(*e), R"({"code":"net.failed","params":{"Host":"h"}})");
  EXPECT_EQ(CodeOf(wrapped), "net.failed");
  EXPECT_TRUE(HasCode(wrapped, "net.failed"));
  EXPECT_FALSE(HasCode(wrapped, "disk.write"));

  // The outermost coded node wins; joined lists are searched too.
  base::Error outer = Errorf("disk.write", {}, wrapped);
  EXPECT_EQ(CodeOf(outer), "disk.write");
  // The first joined error carries no code, so the search has to move on to the second.
  EXPECT_EQ(CodeOf(base::Join({base::New("plain"), coded})), "net.failed");

  base::Error plain = base::Errorf("store: %w", base::New("x"));
  EXPECT_FALSE(ErrorOf(plain));
  EXPECT_EQ(CodeOf(plain), "internal");
  EXPECT_EQ(Coded(plain)->Code, "internal");
  // The cause of an "internal" record is the whole failure, wrap included, not the innermost
  // error.
  EXPECT_TRUE(Coded(plain)->Err.SameAs(plain));
  EXPECT_EQ(CodeOf(base::Error{}), "");
  EXPECT_FALSE(Coded(base::Error{}));
}

TEST(CodedError, ReadingJSON) {
  // Starts with a parameter and a cause in place, to show that a successful read replaces the
  // whole record and does not merge into it.
  Error e{"task.not_found", {{"ID", "t1"}}, base::New("cause")};
  ASSERT_FALSE(base::DecodeJSONText(R"({"code":"disk.write"})", e));
  EXPECT_EQ(e.Code, "disk.write");
  EXPECT_TRUE(e.Params.empty());
  EXPECT_FALSE(e.Err);

  struct {
    const char* text;
    const char* err;
  } bad[] = {
      {R"("disk.write")", "json: cannot unmarshal string into value of type Error"},
      {R"({"code":5})", "json: cannot unmarshal number 5 into field Error.code of type string"},
      {R"({"code":"x","params":[1]})", "json: cannot unmarshal array into field Error.params of type object"},
      {"[]", "json: cannot unmarshal array into value of type Error"},
  };
  for (const auto& c : bad) {
    // The record starts with known content, so a partial write by a failing read would show. In
    // the second case the code has the wrong type; in the third a good code comes before bad
    // params and must not be stored either.
    Error keep{"disk.write", {{"A", 1}}, {}};
    EXPECT_EQ(base::DecodeJSONText(c.text, keep).Text(), c.err) << c.text;
    EXPECT_EQ(keep.Code, "disk.write");
    EXPECT_EQ(keep.Params.size(), 1u);
    // The record decoder itself, as records holding an error use it, commits nothing either.
    auto j = base::ParseJSON(c.text);
    ASSERT_TRUE(j) << c.text;
    Error direct{"disk.write", {{"A", 1}}, {}};
    EXPECT_EQ(FromJSON(*j, direct).Text(), c.err) << c.text;
    EXPECT_EQ(direct.Code, "disk.write") << c.text;
    ASSERT_EQ(direct.Params.size(), 1u) << c.text;
    EXPECT_EQ(direct.Params.at("A").Int(), 1) << c.text;
  }

  // Parameter values of any JSON type survive a round trip.
  const char* text =
      R"({"code":"x.y","params":{"B":[1,"a"],"F":1.5,"I":-3,"N":null,"O":{"k":true},"T":"t","U":7}})";
  // The parameter names in the text are in sorted order, because the dump follows the map's order
  // and is compared byte for byte. Reading sorts the values into kinds: "I" and "U" become
  // integers, "T" a text, and the list, fraction, null and object are kept as JSON text.
  Error r;
  ASSERT_FALSE(base::DecodeJSONText(text, r));
  EXPECT_EQ(Dump(r), text);
  EXPECT_EQ(r.Params.at("I").Int(), -3);
  EXPECT_EQ(r.Params.at("U").String(), "7");
  EXPECT_EQ(r.Params.at("T").String(), "t");
  EXPECT_EQ(r.Params.at("O").String(), R"({"k":true})");
}

TEST(CodedError, OptionalInRecordsRoundTrips) {
  std::optional<Error> none;
  // An empty optional is encoded as null, not as an empty object.
  EXPECT_EQ(base::DumpJSON(base::EncodeJSON(none)), "null");
  std::optional<Error> some = ErrorOf(Errorf("bt.port", {{"Port", 51735}}));
  auto j = base::EncodeJSON(some);
  std::optional<Error> back;
  ASSERT_FALSE(base::DecodeJSON(j, back));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Code, "bt.port");
  EXPECT_EQ(back->Params.at("Port").Int(), 51735);
  // As a failure again, it keeps its code.
  EXPECT_EQ(CodeOf(back->AsError()), "bt.port");
}

TEST(CodedError, TextComesFromCatalogs) {
  base::Error coded = base::Errorf("engine: %w", Errorf("http.status", {{"Status", 404}}));
  EXPECT_EQ(ErrorText(coded, "en"), "The server refused the download (404)");
  EXPECT_EQ(ErrorText(coded, "zh-CN"), "服务器拒绝了下载（404）");
  // A failure without a code gets the message for "internal", so its own text, "plain", is not
  // shown to the user.
  EXPECT_EQ(ErrorText(base::New("plain"), "en"), "Something went wrong; please try again");
  EXPECT_EQ(ErrorText(base::Error{}), "");

  // Puts the language and code into the result, which proves that both arrive and that an uncoded
  // failure arrives as "internal".
  SetErrorTextFunc([](const Error& e, std::string_view lang) {
    std::string s = std::string(lang) + ":" + e.Code;
    if (auto it = e.Params.find("Status"); it != e.Params.end()) s += "(" + it->second.String() + ")";
    return s;
  });
  EXPECT_EQ(ErrorText(coded, "en"), "en:http.status(404)");
  EXPECT_EQ(ErrorText(base::New("plain"), "zh-CN"), "zh-CN:internal");
  // The function is shared by the whole process; left in place, it would change the messages of
  // tests that run later.
  SetErrorTextFunc(nullptr);
  EXPECT_EQ(ErrorText(coded, "en"), "The server refused the download (404)");
}

TEST(CodedError, CodeTable) {
  std::set<std::string_view> seen;
  for (const auto& c : code::All()) {
    // insert reports false for a code already in the set, which catches duplicates.
    EXPECT_TRUE(seen.insert(c.code).second) << c.code;
    // "internal" is the one code allowed without a dot. Others need a first dot that is neither
    // the first nor the last character, and then only a to z, underscores and dots:
    // "task.not_found" passes, while a digit or a capital fails.
    bool dotted = c.code == code::kInternal;
    auto dot = c.code.find('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < c.code.size()) dotted = true;
    for (char ch : c.code) dotted = dotted && ((ch >= 'a' && ch <= 'z') || ch == '_' || ch == '.');
    EXPECT_TRUE(dotted) << c.code;
  }
  // Adding or removing a code means changing this number too.
  EXPECT_EQ(seen.size(), 62u);
}

}  // namespace
}  // namespace wendloft::model
