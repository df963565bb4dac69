/*
 * Turns log records into lines of key=value fields and passes each line to a writer. A handler
 * formats the attributes it was given ahead of time just once, keeps that text, and for each
 * record puts it between the built-in fields and the record's own attributes. Handlers derived
 * from one another are copies that share a single sink, so its lock keeps their lines whole.
 * Groups are not written as such: they become dotted prefixes on the keys of their members.
 */
#include "logx/text_handler.h"

#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "base/utf8.h"

namespace wendloft::logx {

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7f) return true;
      i++;
      continue;
    }
    auto [r, width] = base::DecodeRune(s.substr(i));
    // A U+FFFD that really stands in the text takes three bytes, so the width tells it from a byte
    // that could not be decoded.
    if (r == base::kRuneError && width == 1) return true;
    // Every space but U+0020 fails IsPrint as well.
    if (!base::IsPrint(r)) return true;
    i += width;
  }
  return false;
}

namespace {

// Borrows the descriptor and never closes it, as standard error must stay open for the rest of the
// process.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  base::Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Errorf("write: %s", base::ErrnoText(errno));
      }
      // write may take fewer bytes than offered; the next pass sends the rest.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

class Multi : public Writer {
 public:
  explicit Multi(std::vector<std::shared_ptr<Writer>> ws) : ws_(std::move(ws)) {}
  base::Error Write(std::string_view bytes) override {
    for (auto& w : ws_) {
      if (auto err = w->Write(bytes)) return err;
    }
    return {};
  }

 private:
  std::vector<std::shared_ptr<Writer>> ws_;
};

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out += base::Quote(s);
  } else {
    out += s;
  }
}

void AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String:
      AppendText(out, v.str());
      break;
    case Value::Kind::Int64:
      out += std::to_string(v.int64());
      break;
    case Value::Kind::Uint64:
      out += std::to_string(v.uint64());
      break;
    case Value::Kind::Float64:
      AppendText(out, base::Sprintf("%v", v.float64()));
      break;
    case Value::Kind::Bool:
      out += v.boolean() ? "true" : "false";
      break;
    case Value::Kind::Duration:
      AppendText(out, base::DurationString(v.duration()));
      break;
    case Value::Kind::Time:
      out += base::FormatLocalMillis(v.time());
      break;
    case Value::Kind::Error:
      AppendText(out, v.error() ? v.error().Text() : std::string("<nil>"));
      break;
    case Value::Kind::Group:
      break;  // written member by member
  }
}

// The shared state of a handler and the handlers derived from it.
struct Sink {
  // Held for the write itself. It lives here and not in the handler because derived handlers are
  // copies, and a lock in each would let their lines mix.
  std::mutex mu;
  std::shared_ptr<Writer> w;
};

class TextHandler : public Handler {
 public:
  TextHandler(std::shared_ptr<Sink> sink, HandlerOptions opts)
      : sink_(std::move(sink)), opts_(std::move(opts)) {}

  bool Enabled(Level level) const override {
    return static_cast<int>(level) >= static_cast<int>(opts_.level);
  }

  void Handle(const Record& r) override {
    std::string line;
    line.reserve(128 + preformatted_.size());
    if (!base::IsZero(r.time)) AppendBuiltin(line, Attr("time", Value(r.time)));
    AppendBuiltin(line, Attr("level", Value(LevelName(r.level))));
    AppendBuiltin(line, Attr("msg", Value(r.message)));
    line += preformatted_;
    // A working copy: AppendAttr pushes and pops names on it, while groups_ must not change during
    // a const call that other threads may be making.
    std::vector<std::string> groups = groups_;
    for (const Attr& a : r.attrs) AppendAttr(line, a, prefix_, groups);
    line += '\n';
    // Every pair brings its own leading space, so the first one is dropped: " level=INFO msg=x"
    // becomes "level=INFO msg=x".
    if (!line.empty() && line.front() == ' ') line.erase(0, 1);
    std::lock_guard lock(sink_->mu);
    (void)sink_->w->Write(line);
  }

  // Formats the attributes now, under the groups open at this moment, so replace_attr runs on them
  // once and not for each record. A group added later leaves them alone: id=1, then group g, then
  // a record with k=2 gives "id=1 g.k=2" after the message.
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    auto h = std::make_shared<TextHandler>(*this);
    std::vector<std::string> groups = groups_;
    for (const Attr& a : attrs) h->AppendAttr(h->preformatted_, a, prefix_, groups);
    return h;
  }

  std::shared_ptr<Handler> WithGroup(std::string name) const override {
    auto h = std::make_shared<TextHandler>(*this);
    h->prefix_ += name + ".";
    h->groups_.push_back(std::move(name));
    return h;
  }

 private:
  void AppendBuiltin(std::string& out, Attr a) const {
    if (opts_.replace_attr) a = opts_.replace_attr({}, std::move(a));
    if (a.key.empty()) return;
    AppendPair(out, a.key, a.value);
  }

  void AppendPair(std::string& out, std::string_view key, const Value& v) const {
    out += ' ';
    AppendText(out, key);
    out += '=';
    AppendValue(out, v);
  }

  // Walks nested groups depth first, with the path kept twice: as dotted text for the key and as a
  // list of names for replace_attr. With prefix "g.", a group req holding id=1 gives "
  // g.req.id=1".
  void AppendAttr(std::string& out, const Attr& a, const std::string& prefix,
                  std::vector<std::string>& groups) const {
    if (a.value.kind() == Value::Kind::Group) {
      auto members = a.value.group();
      if (members.empty()) return;
      if (a.key.empty()) {  // an unnamed group stands for its members
        for (const Attr& m : members) AppendAttr(out, m, prefix, groups);
        return;
      }
      groups.push_back(a.key);
      std::string inner = prefix + a.key + ".";
      for (const Attr& m : members) AppendAttr(out, m, inner, groups);
      // Undoes the push above, so the caller's next attribute sees the list as it was.
      groups.pop_back();
      return;
    }
    Attr rep = a;
    if (opts_.replace_attr) rep = opts_.replace_attr(groups, std::move(rep));
    if (rep.key.empty()) return;
    // A replacement may itself be a group; going round again flattens it and passes its members
    // through replace_attr too.
    if (rep.value.kind() == Value::Kind::Group) {
      AppendAttr(out, rep, prefix, groups);
      return;
    }
    AppendPair(out, prefix + rep.key, rep.value);
  }

  std::shared_ptr<Sink> sink_;
  HandlerOptions opts_;
  std::string preformatted_;  // " k=v" of WithAttrs, each with its leading space
  std::string prefix_;        // "g1.g2." of WithGroup
  std::vector<std::string> groups_;
};

}  // namespace

std::shared_ptr<Writer> StderrWriter() {
  static auto w = std::make_shared<FdWriter>(STDERR_FILENO);
  return w;
}

std::shared_ptr<Writer> MultiWriter(std::vector<std::shared_ptr<Writer>> writers) {
  return std::make_shared<Multi>(std::move(writers));
}

std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<Writer> w, HandlerOptions opts) {
  auto sink = std::make_shared<Sink>();
  sink->w = std::move(w);
  return std::make_shared<TextHandler>(std::move(sink), std::move(opts));
}

}  // namespace wendloft::logx
