// Splitting a program's output into lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ext/exec/exec.h"

namespace wendloft::exec {

// Bytes of one read of a program's output.
inline constexpr std::size_t kReadBuffer = 32768;

// Cuts a stream into lines as its bytes arrive, in pieces of any size. A line holds
// at most max_line bytes (a carriage return before the line feed counts); the rest
// is dropped and the line marked truncated. Delivered lines lose one carriage
// return at their end and have invalid UTF-8 replaced with U+FFFD.
class LineReader {
 public:
  LineReader(int stream, std::size_t max_line, std::function<void(const Line&)> deliver);

  void Feed(std::string_view bytes);
  // The end of the stream: delivers what is held, unless it is empty.
  void Finish();

 private:
  void Deliver();

  const int stream_;
  const std::size_t max_;
  const std::function<void(const Line&)> deliver_;
  std::string held_;
  bool truncated_ = false;
};

}  // namespace wendloft::exec
