/*
 * Drives the frame reader, the frame writer, the request loop and the browser-start check through
 * string streams, with no browser or real pipe. Requests are built by putting a length in front of
 * a body, and answers are taken apart again with Read, so the loop tests also rely on the reader
 * that the first test checks. A recording handler supplies fixed answers and keeps the add
 * requests it receives. Expected answers are compared as whole JSON texts, so key order and
 * omitted empty fields count as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model/codes.h"
#include "model/error.h"
#include "nativehost/nativehost.h"

namespace wendloft::nativehost {
namespace {

// The length prefix in the machine's own byte order, as Read expects it. It can announce a size
// that the bytes after it don't have, which is how the cut and oversized frames are made.
std::string head(std::uint32_t n) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &n, 4);
  return out;
}
std::string frame(std::string_view body) { return head(static_cast<std::uint32_t>(body.size())) + std::string(body); }

// The answers written to out, one body per frame.
std::vector<std::string> frames(std::string bytes) {
  std::istringstream in(std::move(bytes));
  std::vector<std::string> out;
  for (;;) {
    auto f = Read(in);
    if (!f) {
      // Only a clean end is expected here. Any other error fails the test, yet the bodies read so
      // far are still returned for the caller's own checks.
      EXPECT_TRUE(base::Is(f.error(), ErrEOF)) << f.error().Text();
      return out;
    }
    out.push_back(*f);
  }
}

TEST(Frames, ReadTakesOneFrameAtATime) {
  // Exactly 1 MiB, 1048576 bytes: the largest body Read accepts, so the cases can sit on both
  // sides of the limit.
  const std::string max(kMaxMessage, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> body;  // nullopt: an error
    const base::Error* err = nullptr;  // the error expected, when it is one of ours
  } cases[] = {
      {"nothing", "", std::nullopt, &ErrEOF},
      {"inside the length", std::string("\x05\x00", 2), std::nullopt, &ErrEOF},
      {"empty body", head(0), std::string()},
      {"body", frame("hello") + "rest", std::string("hello")},
      {"cut body", head(5) + "hel", std::nullopt},
      {"exactly the most", frame(max), max},
      {"one byte more", head(kMaxMessage + 1) + max + "x", std::nullopt, &ErrTooLarge},
      {"far too large", head(0xffffffffu), std::nullopt, &ErrTooLarge},
  };
  for (const auto& c : cases) {
    // A fresh stream per case, as Read leaves unread bytes behind: after "hello" the text "rest"
    // is still in the stream.
    std::istringstream in(c.input);
    auto got = Read(in);
    if (c.body) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, *c.body) << c.name;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    if (c.err) {
      EXPECT_TRUE(base::Is(got.error(), *c.err)) << c.name << ": " << got.error().Text();
    } else {
      // With no expected error named, as for the cut body, it must be neither of the two public
      // errors. If it were ErrEOF, a caller would take a truncated message for a normal end.
      EXPECT_FALSE(base::Is(got.error(), ErrEOF)) << c.name;
      EXPECT_FALSE(base::Is(got.error(), ErrTooLarge)) << c.name;
    }
  }
  EXPECT_EQ(ErrTooLarge.Text(), "nativehost: a message too large");
}

TEST(Frames, WriteRefusesABodyAboveTheMost) {
  std::ostringstream out;
  ASSERT_FALSE(Write(out, nlohmann::ordered_json{{"ok", true}}));
  // The body has 11 bytes, so the whole output is 15: four for the length and then the text
  // without spaces.
  EXPECT_EQ(out.str(), frame(R"({"ok":true})"));

  // A JSON text of exactly 1 MiB (the quotes included), then one byte more.
  std::ostringstream most;
  // The two quotes count: 1048574 letters make a JSON text of 1048576 bytes, the limit itself, and
  // the length adds four bytes to the output.
  ASSERT_FALSE(Write(most, base::Json(std::string(kMaxMessage - 2, 'a'))));
  EXPECT_EQ(most.str().size(), kMaxMessage + 4);
  std::ostringstream over;
  // One more letter gives 1048577 bytes. The output must stay empty, since even a lone length
  // would spoil the stream for its reader.
  EXPECT_TRUE(base::Is(Write(over, base::Json(std::string(kMaxMessage - 1, 'a'))), ErrTooLarge));
  EXPECT_EQ(over.str(), "");

  std::ostringstream broken;
  // With badbit set nothing can be written, and Write learns of it from the stream's state after
  // the flush.
  broken.setstate(std::ios::badbit);
  EXPECT_TRUE(Write(broken, base::Json::object()));
}

// Answers each request from its fields and keeps what it was given.
class Recorder final : public Handler {
 public:
  Response Add(const Request& req) override {
    // Recorded before the outcome is chosen, so requests that are answered with a failure are kept
    // too.
    adds.push_back(req);
    // The url picks the outcome: "bad" gives an error with its own code, "plain" one without a
    // code, which must come out as "internal".
    if (req.URL == "bad") return failed(model::Errorf(model::code::kHandlerNone));
    if (req.URL == "plain") return failed(base::New("disk on fire"));
    Response r{.OK = true};
    r.Task = Task{.ID = "t1", .Name = "a.zip"};
    return r;
  }
  Response Connect() override { return Response{.OK = true, .URL = "http://127.0.0.1:9", .Token = "tok"}; }
  Response Hello() override { return Response{.OK = true, .Version = "1.1.1", .Node = "desk"}; }
  std::vector<Request> adds;
};

TEST(Frames, ServeAnswersEachRequestInOrder) {
  struct Case {
    const char* name;
    std::string body;
    const char* answer;
  } cases[] = {
      {"hello", R"({"id":"1","type":"hello"})", R"({"id":"1","ok":true,"version":"1.1.1","node":"desk"})"},
      {"connect", R"({"type":"connect","id":"c"})", R"({"id":"c","ok":true,"url":"http://127.0.0.1:9","token":"tok"})"},
      {"add", R"({"id":"2","type":"add","url":"https://example.com/a.zip"})",
       R"({"id":"2","ok":true,"task":{"id":"t1","name":"a.zip"}})"},
      {"node error", R"({"id":"3","type":"add","url":"bad"})",
       R"({"id":"3","ok":false,"error":{"code":"handler.none"}})"},
      {"uncoded failure", R"({"id":"4","type":"add","url":"plain"})",
       R"({"id":"4","ok":false,"error":{"code":"internal"}})"},
      {"other type", R"({"type":"x","id":"7"})", R"({"id":"7","ok":false,"error":{"code":"api.bad_request"}})"},
      {"type in capitals", R"({"type":"HELLO"})", R"({"ok":false,"error":{"code":"api.bad_request"}})"},
      {"not JSON", R"({"id":"8","type":)", R"({"ok":false,"error":{"code":"api.bad_request"}})"},
      {"id of the wrong type", R"({"id":8,"type":"hello"})", R"({"ok":false,"error":{"code":"api.bad_request"}})"},
      {"not an object", R"(["hello"])", R"({"ok":false,"error":{"code":"api.bad_request"}})"},
      {"empty body", "", R"({"ok":false,"error":{"code":"api.bad_request"}})"},
  };
  std::string input;
  // All the requests share one input, so the answers after a malformed body show that it doesn't
  // end the loop or shift the frames behind it.
  for (const auto& c : cases) input += frame(c.body);
  input += std::string("\x01\x00", 2);  // the input ends inside a length: a normal end
  std::istringstream in(input);
  std::ostringstream out;
  Recorder h;
  EXPECT_FALSE(Serve(in, out, h));
  auto got = frames(out.str());
  // The count has to match before the loop below uses the same index for answers and cases.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].answer) << cases[i].name;
}

TEST(Frames, RequestsCarryTheirFieldsToTheHandler) {
  const std::string add = R"({"id":"a","type":"add","url":"https://example.com/v","referrer":"https://example.com/",
    "user_agent":"UA/1","video":true,"unknown":1,
    "cookies":[{"name":"s","value":"v","domain":"example.com","path":"/","secure":true,"host_only":true,
                "http_only":true,"expires":1700000000}]})";
  // The second request gives only a type and a url. It shows that absent fields get their defaults
  // and that nothing of the first request is carried over. The first one also has an unknown key,
  // which must not be refused.
  std::istringstream in(frame(add) + frame(R"({"type":"add","url":"https://example.com/b"})"));
  std::ostringstream out;
  Recorder h;
  EXPECT_FALSE(Serve(in, out, h));
  ASSERT_EQ(h.adds.size(), 2u);
  const Request& r = h.adds[0];
  EXPECT_EQ(r.ID, "a");
  EXPECT_EQ(r.URL, "https://example.com/v");
  EXPECT_EQ(r.Referrer, "https://example.com/");
  EXPECT_EQ(r.UserAgent, "UA/1");
  EXPECT_TRUE(r.Video);
  ASSERT_EQ(r.Cookies.size(), 1u);
  EXPECT_EQ(r.Cookies[0], (model::Cookie{.Name = "s", .Value = "v", .Domain = "example.com", .Path = "/",
                                         .Secure = true, .HostOnly = true, .HTTPOnly = true, .Expires = 1700000000}));
  // The id, the video flag and the cookies of the first request must not show up here.
  EXPECT_EQ(h.adds[1].ID, "");
  EXPECT_FALSE(h.adds[1].Video);
  EXPECT_TRUE(h.adds[1].Cookies.empty());
}

TEST(Frames, ServeStopsAtABrokenFrame) {
  Recorder h;
  {
    // One good request, then a length of 10 with only 4 bytes behind it.
    std::istringstream in(frame(R"({"type":"hello","id":"1"})") + head(10) + "{\"ty");
    std::ostringstream out;
    auto err = Serve(in, out, h);
    EXPECT_TRUE(err);
    EXPECT_FALSE(base::Is(err, ErrEOF));
    EXPECT_EQ(frames(out.str()).size(), 1u);  // the first request was answered
  }
  {
    // No body follows the length at all: the size alone is enough to refuse, and no answer is
    // written.
    std::istringstream in(head(kMaxMessage + 1));
    std::ostringstream out;
    EXPECT_TRUE(base::Is(Serve(in, out, h), ErrTooLarge));
    EXPECT_EQ(out.str(), "");
  }
  {
    std::istringstream in(frame(R"({"type":"hello"})"));
    std::ostringstream out;
    // The request can be read and answered, but the answer can't be sent, so Serve must return an
    // error and not go on to a normal end of input.
    out.setstate(std::ios::badbit);
    EXPECT_TRUE(Serve(in, out, h));
  }
}

TEST(Frames, InvokedByABrowser) {
  const std::string addon(kFirefoxAddonID);
  struct Case {
    std::vector<std::string> args;
    bool host;
  } cases[] = {
      {{}, false},
      {{"chrome-extension://abc/"}, true},
      {{"chrome-extension://nkcjgmahdoefbhlipmkoacfldjgobhen/", "--parent-window=0"}, true},
      {{"/home/u/.mozilla/native-messaging-hosts/com.wendloft.host.json", addon}, true},
      {{"C:\\Wendloft\\FIREFOX.JSON", addon}, true},
      {{"/home/u/firefox.json", "other@example.com"}, false},
      {{"/home/u/firefox.json"}, false},
      {{"/home/u/firefox.txt", addon}, false},
      {{"ls"}, false},
      {{"native-host"}, false},  // Main's own word, not a browser's start
      {{"moz-extension://abc/"}, false},
  };
  for (const auto& c : cases) {
    // The message guards against the case with no arguments, where args[0] would not exist.
    EXPECT_EQ(Invoked(c.args), c.host) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

}  // namespace
}  // namespace wendloft::nativehost
