// The connection workers of a segmented transfer and its monitor: taking and
// splitting segments, one ranged request at a time, retries, and the watchdog
// that replaces stalled and far slower connections.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "engine/httpdl/header.h"
#include "engine/httpdl/parse.h"
#include "engine/httpdl/transfer_impl.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::httpdl {
namespace {

// The validator If-Range carries: a strong ETag, else the Last-Modified.
std::string validator(const Info& info) {
  if (!info.ETag.empty() && !info.ETag.starts_with("W/")) return info.ETag;
  return info.LastModified;
}

// A failed send or read of one request: the transfer's cause once it has
// ended, the watchdog's cause when it cancelled the request, else as any
// network failure.
failure classify(const base::Context& transfer, const base::Context& request, const base::Error& err) {
  if (transfer.Done().IsSet()) return {.err = transfer.Cause()};
  if (request.Done().IsSet()) {
    base::Error cause = request.Cause();
    if (base::Is(cause, ErrFarSlower)) return {.err = ErrFarSlower, .retry = true};
    if (base::Is(cause, ErrStalled))
      return {.err = model::Errorf(model::code::kNetFailed, {}, ErrStalled), .retry = true};
  }
  return netFailure(request, err);
}

base::Error UnexpectedEOF() {
  auto info = std::make_shared<NetError>();
  info->eof = true;
  return base::WithPayload("unexpected EOF", info);
}

// Receives one ranged answer into the worker's buffer and stores it in place.
class fetchSink final : public Sink {
 public:
  fetchSink(TransferImpl& t, worker& w, segment& s, const Info& info, const base::Context& request,
            std::int64_t pos, std::int64_t end)
      : pos(pos), end(end), t_(t), w_(w), s_(s), info_(info), request_(request), lastStore_(t.clock->Steady()),
        taken_(pos), dropped_(FileMap::PageStart(pos)) {}

  ~fetchSink() override {
    if (t_.map) t_.map->Drop(dropped_, taken_);
  }

  base::Error Head(const Response& r) override {
    if (!info_.Ranges) {
      if (r.status == 200) return {};
      fail = statusFailure(r, t_.clock->Now());
      return fail.err;
    }
    if (r.status == 206) {
      std::string text = r.Get("Content-Range");
      ContentRange cr = contentRange(text);
      if (cr.valid && cr.first == pos && cr.last < end && cr.total == info_.Size) {
        end = cr.last + 1;  // the server may send less than asked
        return {};
      }
      fail = {.err = model::Errorf(model::code::kHTTPBadRange, {},
                                   base::Errorf("asked %d-%d of %d, got %q", pos, end - 1, info_.Size, text))};
      return fail.err;
    }
    if (r.status == 200) {
      // The server ignored the range (and If-Range): with a validator, the file changed.
      if (!validator(info_).empty()) fail = {.err = model::Errorf(model::code::kHTTPChanged)};
      else
        fail = {.err = model::Errorf(model::code::kHTTPBadRange, {},
                                     base::New("a range was answered with the whole file"))};
      return fail.err;
    }
    fail = statusFailure(r, t_.clock->Now());
    return fail.err;
  }

  base::Error Body(std::string_view bytes) override {
    if (t_.map) return mapped(bytes);
    while (!bytes.empty()) {
      const std::int64_t limit = limitNow();
      if (pos + static_cast<std::int64_t>(buffered_) >= limit) return reachLimit();
      std::size_t n = std::min({bytes.size(), kWorkerBuffer - buffered_,
                                static_cast<std::size_t>(limit - pos - static_cast<std::int64_t>(buffered_)),
                                static_cast<std::size_t>(t_.limits.Chunk())});
      std::memcpy(w_.buf.get() + buffered_, bytes.data(), n);
      bytes.remove_prefix(n);
      buffered_ += n;
      if (base::Error err = read(n)) {
        failure sf = store();
        fail = sf ? sf : classify(t_.ctx, request_, err);
        return fail.err;
      }
      // The transfer's first bytes are stored at once, so that its first figures come early.
      if (buffered_ == kWorkerBuffer || !t_.wroteAny.load(std::memory_order_relaxed) ||
          t_.clock->Steady() - lastStore_ > kStoreInterval) {
        if (failure sf = store()) {
          fail = sf;
          return fail.err;
        }
      }
    }
    // A split left less than this answer holds: stop it here. At the answer's
    // own end the body finishes by itself, which keeps the connection.
    if (const std::int64_t limit = limitNow(); limit < end && pos + static_cast<std::int64_t>(buffered_) >= limit)
      return reachLimit();
    return {};
  }

