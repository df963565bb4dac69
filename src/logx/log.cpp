#include "logx/log.h"

#include <mutex>

#include "base/format.h"
#include "logx/redact.h"
#include "logx/text_handler.h"

namespace wendloft::logx {

std::string LevelName(Level l) {
  int v = static_cast<int>(l);
  auto named = [v](const char* name, int base) {
    if (v == base) return std::string(name);
    return base::Sprintf("%s%+d", name, v - base);
  };
  if (v < static_cast<int>(Level::Info)) return named("DEBUG", static_cast<int>(Level::Debug));
  if (v < static_cast<int>(Level::Warn)) return named("INFO", static_cast<int>(Level::Info));
  if (v < static_cast<int>(Level::Error)) return named("WARN", static_cast<int>(Level::Warn));
  return named("ERROR", static_cast<int>(Level::Error));
}

Value Value::Group(std::vector<Attr> attrs) {
  Value v;
  v.kind_ = Kind::Group;
  v.group_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return v;
}

std::span<const Attr> Value::group() const {
  if (!group_) return {};
  return *group_;
}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
  if (!Enabled(level)) return;
  Record r{std::chrono::system_clock::now(), level, std::string(msg), std::vector<Attr>(attrs)};
  h_->Handle(r);
}

void Logger::Log(Level level, std::string_view msg, std::vector<Attr> attrs) const {
  if (!Enabled(level)) return;
  Record r{std::chrono::system_clock::now(), level, std::string(msg), std::move(attrs)};
  h_->Handle(r);
}

void Logger::LogContext(const base::Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs) const {
  if (!h_ || !h_->EnabledIn(ctx, level)) return;
  Record r{std::chrono::system_clock::now(), level, std::string(msg), std::move(attrs), ctx};
  h_->Handle(r);
}

Logger Logger::With(std::vector<Attr> attrs) const {
  if (!h_ || attrs.empty()) return *this;
  return Logger(h_->WithAttrs(std::move(attrs)));
}

Logger Logger::WithGroup(std::string name) const {
  if (!h_ || name.empty()) return *this;
  return Logger(h_->WithGroup(std::move(name)));
}

namespace {

std::shared_ptr<const Logger> InitialLogger() {
  HandlerOptions opts;
  opts.replace_attr = Redact;
  return std::make_shared<const Logger>(NewTextHandler(StderrWriter(), std::move(opts)));
}

// The default logger, replaced as a whole. A plain mutex rather than
// std::atomic<std::shared_ptr>: libstdc++ 12's version releases its reader lock
// relaxed, which ThreadSanitizer reports as a race.
class Slot {
 public:
  std::shared_ptr<const Logger> load() const {
    std::lock_guard lock(mu_);
    return l_;
  }
  void store(std::shared_ptr<const Logger> l) {
    std::lock_guard lock(mu_);
    l_.swap(l);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Logger> l_ = InitialLogger();
};

Slot& DefaultSlot() {
  static Slot slot;
  return slot;
}

}  // namespace

Logger Default() { return *DefaultSlot().load(); }

void SetDefault(Logger l) { DefaultSlot().store(std::make_shared<const Logger>(std::move(l))); }

void Debug(std::string_view msg, std::initializer_list<Attr> attrs) {
  DefaultSlot().load()->Log(Level::Debug, msg, attrs);
}
void Info(std::string_view msg, std::initializer_list<Attr> attrs) {
  DefaultSlot().load()->Log(Level::Info, msg, attrs);
}
void Warn(std::string_view msg, std::initializer_list<Attr> attrs) {
  DefaultSlot().load()->Log(Level::Warn, msg, attrs);
}
void Error(std::string_view msg, std::initializer_list<Attr> attrs) {
  DefaultSlot().load()->Log(Level::Error, msg, attrs);
}

}  // namespace wendloft::logx
