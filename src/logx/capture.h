// Log output kept in memory: a writer that records what it is given, and a scope
// that sends the default logger's lines to one (for tests and diagnostics).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logx/log.h"
#include "logx/text_handler.h"

namespace wendloft::logx {

class MemoryWriter : public Writer {
 public:
  base::Error Write(std::string_view b) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(b);
    return {};
  }
  // Every write in order; the text handler writes one line per record.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& w : writes_) out += w;
    return out;
  }
  int Writes() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(writes_.size());
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

// While it lives, the default logger writes text lines at `level` and above to a MemoryWriter.
class CaptureDefault {
 public:
  explicit CaptureDefault(Level level = Level::Info) : saved_(Default()) {
    HandlerOptions opts;
    opts.level = level;
    SetDefault(Logger(NewTextHandler(writer, opts)));
  }
  ~CaptureDefault() { SetDefault(saved_); }
  CaptureDefault(const CaptureDefault&) = delete;
  CaptureDefault& operator=(const CaptureDefault&) = delete;

  std::vector<std::string> Lines() const { return writer->Lines(); }
  std::string Text() const { return writer->Text(); }

  const std::shared_ptr<MemoryWriter> writer = std::make_shared<MemoryWriter>();

 private:
  Logger saved_;
};

}  // namespace wendloft::logx
