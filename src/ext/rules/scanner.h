// A cursor over the text of an expression (a CSS selector, a JSONPath) that keeps the first
// error, as "<what> at byte <offset>".
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace wendloft::rules {

class scanner {
 protected:
  explicit scanner(std::string_view s) : s_(s) {}

  void fail(std::string_view what) {
    if (!err_) err_ = base::Errorf("%s at byte %d", what, i_);
  }
  void unexpected() {
    if (i_ >= s_.size()) fail("unexpected end");
    else fail(base::Sprintf("unexpected %q", s_.substr(i_, 1)));
  }
  // The whole text must have been read.
  void atEnd() {
    if (!err_ && i_ < s_.size()) unexpected();
  }
  bool ok() const { return !err_; }
  bool more() const { return i_ < s_.size(); }
  char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  // Skips the characters blank says are blanks; whether there were any.
  template <class Blank>
  bool skip(Blank blank) {
    size_t start = i_;
    while (more() && blank(s_[i_])) i_++;
    return i_ > start;
  }

  std::string_view s_;
  size_t i_ = 0;
  base::Error err_;
};

}  // namespace wendloft::rules
