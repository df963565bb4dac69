#include "engine/httpdl/transfer.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/path.h"
#include "base/url.h"
#include "engine/httpdl/transfer_impl.h"
#include "engine/reserve.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::base {

template <>
struct JsonFields<httpdl::Range> {
  static constexpr std::string_view kName = "Range";
  static auto Fields() {
    return std::tuple(Field("start", &httpdl::Range::Start), Field("end", &httpdl::Range::End),
                      Field("done", &httpdl::Range::Done));
  }
};

template <>
struct JsonFields<httpdl::State> {
  static constexpr std::string_view kName = "State";
  static auto Fields() {
    return std::tuple(Field("version", &httpdl::State::Version), Field("url", &httpdl::State::URL),
                      Field("size", &httpdl::State::Size), Field("etag", &httpdl::State::ETag, Omit::kEmpty),
                      Field("last_modified", &httpdl::State::LastModified, Omit::kEmpty),
                      Field("ranges", &httpdl::State::Ranges));
  }
};

}  // namespace wendloft::base

namespace wendloft::httpdl {

WL_JSON_DEFINE(Range)

base::Json ToJSON(const State& v) {
  base::Json j = base::EncodeRecord(v);
  if (v.Ranges.empty()) j["ranges"] = nullptr;
  return j;
}
base::Error FromJSON(const base::Json& j, State& v) { return base::DecodeRecordAtomic(j, v); }
void FromJSON(const base::Json& j, State& v, base::JsonDecoder& d) { base::DecodeRecord(j, v, d); }

std::int64_t State::Downloaded() const {
  std::int64_t n = 0;
  for (const Range& r : Ranges) n += r.Done;
  return n;
}

namespace {

// How many taken names the final move tries before it gives up.
constexpr int kMoveTries = 16;

base::Error DiskWrite(base::Error cause) { return model::Errorf(model::code::kDiskWrite, {}, std::move(cause)); }

// Whether the file is kept in memory (tmpfs): there taking its space is taking its
// pages, which fallocate does one after another under the file's lock.
bool InMemory(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// What taking the partial file's space came to: the step that failed with its errno, and
// whether the stores may go through a mapping of the file (its room is there).
struct Space {
  const char* failed = nullptr;
  int err = 0;
  bool mappable = false;
};

// Gives the partial file its final length with its space taken at once where the file
// system can: a full disk shows before any byte is fetched, and the workers' writes only
// copy. In memory the room is checked and the workers take the pages as they store them,
// side by side. Where space cannot be taken, the file gets its length alone (sparse) and
// the stores write through it.
Space TakeSpace(int fd, std::int64_t size) {
  if (InMemory(fd)) {
    struct stat st {};
    struct statvfs fs {};
    const std::int64_t have = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : 0;
    if (::fstatvfs(fd, &fs) == 0 &&
        static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize < static_cast<unsigned __int128>(std::max<std::int64_t>(0, size - have)))
      return {.failed = "allocate", .err = ENOSPC};
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return {.failed = "truncate", .err = errno};
    return {.mappable = true};
  }
  if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return {.mappable = true};
  if (errno == ENOSPC) return {.failed = "allocate", .err = ENOSPC};
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return {.failed = "truncate", .err = errno};
  return {};
}

std::string WithoutUser(const std::string& url) {
  auto u = base::ParseURL(url);
  if (!u) return url;
  u->User.reset();
  return u->String();
}

}  // namespace

std::vector<Range> layout(std::int64_t size, int conns, std::int64_t minSplit) {
  if (size < 0) return {Range{0, kOpenEnd, 0}};
  if (size == 0) return {};
  std::int64_t n = minSplit > 0 ? size / minSplit : size;
  n = std::max<std::int64_t>(1, std::min<std::int64_t>(n, conns));
  std::vector<Range> out;
  out.reserve(static_cast<size_t>(n));
  for (std::int64_t i = 0; i < n; i++) {
    auto at = [&](std::int64_t k) {
      return static_cast<std::int64_t>(static_cast<__int128>(size) * k / n);
    };
    out.push_back(Range{at(i), at(i + 1), 0});
  }
  return out;
}

int connectionsFor(int asked, const Info& info) {
  int n = std::clamp(asked, 0, kMaxConnections);
  if (n == 0) n = info.Size < kLargeFile ? kDefaultConnections : kDefaultConnectionsLarge;
  if (!info.Ranges || info.Size < 0) n = 1;
  return n;
}

std::optional<std::vector<Range>> resume(const State& st, const Info& info) {
  if (st.Version != 1 || !info.Ranges || st.Size <= 0 || st.Size != info.Size) return std::nullopt;
  if (!st.ETag.empty() && !info.ETag.empty()) {
    if (st.ETag != info.ETag) return std::nullopt;
  } else if (!st.LastModified.empty() && !info.LastModified.empty()) {
    if (st.LastModified != info.LastModified) return std::nullopt;
  } else if (!st.ETag.empty() || !info.ETag.empty() || !st.LastModified.empty() || !info.LastModified.empty()) {
    return std::nullopt;
  }
  std::int64_t at = 0;
  for (const Range& r : st.Ranges) {
    if (r.Start != at || r.End <= r.Start || r.Done < 0 || r.Done > r.End - r.Start) return std::nullopt;
    at = r.End;
  }
  if (at != st.Size) return std::nullopt;
  return st.Ranges;
}

TransferImpl::~TransferImpl() = default;

std::int64_t TransferImpl::nowNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock->Now().time_since_epoch()).count();
}