  // Writes what is buffered at pos, up to the segment's current end (bytes
  // beyond it belong to a segment split off meanwhile and are dropped).
  failure store() {
    bool firstNow = false;
    failure f = storeLocked(firstNow);
    if (firstNow) t_.firstStored();
    return f;
  }

  std::int64_t limitNow() {
    std::lock_guard lock(s_.mu);
    return std::min(end, s_.end);
  }

  failure fail;
  bool reached = false;  // stopped at the end of what was asked or what is left
  bool stored = false;   // bytes were stored during this request
  std::int64_t pos;
  std::int64_t end;

 private:
  failure storeLocked(bool& firstNow) {
    std::lock_guard lock(s_.mu);
    std::int64_t e = std::clamp<std::int64_t>(static_cast<std::int64_t>(buffered_), 0, s_.end - pos);
    const char* p = w_.buf.get();
    std::int64_t off = pos;
    for (std::int64_t left = e; left > 0;) {
      ssize_t n = ::pwrite(t_.fd, p, static_cast<std::size_t>(left), off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int code = n < 0 ? errno : EIO;
        buffered_ = 0;
        return {.err = model::Errorf(model::code::kDiskWrite, {}, base::PathError("write", t_.part, code))};
      }
      p += n;
      off += n;
      left -= n;
    }
    s_.done += e;
    pos += e;
    buffered_ = 0;
    lastStore_ = t_.clock->Steady();
    if (e > 0) {
      stored = true;
      firstNow = !t_.wroteAny.load(std::memory_order_relaxed);
    }
    return {};
  }

  // Marks n bytes read and, under a speed limit, waits for their tokens; the limiter's error.
  base::Error read(std::size_t n) {
    w_.lastRead.store(t_.nowNanos());
    if (!t_.limits.Limited()) return {};
    // Waiting for tokens is not silence on the connection.
    w_.waitingTokens.store(true);
    base::Error err = t_.limits.Wait(request_, static_cast<std::int64_t>(n));
    w_.lastRead.store(t_.nowNanos());
    w_.waitingTokens.store(false);
    return err;
  }

  // Stores each piece as it comes, straight into the mapped file.
  base::Error mapped(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::int64_t limit = limitNow();
      if (pos >= limit) return reachLimit();
      const std::size_t n = std::min({bytes.size(), static_cast<std::size_t>(limit - pos),
                                      static_cast<std::size_t>(t_.limits.Chunk())});
      if (failure sf = copyIn(bytes.data(), n)) {
        fail = sf;
        return fail.err;
      }
      bytes.remove_prefix(n);  // what a split gave away meanwhile is dropped with it
      if (base::Error err = read(n)) {
        fail = classify(t_.ctx, request_, err);
        return fail.err;
      }
    }
    if (const std::int64_t limit = limitNow(); limit < end && pos >= limit) return reachLimit();
    return {};
  }

  // Copies n bytes at pos, up to the segment's current end, having taken the file's pages
  // for them first (outside the segment's lock: that is where the time goes).
  failure copyIn(const char* bytes, std::size_t n) {
    FileMap& m = *t_.map;
    const std::int64_t to = pos + static_cast<std::int64_t>(n);
    if (to > taken_) {
      const std::int64_t next = std::min(m.Size(), (to + kMapWindow - 1) / kMapWindow * kMapWindow);
      if (int err = m.Take(std::max(taken_, pos), next))
        return {.err = model::Errorf(model::code::kDiskWrite, {}, base::PathError("allocate", t_.part, err))};
      taken_ = next;
      m.Drop(dropped_, pos);
      dropped_ = std::max(dropped_, FileMap::PageStart(pos));
    }
    bool firstNow = false;
    {
      std::lock_guard lock(s_.mu);
      const std::int64_t e = std::clamp<std::int64_t>(static_cast<std::int64_t>(n), 0, s_.end - pos);
      if (e > 0 && !m.Copy(pos, bytes, static_cast<std::size_t>(e)))
        return {.err = model::Errorf(model::code::kDiskWrite, {}, base::PathError("write", t_.part, EIO))};
      s_.done += e;
      pos += e;
      lastStore_ = t_.clock->Steady();
      if (e > 0) {
        stored = true;
        firstNow = !t_.wroteAny.load(std::memory_order_relaxed);
      }
    }
    if (firstNow) t_.firstStored();
    return {};
  }

