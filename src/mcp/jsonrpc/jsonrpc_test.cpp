/*
 * Checks decoding, encoding and line reading with raw JSON strings and real pipes. The decode
 * tests pair each faulty line with the code and id it must yield, and the encode test sends lines
 * back through Decode. The tests with long lines write from a second thread, since a pipe normally
 * cannot hold several megabytes and the writer blocks until the reader drains it.
 */
#include "mcp/jsonrpc/jsonrpc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace wendloft::jsonrpc {
namespace {

TEST(Decode, KindsOfMessage) {
  auto req = Decode(R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"cursor":"a"}})");
  ASSERT_TRUE(req.Msg);
  EXPECT_TRUE(req.Msg->IsRequest());
  EXPECT_EQ(*req.Msg->ID, 7);
  EXPECT_EQ(req.Msg->Params["cursor"], "a");

  auto note = Decode(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(note.Msg);
  EXPECT_TRUE(note.Msg->IsNotification());

  auto answer = Decode(R"({"jsonrpc":"2.0","id":"s1","error":{"code":-32601,"message":"no"}})");
  ASSERT_TRUE(answer.Msg);
  EXPECT_TRUE(answer.Msg->IsAnswer());
  ASSERT_TRUE(answer.Msg->Error);
  EXPECT_EQ(answer.Msg->Error->Code, -32601);
}

// The id comes back only when it is valid and the line parses: the line that lacks its closing
// brace yields null although an id of 1 is visible in it.
TEST(Decode, MalformedLinesGetCodesAndKeepTheirID) {
  struct Case {
    std::string line;
    int code;
    base::Json id;
  };
  const Case cases[] = {
      {"not json", kParseError, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", kParseError, nullptr},
      {"[1,2,3]", kInvalidRequest, nullptr},
      {R"({"id":3,"method":"ping"})", kInvalidRequest, 3},
      {R"({"jsonrpc":"1.0","id":"q","method":"ping"})", kInvalidRequest, "q"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":4,"method":12})", kInvalidRequest, 4},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":"x"})", kInvalidRequest, 5},
      {R"({"jsonrpc":"2.0","id":6})", kInvalidRequest, 6},
      {R"({"jsonrpc":"2.0","id":8,"result":1,"error":{}})", kInvalidRequest, 8},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.line);
    EXPECT_FALSE(d.Msg) << c.line;
    EXPECT_EQ(d.Err.Code, c.code) << c.line;
    EXPECT_EQ(d.ID, c.id) << c.line;
  }
}

TEST(Encode, AnswersDecodeBack) {
  auto ok = Decode(EncodeResult("a", {{"x", 1}}));
  ASSERT_TRUE(ok.Msg);
  EXPECT_EQ(*ok.Msg->Result, base::Json({{"x", 1}}));
  auto bad = Decode(EncodeError(2, {kMethodNotFound, "Method not found: x"}));
  ASSERT_TRUE(bad.Msg && bad.Msg->Error);
  EXPECT_EQ(bad.Msg->Error->Message, "Method not found: x");
  auto note = Decode(EncodeNotification("notifications/tools/list_changed", nullptr));
  ASSERT_TRUE(note.Msg);
  EXPECT_EQ(note.Msg->Method, "notifications/tools/list_changed");
  EXPECT_TRUE(note.Msg->Params.is_null());
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    CloseWrite();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  // The -1 makes a second call do nothing, which matters because the destructor calls this again
  // after a test has closed the end itself.
  void CloseWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

// longLine is 4194305 bytes, one over the limit. It does not trip the early skip, which needs more
// than kMaxLine + 1 bytes without a newline, but fails the length test at its newline. The empty
// line after it shows that reading resumes right behind that newline.
TEST(LineReader, SplitsLinesAndSkipsOverlongOnes) {
  Pipe p;
  std::string longLine(kMaxLine + 1, 'x');
  std::string exact(kMaxLine, 'y');
  std::jthread writer([&] {
    LineWriter w(p.fds[1]);
    EXPECT_FALSE(w.Write("first\r"));
    EXPECT_FALSE(w.Write(longLine));
    EXPECT_FALSE(w.Write(""));
    EXPECT_FALSE(w.Write(exact));
    std::string tail = "last without newline";
    EXPECT_EQ(::write(p.fds[1], tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    p.CloseWrite();
  });
  LineReader r(p.fds[0]);
  std::string line;
  ASSERT_EQ(r.Next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(r.Next(line), LineReader::Status::kTooLong);
  ASSERT_EQ(r.Next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, "");
  ASSERT_EQ(r.Next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, exact);
  ASSERT_EQ(r.Next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, "last without newline");
  EXPECT_EQ(r.Next(line), LineReader::Status::kEnd);
}

TEST(LineReader, OverlongLastLineWithoutNewline) {
  Pipe p;
  std::jthread writer([&] {
    // The 70000 extra bytes exceed one 65536-byte chunk, so at least one more read happens after
    // skipping has begun and the flag must outlast it.
    std::string big(kMaxLine + 70000, 'z');
    std::size_t off = 0;
    while (off < big.size()) {
      ssize_t n = ::write(p.fds[1], big.data() + off, big.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<std::size_t>(n);
    }
    p.CloseWrite();
  });
  LineReader r(p.fds[0]);
  std::string line;
  EXPECT_EQ(r.Next(line), LineReader::Status::kTooLong);
  EXPECT_EQ(r.Next(line), LineReader::Status::kEnd);
}

// Nothing is written to the input pipe and its write end stays open, so only the wake byte can end
// Next. That byte stays in its pipe, so it works whether it comes before or after poll starts.
TEST(LineReader, WakeEndsABlockedRead) {
  Pipe in, wake;
  LineReader r(in.fds[0], wake.fds[0]);
  std::jthread waker([&] { EXPECT_EQ(::write(wake.fds[1], "x", 1), 1); });
  std::string line;
  EXPECT_EQ(r.Next(line), LineReader::Status::kEnd);
}

}  // namespace
}  // namespace wendloft::jsonrpc