base::Error TransferImpl::open() {
  auto take = [this](const std::vector<Range>& ranges) {
    segs.clear();
    for (const Range& r : ranges) segs.push_back(std::make_shared<segment>(r.Start, r.End, r.Done));
  };
  if (req.State) {
    if (auto ranges = resume(*req.State, info)) {
      int f = ::open(part.c_str(), O_RDWR | O_CLOEXEC);
      if (f >= 0) {
        struct stat st {};
        if (::fstat(f, &st) == 0 && st.st_size == info.Size) {
          fd = f;
          closed = false;
          take(*ranges);
          resumed = true;
          // Where the rest's room cannot be had now, the stores write through the file.
          if (TakeSpace(fd, info.Size).mappable) map = FileMap::Open(fd, info.Size);
          return {};
        }
        ::close(f);
      }
    }
    restarted = true;
  }
  int f = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (f < 0) return DiskWrite(base::PathError("open", part, errno));
  Space space;
  if (::fchmod(f, 0644) != 0) space = {.failed = "chmod", .err = errno};
  else if (info.Size > 0) space = TakeSpace(f, info.Size);
  if (space.failed) {
    base::Error e = DiskWrite(base::PathError(space.failed, part, space.err));
    ::close(f);
    return e;
  }
  fd = f;
  closed = false;
  take(layout(info.Size, conns, c->Opts().MinSplit));
  if (space.mappable) map = FileMap::Open(fd, info.Size);
  return {};
}

void TransferImpl::closeFile(bool sync, base::Error* failed) {
  std::lock_guard lock(fileMu);
  if (closed) return;
  map.reset();  // its stores are in the file's cache: the flush below takes them too
  base::Error e;
  if (sync && ::fdatasync(fd) != 0) e = DiskWrite(base::PathError("sync", part, errno));
  if (::close(fd) != 0 && !e) e = DiskWrite(base::PathError("close", part, errno));
  fd = -1;
  closed = true;
  if (failed) *failed = e;
}

void TransferImpl::run() {
  auto [stop_ctx, stop_monitor] = base::WithCancel(base::Background());
  std::jthread mon([this, stop = stop_ctx] { monitor(stop); });
  {
    std::lock_guard lock(mu);
    working = conns;
  }
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers.size());
    for (auto& w : workers) {
      threads.emplace_back([this, wp = w.get()] {
        base::Error e = work(*wp);
        if (!e) return;
        bool firstOne = false;
        {
          std::lock_guard lock(mu);
          if (!first) {
            first = e;
            firstOne = true;
          }
        }
        if (firstOne) cancel(e);
      });
    }
  }  // joined here
  stop_monitor();
  mon.join();
  sample();

  base::Error out;
  {
    std::lock_guard lock(mu);
    out = first;
  }
  if (!out) out = ctx.Done().IsSet() ? ctx.Cause() : finish();
  closeFile(true, nullptr);  // the partial file stays for a later resume
  err = out;
  done.Set();
}

base::Error TransferImpl::finish() {
  std::int64_t stored = 0, size = 0;
  std::string path;
  {
    std::lock_guard lock(mu);
    for (const auto& s : segs) {
      std::lock_guard sl(s->mu);
      stored += s->done;
    }
    size = info.Size;
    path = req.Path;
  }
  if (stored != size)
    return model::Errorf(model::code::kInternal, {}, base::Errorf("httpdl: %d of %d bytes", stored, size));
  base::Error e;
  closeFile(true, &e);
  if (e) return e;

  // Never over a file that appeared at the final name meanwhile: take the next free name then.
  e = base::RenameNoReplace(part, path);
  for (int i = 0; i < kMoveTries && base::Is(e, base::ErrExist); i++) {
    auto fresh = engine::Reserve(base::Dir(path), base::Base(path));
    if (!fresh) return DiskWrite(fresh.error());
    e = base::RenameNoReplace(part, *fresh);
    (void)base::Remove(*fresh + std::string(engine::kPartSuffix));
    if (!e) {
      std::lock_guard lock(mu);
      req.Path = *fresh;
      path = *fresh;
    }
  }
  if (e) return DiskWrite(e);
  (void)base::SyncDir(base::Dir(path));
  return {};
}

