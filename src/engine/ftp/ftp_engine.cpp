/*
 * Fetches one file into a partial file next to its final name and renames it once it is complete.
 * Start checks the URL, connects and learns the size on the caller's thread, settles the path,
 * then hands the open source to a transfer whose own thread does the rest. That thread copies,
 * reconnects after network failures and moves the result into place. Callers read the figures
 * under mu_, while the outcome goes through err_ and done_. The length of the partial file decides
 * where a later start resumes, so bytes are only ever appended in order or dropped altogether.
 */
#include "engine/ftp/ftp_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/path.h"
#include "engine/ftp/source.h"
#include "engine/httpdl/client.h"
#include "logx/redact.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::ftp {

// The resume state: only the final path; the partial file's length is the resume point.
struct engineState {
  std::string Path{};
};

}  // namespace wendloft::ftp

// Specialized outside the anonymous namespace and ahead of Checkpoint and Start, which encode and
// decode the state through it.
template <>
struct wendloft::base::JsonFields<wendloft::ftp::engineState> {
  static constexpr std::string_view kName = "engineState";
  // The key "path" is part of stored resume states. Under another key the old states would yield
  // no path, and Start would reserve a new name instead of resuming.
  static auto Fields() { return std::tuple(Field("path", &wendloft::ftp::engineState::Path)); }
};

namespace wendloft::ftp {

namespace {

// How many taken names the final move tries before it gives up.
constexpr int kMoveTries = 16;

// Codes a local file failure. The retry loop in runCopies repeats only kNetFailed, so an error
// wrapped here ends the transfer at once.
base::Error diskWrite(base::Error cause) { return model::Errorf(model::code::kDiskWrite, {}, std::move(cause)); }

// The last element of a URL path: "." for an empty path, "/" for slashes only.
std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  // Trailing slashes are gone by now: "/pub/a.iso/" became "/pub/a.iso" and gives "a.iso".
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Serves both the first connection in Start and each reconnection in runCopies.
base::Result<std::unique_ptr<source>> connectTo(const base::Context& ctx, const base::URL& u, const Options& o) {
  if (u.Scheme == "ftp" || u.Scheme == "ftps") return connectFTP(ctx, u, o);
  if (u.Scheme == "sftp") return connectSFTP(ctx, u, o);
  return base::Fail(model::Errorf(model::code::kHandlerNone, {}, base::Errorf("ftp: scheme %q", u.Scheme)));
}

class transfer final : public engine::Transfer {
 public:
  // begin must follow construction, because the destructor calls cancel_, which begin sets.
  transfer(const Options& o, base::URL u, std::string path, std::int64_t limit, std::int64_t size)
      : e_(o), u_(std::move(u)), clock_(o.Clock ? *o.Clock : base::RealClock()), path_(std::move(path)) {
    own_ = engine::NewLimiter(limit, clock_);
    limits_ = engine::Limiters{own_, e_.Limiter};
    size_ = size;
    sampled_ = clock_.Steady();
    sampledAt_ = clock_.Now();
  }

  ~transfer() override {
    // Cancelling comes first, since the join would otherwise last until the download ended by
    // itself.
    cancel_(ErrTransferClosed);
    if (runner_.joinable()) runner_.join();
  }

  void begin(const base::Context& ctx, std::unique_ptr<source> src) {
    // The context is in place before the thread starts, because run reads ctx_ without a lock.
    std::tie(ctx_, cancel_) = base::WithCancelCause(ctx);
    runner_ = std::jthread([this, s = std::move(src)]() mutable { run(std::move(s)); });
  }

  base::Result<std::string> Checkpoint() override {
    std::lock_guard lock(mu_);
    return base::DumpJSON(base::EncodeJSON(engineState{.Path = path_}));
  }

  const base::Signal& Done() const override { return done_; }