  base::Error reachLimit() {
    if (failure sf = store()) {
      fail = sf;
      return fail.err;
    }
    reached = true;
    return ErrStopBody;
  }

  TransferImpl& t_;
  worker& w_;
  segment& s_;
  const Info& info_;
  const base::Context& request_;
  std::size_t buffered_ = 0;
  std::chrono::steady_clock::time_point lastStore_;
  // With the file mapped: where the pages this request took end, and where those it has
  // not let go of yet begin.
  std::int64_t taken_;
  std::int64_t dropped_;
};

}  // namespace

base::Error TransferImpl::work(worker& w) {
  const engine::Backoff& backoff = c->Opts().Backoff;
  std::shared_ptr<segment> seg;
  int attempts = 0;
  for (;;) {
    if (!seg) {
      seg = take(w);
      if (!seg) return {};
      attempts = 0;
    }
    failure f = fetch(w, *seg);
    if (!f) {
      bool complete = false;
      {
        std::lock_guard lock(seg->mu);
        complete = seg->remainingLocked() <= 0;
      }
      if (complete) {
        std::lock_guard lock(mu);
        seg->thread = 0;
        seg.reset();
      }
      continue;  // else the server sent less than asked: ask for the rest
    }
    if (!f.retry) return f.err;
    if (base::Is(f.err, ErrFarSlower)) continue;  // a new request at once, no attempt counted
    if (f.refused && !f.progress && leave(w, seg)) return {};
    attempts = f.progress ? 1 : attempts + 1;
    if (attempts < backoff.Attempts) {
      if (base::Error e = engine::Sleep(ctx, *clock, backoff.Delay(attempts, f.retryAfter))) return e;
      continue;
    }
    if (leave(w, seg)) return {};
    return f.err;
  }
}

std::shared_ptr<segment> TransferImpl::take(worker& w) {
  std::lock_guard lock(mu);
  for (const auto& s : segs) {
    if (s->thread != 0) continue;
    std::lock_guard sl(s->mu);
    if (s->remainingLocked() > 0) {
      s->thread = w.id;
      return s;
    }
  }
  // Under a speed limit more connections gain nothing.
  if (info.Ranges && !limits.Limited()) {
    std::size_t best = segs.size();
    std::int64_t most = -1;
    for (std::size_t i = 0; i < segs.size(); i++) {
      if (segs[i]->thread == 0) continue;
      std::lock_guard sl(segs[i]->mu);
      if (std::int64_t r = segs[i]->remainingLocked(); r > most) {
        most = r;
        best = i;
      }
    }
    if (best < segs.size()) {
      segment& old = *segs[best];
      std::lock_guard sl(old.mu);
      const std::int64_t r = old.remainingLocked();
      const std::int64_t from = old.start + old.done;
      const std::int64_t at = (from + r / 2) / kSplitAlign * kSplitAlign;
      if (r >= 2 * c->Opts().MinSplit && at > from) {
        auto fresh = std::make_shared<segment>(at, old.end);
        fresh->thread = w.id;
        old.end = at;
        segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(best) + 1, fresh);
        return fresh;
      }
    }
  }
  working--;
  return nullptr;
}

bool TransferImpl::leave(worker&, std::shared_ptr<segment>& seg) {
  std::lock_guard lock(mu);
  if (working <= 1) return false;  // the last worker keeps trying
  working--;
  seg->thread = 0;
  seg.reset();
  return true;
}