void TransferImpl::firstStored() {
  std::function<void()> fn;
  {
    std::lock_guard lock(firstMu);
    if (wroteAny.exchange(true)) return;
    fn = std::move(onFirst);
  }
  if (fn) fn();
}

State TransferImpl::stateLocked() const {
  State st;
  st.Version = 1;
  st.URL = WithoutUser(info.URL);
  st.Size = info.Size;
  st.ETag = info.ETag;
  st.LastModified = info.LastModified;
  st.Ranges.reserve(segs.size());
  for (const auto& s : segs) {
    std::lock_guard sl(s->mu);
    st.Ranges.push_back(Range{s->start, s->end, s->done});
  }
  return st;
}

base::Result<std::shared_ptr<Transfer>> Client::Start(const base::Context& ctx, const Request& req) {
  Info info;
  if (req.Probed) {
    info = *req.Probed;
  } else {
    auto p = Probe(ctx, req.URL, req.Header, req.Cookies);
    if (!p) return base::Fail(p.error());
    info = std::move(*p);
  }
  auto t = std::make_unique<TransferImpl>();
  t->c = weak_from_this().lock();
  if (!t->c) t->c = std::shared_ptr<Client>(std::shared_ptr<Client>(), this);  // not owned by a shared_ptr
  t->req = req;
  t->part = req.Path + std::string(engine::kPartSuffix);
  t->clock = &clock();
  t->own = engine::NewLimiter(req.Limit, *t->clock);
  t->limits = engine::Limiters{t->own, opts_.Limiter};
  t->info = std::move(info);
  t->conns = connectionsFor(req.Connections, t->info);
  t->sampled = t->clock->Steady();
  t->sampledAt = t->clock->Now();
  if (base::Error e = t->open()) return base::Fail(e);
  for (int i = 1; i <= t->conns; i++) {
    auto w = std::make_unique<worker>();
    w->id = i;
    if (!t->map) w->buf = std::make_unique_for_overwrite<char[]>(kWorkerBuffer);
    t->workers.push_back(std::move(w));
  }
  std::tie(t->ctx, t->cancel) = base::WithCancelCause(ctx);
  TransferImpl* p = t.get();
  t->runner = std::jthread([p] { p->run(); });
  return std::make_shared<Transfer>(std::move(t));
}

Transfer::Transfer(std::unique_ptr<TransferImpl> impl) : impl_(std::move(impl)) {}

Transfer::~Transfer() { Close(); }

void Transfer::Close() {
  impl_->cancel(ErrTransferClosed);
  if (impl_->runner.joinable()) impl_->runner.join();
}

Checkpointed Transfer::Checkpoint() {
  Checkpointed out;
  {
    std::lock_guard lock(impl_->mu);
    out.State = impl_->stateLocked();
  }
  std::lock_guard lock(impl_->fileMu);
  if (!impl_->closed && ::fdatasync(impl_->fd) != 0)
    out.Err = DiskWrite(base::PathError("sync", impl_->part, errno));
  return out;
}

State Transfer::State() const {
  std::lock_guard lock(impl_->mu);
  return impl_->stateLocked();
}

Snapshot Transfer::Snapshot() const {
  httpdl::Snapshot out;
  std::lock_guard lock(impl_->mu);
  out.Size = impl_->info.Size;
  out.Speed = impl_->speed;
  out.SampledAt = impl_->sampledAt;
  for (const auto& w : impl_->workers) out.Connections += w->cancel.has_value();
  out.Segments.reserve(impl_->segs.size());
  for (const auto& s : impl_->segs) {
    model::Segment m;
    {
      std::lock_guard sl(s->mu);
      m.Start = s->start;
      m.Done = s->done;
      m.End = s->end == kOpenEnd ? s->start + s->done : s->end;
    }
    m.Prev = std::min(m.Done, s->prev);
    m.Speed = s->speed;
    m.Thread = s->thread;
    out.Downloaded += m.Done;
    out.Segments.push_back(m);
  }
  return out;
}

void Transfer::SetLimit(std::int64_t limit) { impl_->own->SetLimit(limit); }

void Transfer::OnFirstBytes(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->firstMu);
    if (!impl_->wroteAny.load()) {
      impl_->onFirst = std::move(fn);
      return;
    }
  }
  if (fn) fn();
}

const base::Signal& Transfer::Done() const { return impl_->done; }

base::Error Transfer::Wait() {
  impl_->done.Wait();
  return impl_->err;
}

Info Transfer::Info() const {
  std::lock_guard lock(impl_->mu);
  return impl_->info;
}

bool Transfer::Resumed() const { return impl_->resumed; }
bool Transfer::Restarted() const { return impl_->restarted; }

std::string Transfer::Path() const {
  std::lock_guard lock(impl_->mu);
  return impl_->req.Path;
}

}  // namespace wendloft::httpdl