  engine::Progress Progress() const override {
    std::lock_guard lock(mu_);
    auto now = clock_.Steady();
    auto passed = now - sampled_;
    // Speed is sampled by the callers' own polling, at most once per half second. Each sample is
    // averaged with the previous speed: at a steady 1,000,000 bytes per second, samples one second
    // apart give 500,000, then 750,000, closing in on the real rate.
    if (passed >= std::chrono::milliseconds(500)) {
      double secs = std::chrono::duration<double>(passed).count();
      auto rate = static_cast<std::int64_t>(static_cast<double>(have_ - prev_) / secs);
      speed_ = (speed_ + rate) / 2;
      prev_ = have_;
      sampled_ = now;
      sampledAt_ = clock_.Now();
    }
    engine::Progress p;
    p.Path = path_;
    p.Size = size_;
    p.Downloaded = have_;
    p.Speed = speed_;
    p.SampledAt = sampledAt_;
    p.Connections = active_ ? 1 : 0;
    return p;
  }

  void SetLimit(std::int64_t limit) override { own_->SetLimit(limit); }

  base::Error Wait() override {
    done_.Wait();
    // Read without mu_: run writes err_ before it sets done_ and never touches it again.
    return err_;
  }

 private:
  std::string part() const {
    std::lock_guard lock(mu_);
    return path_ + std::string(engine::kPartSuffix);
  }

  void run(std::unique_ptr<source> src) {
    base::Error out = runCopies(std::move(src));
    err_ = out;
    done_.Set();
  }

