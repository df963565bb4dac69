/*
 * Builds each line in held_ up to the cap and passes it to deliver_ at its line feed; Feed takes
 * any split of the stream, and one Finish at the end flushes an unterminated line.
 */
#include "ext/exec/lines.h"

#include <utility>

#include "base/utf8.h"

namespace wendloft::exec {

LineReader::LineReader(int stream, std::size_t max_line, std::function<void(const Line&)> deliver)
    : stream_(stream), max_(max_line), deliver_(std::move(deliver)) {
  held_.reserve(max_ < kReadBuffer ? max_ : kReadBuffer);
}

void LineReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t lf = bytes.find('\n');
    std::string_view piece = bytes.substr(0, lf);
    std::size_t room = max_ - held_.size();
    // With a cap of 3 and "abc\r" before the line feed, 4 bytes exceed the room of 3, so "abc"
    // stays and the line counts as truncated.
    if (piece.size() > room) {
      piece = piece.substr(0, room);
      truncated_ = true;
    }
    held_.append(piece);
    if (lf == std::string_view::npos) return;
    Deliver();
    bytes.remove_prefix(lf + 1);
  }
}

void LineReader::Finish() {
  if (!held_.empty() || truncated_) Deliver();
}

void LineReader::Deliver() {
  std::string_view text = held_;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  Line line{.Stream = stream_, .Text = {}, .Truncated = truncated_};
  if (base::ValidUTF8(text))
    line.Text.assign(text);
  else
    line.Text = base::ToValidUTF8(text);
  deliver_(line);
  held_.clear();
  truncated_ = false;
}

}  // namespace wendloft::exec
