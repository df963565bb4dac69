/*
 * Turns single lines of text into checked JSON-RPC messages and back, and moves such lines over
 * file descriptors. Decode checks a line step by step and stops at the first fault, reporting it
 * with the id it had accepted by then. The encoders leave the newline to LineWriter. LineReader
 * keeps unread bytes between calls and has no lock, so one thread at a time may use it; LineWriter
 * locks around each line and remembers its first failure.
 */
#include "mcp/jsonrpc/jsonrpc.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/format.h"

namespace wendloft::jsonrpc {
namespace {

// A number written with a fraction, such as 1.5, is held as a float and fails both number tests.
bool ValidID(const base::Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

Decoded Fail(int code, std::string message, base::Json id = nullptr) {
  Decoded d;
  d.Err = {code, std::move(message)};
  d.ID = std::move(id);
  return d;
}

}  // namespace

Decoded Decode(std::string_view line) {
  auto parsed = base::ParseJSON(line);
  if (!parsed) return Fail(kParseError, "Parse error");
  const base::Json& j = *parsed;
  if (!j.is_object()) return Fail(kInvalidRequest, "Invalid Request: not an object");
  // The id is settled before the other members so that later failures can echo it. A null id
  // counts as absent: with a method the line becomes a notification, without one it is refused.
  base::Json id = nullptr;
  auto idIt = j.find("id");
  bool hasID = idIt != j.end() && !idIt->is_null();
  if (hasID) {
    if (!ValidID(*idIt)) return Fail(kInvalidRequest, "Invalid Request: id must be a string or an integer");
    id = *idIt;
  }
  auto ver = j.find("jsonrpc");
  if (ver == j.end() || !ver->is_string() || ver->get_ref<const std::string&>() != "2.0") {
    return Fail(kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"", id);
  }
  Message m;
  if (hasID) m.ID = id;
  auto method = j.find("method");
  if (method != j.end()) {
    if (!method->is_string() || method->get_ref<const std::string&>().empty()) {
      return Fail(kInvalidRequest, "Invalid Request: method must be a non-empty string", id);
    }
    m.Method = method->get<std::string>();
    auto params = j.find("params");
    if (params != j.end() && !params->is_null()) {
      if (!params->is_object() && !params->is_array()) {
        return Fail(kInvalidRequest, "Invalid Request: params must be an object or an array", id);
      }
      m.Params = *params;
    }
    Decoded d;
    d.Msg = std::move(m);
    d.ID = std::move(id);
    return d;
  }
  // An answer: needs an id and exactly one of result and error.
  auto result = j.find("result");
  auto error = j.find("error");
  // The two sides are equal when both members are there or neither is. Only presence counts, so
  // "result":null makes a valid answer.
  if (!hasID || (result == j.end()) == (error == j.end())) {
    return Fail(kInvalidRequest, "Invalid Request: neither a request nor an answer", id);
  }
  if (result != j.end()) {
    m.Result = *result;
  } else {
    if (!error->is_object()) return Fail(kInvalidRequest, "Invalid Request: error must be an object", id);
    ErrorObject e;
    auto code = error->find("code");
    if (code != error->end() && code->is_number_integer()) {
      // Read at 64 bits so that the range test sees a value like 3000000000 and leaves Code at 0,
      // where a direct cast to int would change the number.
      auto v = code->get<std::int64_t>();
      if (v >= INT32_MIN && v <= INT32_MAX) e.Code = static_cast<int>(v);
    }
    auto msg = error->find("message");
    if (msg != error->end() && msg->is_string()) e.Message = msg->get<std::string>();
    m.Error = std::move(e);
  }
  Decoded d;
  d.Msg = std::move(m);
  d.ID = std::move(id);
  return d;
}

std::string EncodeResult(const base::Json& id, const base::Json& result) {
  base::Json j = {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
  return base::DumpJSON(j);
}

// With a null id the line still carries "id":null, which Decode refuses because it requires an id
// in an answer.
std::string EncodeError(const base::Json& id, const ErrorObject& err) {
  base::Json j = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", err.Code}, {"message", err.Message}}}};
  return base::DumpJSON(j);
}

std::string EncodeNotification(std::string_view method, const base::Json& params) {
  base::Json j = {{"jsonrpc", "2.0"}, {"method", std::string(method)}};
  if (!params.is_null()) j["params"] = params;
  return base::DumpJSON(j);
}

std::string EncodeRequest(const base::Json& id, std::string_view method, const base::Json& params) {
  base::Json j = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}};
  if (!params.is_null()) j["params"] = params;
  return base::DumpJSON(j);
}

LineReader::Status LineReader::Next(std::string& line) {
  bool skipping = false;  // inside a line that is already too long
  std::size_t scanned = pos_;
  for (;;) {
    auto nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::size_t len = nl - pos_;
      if (!skipping && len > 0 && buf_[nl - 1] == '\r') --len;
      if (skipping || len > kMaxLine) {
        pos_ = nl + 1;
        return Status::kTooLong;
      }
      line.assign(buf_, pos_, len);
      pos_ = nl + 1;
      return Status::kLine;
    }
    // No newline yet: keep at most kMaxLine + 1 bytes of a line in memory.
    if (!skipping && buf_.size() - pos_ > kMaxLine + 1) skipping = true;
    // Skipped bytes are dropped at each pass, so memory stays bounded while the flag remembers
    // that the next newline ends the long line. The test above allows one byte past kMaxLine
    // because it may be a carriage return, which does not count.
    if (skipping) {
      buf_.clear();
      pos_ = 0;
    } else if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    scanned = buf_.size();
    if (eof_) {
      if (skipping) return Status::kTooLong;
      if (buf_.empty()) return Status::kEnd;
      line = std::move(buf_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // buf_ was moved from and has no guaranteed content; clearing it makes the next call return
      // kEnd.
      buf_.clear();
      return Status::kLine;
    }
    if (wake_ >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // Any event on wake_ wins over waiting input, but whole lines already in buf_ are returned
      // before poll is reached.
      if (r < 0 || fds[1].revents != 0) return Status::kEnd;
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

const base::Error ErrHungUp = base::New("jsonrpc: write: the reader hung up");

base::Error LineWriter::Write(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  std::lock_guard lock(mu_);
  // A failed write may have left half a line behind, so the failure is kept: another line would be
  // joined to that half.
  if (failure_) return failure_;
  if (closed_) return base::New("jsonrpc: output closed");
  std::size_t off = 0;
  while (off < out.size()) {
    ssize_t n = ::write(fd_, out.data() + off, out.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = n < 0 && errno == EPIPE ? ErrHungUp : base::Errorf("jsonrpc: write: %s", std::strerror(errno));
      return failure_;
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

// Only sets the flag that Write checks; the descriptor itself stays open.
void LineWriter::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

}  // namespace wendloft::jsonrpc
