// Structured logging: records of a message and key/value attributes, written
// by a handler, through one process-wide default logger.
//
//   logx::Info("storing a task", {{"id", id}, {"size", n}});
//   logx::Warn("deleting an extracted archive", {{"path", p}, logx::Err(err)});
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace wendloft::logx {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR"; a level between them is named after the one
// below with the distance added ("INFO+2", "DEBUG-1").
std::string LevelName(Level l);

struct Attr;

// The value of an attribute.
class Value {
 public:
  enum class Kind : std::uint8_t { String, Int64, Uint64, Float64, Bool, Duration, Time, Error, Group };

  Value() = default;
  Value(const char* s) : str_(s ? s : "") {}
  Value(std::string s) : str_(std::move(s)) {}
  Value(std::string_view s) : str_(s) {}
  Value(bool b) : kind_(Kind::Bool), b_(b) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : kind_(Kind::Int64), i_(v) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : kind_(Kind::Uint64), u_(v) {}
  template <std::floating_point T>
  Value(T v) : kind_(Kind::Float64), f_(static_cast<double>(v)) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::Duration), i_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  Value(base::Time t) : kind_(Kind::Time), t_(t) {}
  Value(base::Error e) : kind_(Kind::Error), err_(std::move(e)) {}

  // A group of attributes; written with the group's key and "." before each key.
  static Value Group(std::vector<Attr> attrs);

  Kind kind() const { return kind_; }
  const std::string& str() const { return str_; }
  std::int64_t int64() const { return i_; }
  std::uint64_t uint64() const { return u_; }
  double float64() const { return f_; }
  bool boolean() const { return b_; }
  std::chrono::nanoseconds duration() const { return std::chrono::nanoseconds(i_); }
  base::Time time() const { return t_; }
  const base::Error& error() const { return err_; }
  std::span<const Attr> group() const;

 private:
  Kind kind_ = Kind::String;
  std::string str_;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  base::Time t_{};
  base::Error err_;
  std::shared_ptr<const std::vector<Attr>> group_;
};

struct Attr {
  Attr() = default;
  Attr(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}

  std::string key;
  Value value;
};

// The error under the key "err".
inline Attr Err(base::Error e) { return Attr("err", Value(std::move(e))); }
inline Attr Group(std::string key, std::vector<Attr> attrs) {
  return Attr(std::move(key), Value::Group(std::move(attrs)));
}

struct Record {
  base::Time time{};  // the zero time leaves the time out
  Level level = Level::Info;
  std::string message;
  std::vector<Attr> attrs;
  base::Context ctx{};  // the context the line was written in; Background when none was given
};

// Writes records. Handlers are shared between loggers and threads.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  // Enabled for a line written in ctx (LogContext); a handler may answer by the context.
  virtual bool EnabledIn(const base::Context& ctx, Level level) const {
    (void)ctx;
    return Enabled(level);
  }
  virtual void Handle(const Record& r) = 0;
  // A handler that adds the attributes to every record.
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  // A handler that puts the following attributes in the group.
  virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> h) : h_(std::move(h)) {}

  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Log(Level level, std::string_view msg, std::vector<Attr> attrs) const;
  // A line written in ctx, which the record carries to the handler.
  void LogContext(const base::Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs) const;
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Debug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Info, msg, attrs);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Warn, msg, attrs);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Error, msg, attrs);
  }

  bool Enabled(Level level) const { return h_ && h_->Enabled(level); }
  Logger With(std::vector<Attr> attrs) const;
  Logger WithGroup(std::string name) const;
  const std::shared_ptr<Handler>& handler() const { return h_; }

 private:
  std::shared_ptr<Handler> h_;
};

// The process-wide logger. Until SetDefault it writes text lines at INFO and
// above to the standard error output, with every attribute passed through Redact.
Logger Default();
void SetDefault(Logger l);

void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Info(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Error(std::string_view msg, std::initializer_list<Attr> attrs = {});

}  // namespace wendloft::logx
