// JSON-RPC 2.0 messages, one per line: decoding a line that came from outside, encoding
// answers and notifications, and reading and writing lines on file descriptors.
#pragma once

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>  // messages hold JSON values
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace wendloft::jsonrpc {

// The longest line a reader accepts, its newline not counted.
inline constexpr std::size_t kMaxLine = 4 * 1024 * 1024;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The error member of an answer.
struct ErrorObject {
  int Code = 0;
  std::string Message{};
};

// One message: a request (method and id), a notification (method, no id) or an answer
// to a request this side sent (id with result or error).
struct Message {
  std::optional<base::Json> ID{};  // a string or a number; none for a notification
  std::string Method{};
  base::Json Params{};             // null when absent, else an object or an array
  std::optional<base::Json> Result{};
  std::optional<ErrorObject> Error{};

  bool IsRequest() const { return !Method.empty() && ID.has_value(); }
  bool IsNotification() const { return !Method.empty() && !ID.has_value(); }
  bool IsAnswer() const { return Method.empty(); }
};

// What decoding a line gives: the message, or the error to answer with and the id to
// answer to (null when the id could not be read).
struct Decoded {
  std::optional<Message> Msg{};
  ErrorObject Err{};
  base::Json ID{};
};

// Decodes one line. Never throws; every malformed line yields an error object.
Decoded Decode(std::string_view line);

// The compact line (no newline) of an answer with a result, an answer with an error,
// and a notification.
std::string EncodeResult(const base::Json& id, const base::Json& result);
std::string EncodeError(const base::Json& id, const ErrorObject& err);
std::string EncodeNotification(std::string_view method, const base::Json& params);
std::string EncodeRequest(const base::Json& id, std::string_view method, const base::Json& params);

// Reads lines from a file descriptor. A line longer than kMaxLine is skipped up to its
// newline and reported as too long; the reader then goes on with the next line.
class LineReader {
 public:
  // wake_fd, when not -1, ends reading (kEnd) once it becomes readable.
  explicit LineReader(int fd, int wake_fd = -1) : fd_(fd), wake_(wake_fd) {}

  enum class Status { kLine, kTooLong, kEnd };
  // The next line without its newline (and without a carriage return before it). kEnd
  // at the end of input or on a read error; a last line without a newline still counts.
  Status Next(std::string& line);

 private:
  int fd_;
  int wake_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// The reader of the output has closed its end: the peer hung up.
extern const base::Error ErrHungUp;

// Writes whole lines to a file descriptor; safe from several threads at once.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  // Writes line and a newline. Once the descriptor has failed, every write returns
  // that failure (ErrHungUp when its reader has gone).
  base::Error Write(std::string_view line);
  // Writes nothing more; waits for a write in progress.
  void Close();

 private:
  int fd_;
  std::mutex mu_;
  bool closed_ = false;
  base::Error failure_;
};

}  // namespace wendloft::jsonrpc