  base::Error runCopies(std::unique_ptr<source> src) {
    const std::string partPath = part();
    // No O_TRUNC, because the bytes already there are the resume point.
    int fd = ::open(partPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return diskWrite(base::PathError("open", partPath, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      base::Error e = diskWrite(base::PathError("stat", partPath, errno));
      ::close(fd);
      return e;
    }
    std::int64_t at = st.st_size;
    {
      std::lock_guard lock(mu_);
      // A partial file longer than the remote one cannot be its beginning, so the copy restarts:
      // 700 bytes on disk against a size of 500 resumes at 0. An unknown size (-1) skips the
      // check.
      if (size_ >= 0 && size_ < at) {
        if (::ftruncate(fd, 0) != 0) {
          base::Error e = diskWrite(base::PathError("truncate", partPath, errno));
          ::close(fd);
          return e;
        }
        at = 0;
      }
      // prev_ starts level with have_, so bytes from an earlier run do not count as speed.
      have_ = prev_ = at;
    }

    base::Error out;
    int attempts = 0;
    for (;;) {
      base::Error e = copy(*src, fd, partPath);
      // The reader that copy opened is already destroyed here, which matters because an FTP reader
      // refers back to its source.
      src.reset();  // ends the connection
      if (!e) {
        out = finish(fd, partPath);
        // finish closes the descriptor on every path, so the close after the loop must not see it
        // again.
        fd = -1;
        break;
      }
      // Checked before the error code, so that a cancelled transfer reports its cause rather than
      // the failure the cancellation provoked.
      if (ctx_.Done().IsSet()) {
        out = ctx_.Cause();
        break;
      }
      if (!model::HasCode(e, model::code::kNetFailed)) {
        out = e;
        break;
      }
      // Failures add up over the whole transfer and progress does not reset them. With 8 attempts,
      // the first seven failures are each followed by a pause and the eighth is final.
      if (++attempts >= e_.Backoff.Attempts) {
        out = e;
        break;
      }
      if (base::Error s = engine::Sleep(ctx_, clock_, e_.Backoff.Delay(attempts, {}))) {
        out = s;
        break;
      }
      auto c = connectTo(ctx_, u_, e_);
      if (c) {
        src = std::move(*c);
      } else if (ctx_.Done().IsSet()) {
        out = ctx_.Cause();
        break;
      } else if (!model::HasCode(c.error(), model::code::kNetFailed)) {
        out = c.error();
        break;
      } else {
        src = std::make_unique<failing>(c.error());
      }
    }
    if (fd >= 0) ::close(fd);  // the partial file stays for a later start
    return out;
  }

  base::Error copy(source& src, int fd, const std::string& partPath) {
    std::int64_t from, size;
    {
      std::lock_guard lock(mu_);
      from = have_;
      size = size_;
    }
    // Covers an empty remote file and a partial file that was already complete: no retrieval is
    // opened and the caller goes straight to finish.
    if (size >= 0 && from >= size) return {};
    auto r = src.open(ctx_, from);
    if (!r) return r.error();
    {
      std::lock_guard lock(mu_);
      active_ = true;
    }
    // Clears active_ on every return. Returns made while holding mu_ are fine, as the inner
    // lock_guard is released before this destructor locks again.
    struct inactive {
      transfer* t;
      ~inactive() {
        std::lock_guard lock(t->mu_);
        t->active_ = false;
      }
    } guard{this};

    const auto bufSize = static_cast<std::size_t>(std::min<int>(limits_.Chunk(), engine::kMaxChunk));
    std::vector<char> buf(bufSize);
    for (;;) {
      // Asked again for each piece, so that a limit changed through SetLimit alters the read size
      // during the copy, up to the buffer allocated above.
      std::size_t want = std::min(bufSize, static_cast<std::size_t>(std::max(limits_.Chunk(), 1)));
      auto got = (*r)->read(ctx_, buf.data(), want);
      if (!got) {
        if (ctx_.Done().IsSet()) return ctx_.Cause();
        // Any failure in mid-data counts as a network one and is retried, whereas an error from
        // open keeps its own code and may end the transfer.
        return model::Errorf(model::code::kNetFailed, {}, got.error());
      }
      if (*got == 0) {
        std::lock_guard lock(mu_);
        if (size_ < 0) {
          // With no announced size, a regular end of the data is what settles it.
          size_ = have_;
          return {};
        }
        if (have_ >= size_) return {};
        // A connection that ends early looks like a normal end of data. At 600 of 1000 bytes this
        // error makes runCopies reconnect and go on from 600.
        return model::Errorf(model::code::kNetFailed, {},
                             base::Errorf("ftp: %s: unexpected end of the data after %d of %d bytes", shown(u_),
                                          have_, size_));
      }
      std::int64_t at;
      {
        std::lock_guard lock(mu_);
        at = have_;
      }
      std::size_t written = 0;
      // pwrite may store less than asked, so the loop continues behind what was written.
      while (written < *got) {
        ssize_t w = ::pwrite(fd, buf.data() + written, *got - written, static_cast<off_t>(at + written));
        if (w < 0) {
          if (errno == EINTR) continue;
          return diskWrite(base::PathError("write", partPath, errno));
        }
        written += static_cast<std::size_t>(w);
      }
      {
        std::lock_guard lock(mu_);
        // Advanced only once the whole piece is in the file, so a reconnection never asks for an
        // offset beyond the stored bytes.
        have_ += static_cast<std::int64_t>(*got);
      }
      if (base::Error e = limits_.Wait(ctx_, static_cast<std::int64_t>(*got))) return e;
    }
  }

  // Flushes and closes the partial file and moves it to the final path, never
  // over a file that appeared there meanwhile (the next free name then).
  base::Error finish(int fd, const std::string& partPath) {
    // The data is flushed before the rename, so that the final name does not appear ahead of its
    // contents.
    if (::fdatasync(fd) != 0) {
      base::Error e = diskWrite(base::PathError("sync", partPath, errno));
      ::close(fd);
      return e;
    }
    if (::close(fd) != 0) return diskWrite(base::PathError("close", partPath, errno));
    std::string path;
    {
      std::lock_guard lock(mu_);
      path = path_;
    }
    base::Error e = base::RenameNoReplace(partPath, path);
    // Only a taken name leads to another try; other rename errors leave the loop. Each round
    // searches from the original path, which changes only on success.
    for (int i = 0; i < kMoveTries && base::Is(e, base::ErrExist); i++) {
      auto fresh = engine::Reserve(base::Dir(path), base::Base(path));
      if (!fresh) return diskWrite(fresh.error());
      e = base::RenameNoReplace(partPath, *fresh);
      (void)base::Remove(*fresh + std::string(engine::kPartSuffix));
      if (!e) {
        // Published under the lock, so that Progress and Checkpoint name the file where it really
        // ended up.
        std::lock_guard lock(mu_);
        path_ = *fresh;
        path = *fresh;
      }
    }
    if (e) return diskWrite(e);
    (void)base::SyncDir(base::Dir(path));
    return {};
  }

  const Options e_;
  const base::URL u_;
  base::Clock& clock_;
  std::shared_ptr<engine::Limiter> own_;
  engine::Limiters limits_;

  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Signal done_;
  base::Error err_;  // set before done_

  // mutable, like the sampling fields, because the const Progress locks it and updates the speed.
  mutable std::mutex mu_;  // guards the fields below
  std::string path_;
  std::int64_t size_ = -1;
  std::int64_t have_ = 0;
  mutable std::int64_t prev_ = 0;
  mutable std::int64_t speed_ = 0;
  mutable std::chrono::steady_clock::time_point sampled_;
  mutable base::Time sampledAt_{};
  bool active_ = false;

  std::jthread runner_;  // last: joined before the rest goes
};

}  // namespace

// The form of a URL fit for error messages: user name and password are dropped before the general
// redaction.
std::string shown(const base::URL& u) {
  base::URL c = u;
  c.User.reset();
  return logx::RedactURL(c.String());
}

base::Result<address> addressOf(const base::URL& u, int def) {
  address a{.host = u.Hostname(), .port = def};
  if (std::string p = u.Port(); !p.empty()) {
    int v = 0;
    for (char ch : p) v = v * 10 + (ch - '0');
    if (v <= 0 || v > 65535 || p.size() > 5)
      return base::Fail(model::Errorf(model::code::kHandlerNone, {}, base::Errorf("ftp: port %q", p)));
    a.port = v;
  }
  return a;
}

Engine::Engine(Options opts) : opts_(std::move(opts)) {
  // Zero attempts replaces the whole back-off, including any delays set beside it.
  if (opts_.Backoff.Attempts == 0) opts_.Backoff = httpdl::kDefaultBackoff;
  if (opts_.AnonymousPassword.empty()) opts_.AnonymousPassword = std::string(kDefaultAnonymousPassword);
}

base::Result<std::shared_ptr<engine::Transfer>> Engine::Start(const base::Context& ctx, const engine::Job& job) {
  auto u = base::ParseURL(job.Resource.URL);
  if (!u) return base::Fail(model::Errorf(model::code::kHandlerNone, {}, u.error()));
  if (u->Host.empty())
    return base::Fail(model::Errorf(model::code::kHandlerNone, {}, base::Errorf("ftp: %s: no host", shown(*u))));
  if (u->Scheme != "ftp" && u->Scheme != "ftps" && u->Scheme != "sftp")
    return base::Fail(model::Errorf(model::code::kHandlerNone, {}, base::Errorf("ftp: scheme %q", u->Scheme)));

  std::string path;
  if (!job.State.empty()) {
    engineState st;
    // A state that does not decode or names no path is no error; the job is then treated as new
    // and a name is reserved below.
    if (!base::DecodeJSONText(job.State, st) && !st.Path.empty()) path = st.Path;
  }

  // Connect before claiming a name, so that a server that cannot be reached leaves nothing behind.
  auto src = connectTo(ctx, *u, opts_);
  if (!src) return base::Fail(src.error());
  auto size = (*src)->size(ctx);
  if (!size) return base::Fail(size.error());

  if (path.empty()) {
    auto reserved = engine::Reserve(job.Dir, job.Name.empty() ? baseName(u->Path) : job.Name);
    if (!reserved) return base::Fail(diskWrite(reserved.error()));
    path = std::move(*reserved);
  }
  auto t = std::make_shared<transfer>(opts_, std::move(*u), std::move(path), job.Limit, *size);
  // A separate step after construction; from here the transfer's thread owns the source.
  t->begin(ctx, std::move(*src));
  return std::shared_ptr<engine::Transfer>(std::move(t));
}

}  // namespace wendloft::ftp