failure TransferImpl::fetch(worker& w, segment& s) {
  Info probe;
  {
    std::lock_guard lock(mu);
    probe = info;
  }
  std::int64_t pos = 0, end = 0;
  {
    std::lock_guard lock(s.mu);
    if (!probe.Ranges) s.done = 0;  // only the whole file can be fetched
    pos = s.start + s.done;
    end = s.end;
  }
  if (pos >= end) return {};

  auto [request, cancelRequest] = base::WithCancelCause(ctx);
  {
    std::lock_guard lock(mu);
    w.cancel = cancelRequest;
    w.lastRead.store(nowNanos());
  }
  struct Release {
    TransferImpl& t;
    worker& w;
    base::CancelFunc cancel;
    ~Release() {
      {
        std::lock_guard lock(t.mu);
        w.cancel.reset();
      }
      cancel();
    }
  } release{*this, w, cancelRequest};

  // The header was given for the first URL: the final one of a redirect gets its
  // secrets only when the redirect would have kept them.
  auto wire = c->newRequest(request, probe.URL, req.Header, req.URL, &req.Cookies);
  if (!wire) return {.err = wire.error()};
  wire->buffer = static_cast<std::size_t>(limits.Chunk());
  if (probe.Ranges) {
    setField(wire->header, "Range", base::Sprintf("bytes=%d-%d", pos, end - 1));
    if (std::string v = validator(probe); !v.empty()) setField(wire->header, "If-Range", v);
  }

  fetchSink sink(*this, w, s, probe, request, pos, end);
  base::Error e = c->http_->Do(request, *wire, sink);
  failure f;
  if (sink.fail) {
    f = sink.fail;
  } else if (e) {
    f = sink.store();
    if (!f) f = classify(ctx, request, e);
  } else if (!sink.reached) {
    // The body ended.
    f = sink.store();
    if (!f && probe.Size < 0) {
      std::lock_guard lock(mu);
      std::lock_guard sl(s.mu);
      s.end = sink.pos;
      info.Size = sink.pos;
    } else if (!f && sink.pos < sink.limitNow()) {
      f = classify(ctx, request, UnexpectedEOF());
    }
  }
  // Without ranges every request starts over at byte 0: what it stored is no progress,
  // so a server that always sends less than it announces uses up the tries.
  f.progress = sink.stored && probe.Ranges;
  return f;
}

void TransferImpl::monitor(const base::Context& stop) {
  for (;;) {
    if (base::Sleep(stop, *clock, c->Opts().MonitorTick)) return;
    sample();
    watch();
  }
}

void TransferImpl::sample() {
  std::lock_guard lock(mu);
  const auto now = clock->Steady();
  const double dt = std::chrono::duration<double>(now - sampled).count();
  if (dt <= 0.05) return;
  std::int64_t sum = 0;
  for (const auto& s : segs) {
    std::int64_t d = 0;
    bool complete = false;
    {
      std::lock_guard sl(s->mu);
      d = s->done;
      complete = s->remainingLocked() <= 0;
    }
    s->prev = s->sample;
    s->sample = d;
    // A server without ranges starts over at 0: no negative speeds.
    const auto rate = std::max<std::int64_t>(0, static_cast<std::int64_t>(static_cast<double>(d - s->prev) / dt));
    s->speed = (s->speed + rate) / 2;
    if (s->thread == 0 && complete) s->speed = 0;
    sum += rate;
  }
  speed = (speed + sum) / 2;
  sampled = now;
  sampledAt = clock->Now();
}

void TransferImpl::watch() {
  std::vector<base::CancelFunc> stalled, slow;
  {
    std::lock_guard lock(mu);
    const std::int64_t now = nowNanos();
    const std::int64_t stall =
        std::chrono::duration_cast<std::chrono::nanoseconds>(c->Opts().StallTimeout).count();
    for (const auto& w : workers) {
      if (w->cancel && !w->waitingTokens.load() && now - w->lastRead.load() > stall) stalled.push_back(*w->cancel);
    }
    if (!limits.Limited() && info.Ranges) {
      std::vector<std::int64_t> speeds;
      for (const auto& s : segs)
        if (s->thread != 0) speeds.push_back(s->speed);
      if (speeds.size() >= static_cast<std::size_t>(kSlowMinBusy)) {
        std::sort(speeds.begin(), speeds.end());
        const std::int64_t median = speeds[speeds.size() / 2];
        const std::int64_t minLeft = 4 * c->Opts().MinSplit;
        for (const auto& s : segs) {
          std::int64_t left = 0;
          {
            std::lock_guard sl(s->mu);
            left = s->remainingLocked();
          }
          if (s->thread == 0 || left < minLeft || s->speed * kSlowFactor >= median) {
            s->slow = 0;
            continue;
          }
          if (++s->slow < kSlowSamples) continue;
          s->slow = 0;
          for (const auto& w : workers)
            if (w->id == s->thread && w->cancel) slow.push_back(*w->cancel);
        }
      }
    }
  }
  for (const auto& cancel : stalled) cancel(ErrStalled);
  for (const auto& cancel : slow) cancel(ErrFarSlower);
}

}  // namespace wendloft::httpdl
