/*
 * Turns a planned HLS or DASH stream into one file on disk. Engine::Start reads the playlists on
 * the caller's thread, then transfer::prepare restores or claims a path and starts the runner
 * thread. There, run hands segments to a pool of workers; fetch downloads, decrypts and stores
 * each one as its own file, and assemble joins them per track and renames or remuxes the result.
 * Checkpoint and Progress may be called meanwhile and share the marks, path and byte count with
 * the workers under one mutex. The outcome is stored before the done signal is set, which is what
 * Wait relies on.
 */
#include "engine/stream/stream_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/utf8.h"
#include "engine/httpdl/header.h"
#include "engine/stream/manifest.h"
#include "engine/stream/run.h"
#include "engine/stream/sniff.h"
#include "model/codes.h"
#include "model/cookie.h"
#include "model/error.h"

namespace wendloft::stream {

// The resume state of a transfer.
struct resumeState {
  std::string Path{};
  std::vector<std::string> Done{};    // per track: "1" fetched, "0" not, per segment
  std::vector<bool> Init{};           // per track: the initialization segment is fetched
  std::vector<std::string> Tracks{};  // per track: the playlist or representation
};

}  // namespace wendloft::stream

template <>
struct wendloft::base::JsonFields<wendloft::stream::resumeState> {
  static constexpr std::string_view kName = "state";
  static auto Fields() {
    using wendloft::stream::resumeState;
    return std::tuple(Field("path", &resumeState::Path), Field("done", &resumeState::Done),
                      Field("init", &resumeState::Init), Field("tracks", &resumeState::Tracks));
  }
};

namespace wendloft::stream {
namespace {

// Size limits handed to the client with each request: 16 MiB for a playlist, 256 MiB for a
// segment, 64 bytes for a key. fetch holds a whole segment in memory, so the segment limit counts
// once per worker.
constexpr std::int64_t kMaxPlaylist = 16 << 20;
constexpr std::int64_t kMaxSegment = 256 << 20;
constexpr std::int64_t kMaxKey = 64;
constexpr int kMaxCells = 400;
constexpr std::chrono::milliseconds kSampleEvery{500};

// Ends a transfer that is destroyed while it runs.
const base::Error ErrClosed = base::New("stream: transfer closed");

base::Error diskWrite(base::Error cause) { return model::Errorf(model::code::kDiskWrite, {}, std::move(cause)); }

// The request header of every request of a transfer.
struct headers {
  httpdl::Header base;
  std::vector<model::Cookie> cookies;

  // A Cookie field given with the job wins over the cookie list. Otherwise the field is worked out
  // anew for each URL, because playlists, keys and segments may lie on different hosts.
  httpdl::Header of(std::string_view url) const {
    if (httpdl::hasField(base, "Cookie")) return base;
    std::string cookie = model::CookieHeader(url, cookies);
    if (cookie.empty()) return base;
    httpdl::Header h = base;
    h["Cookie"] = std::move(cookie);
    return h;
  }
};

// The stem and extension of a path's last element.
std::string_view extOf(std::string_view p) {
  std::size_t slash = p.find_last_of("/\\");
  std::size_t dot = p.rfind('.');
  // A dot before the last slash belongs to a folder, so "a.b/c" has no extension. The result
  // includes the dot: "x.tar.gz" gives ".gz".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return p.substr(dot);
}

// The job's name, else the last element of the URL's path without its
// extension ("video" when nothing is left); ".mp4" added when the name has no
// extension or one longer than 5 characters.
std::string chooseName(const engine::Job& job) {
  std::string name = job.Name;
  if (name.empty()) {
    std::string p;
    if (auto u = base::ParseURL(job.Resource.URL)) p = u->Path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // An empty path, also the result of a URL that does not parse, becomes "." and so ends as
    // "video". "/a/index.m3u8" gives "index", which becomes "index.mp4" below.
    if (p.empty()) p = ".";
    else if (p != "/") p = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    std::string_view ext = extOf(p);
    name = p.substr(0, p.size() - ext.size());
    if (name.empty() || name == "." || name == "/") name = "video";
  }
  std::string_view ext = extOf(name);
  // The 5 characters include the dot: ".webm" stays, while "Part 1.25 final" has the extension
  // ".25 final" and becomes "Part 1.25 final.mp4".
  if (ext.empty() || ext.size() > 5) name += ".mp4";
  return name;
}

std::string dirOf(const std::string& p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash);
}

// Segment 12 of track 0 is "0-000012" and its initialization segment "0-init". The name depends on
// nothing but the two numbers, which is how a resumed transfer finds the files of an earlier run.
std::string segName(int track, int index) {
  return index < 0 ? base::Sprintf("%d-init", track) : base::Sprintf("%d-%06d", track, index);
}

// AES-CBC without padding; the key's length picks AES-128, -192 or -256.
base::Result<std::string> cbcDecrypt(const std::string& k, const std::string& iv, const std::string& body) {
  // Any length other than 16 or 24 falls through to AES-256, which reads 32 key bytes, so the
  // caller must check the length first, as decrypt does.
  const EVP_CIPHER* c = k.size() == 16 ? EVP_aes_128_cbc() : k.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return base::Fail(base::New("stream: out of memory"));
  std::string out(body.size() + 16, '\0');
  int n = 0, m = 0;
  bool ok = EVP_DecryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(k.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                              reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return base::Fail(base::New("stream: decryption failed"));
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// Drops PKCS#7 pad bytes when they are there; keeps every byte otherwise.
void unpad(std::string& b) {
  if (b.empty()) return;
  const unsigned n = static_cast<unsigned char>(b.back());
  // The last byte names the pad length, 1 to 16, and that many bytes at the end must all hold it.
  // A body ending in 04 04 04 04 loses four bytes; one ending in 03 04 keeps both.
  if (n < 1 || n > 16 || b.size() < n) return;
  for (std::size_t i = b.size() - n; i < b.size(); i++)
    if (static_cast<unsigned char>(b[i]) != n) return;
  b.resize(b.size() - n);
}

// The demuxer of a joined track file, from its first bytes.
base::Result<std::string> sniff(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    int e = errno;
    ::close(fd);
    return base::Fail(base::PathError("stat", path, e));
  }
  auto read = [fd](std::int64_t off, std::span<std::uint8_t> buf) -> std::size_t {
    std::size_t got = 0;
    // pread may return less than was asked, so it is repeated until the buffer is full. demuxerOf
    // then sees a short count only at the end of the file or after a read error.
    while (got < buf.size()) {
      ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(off) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
  std::string d(demuxerOf(st.st_size, read));
  ::close(fd);
  return d;
}

// Appends the file to fd.
base::Error appendFile(int fd, const std::string& from) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::PathError("open", from, errno);
  std::string buf(1 << 20, '\0');
  base::Error err;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::PathError("read", from, errno);
      break;
    }
    if (n == 0) break;
    // write may take only part of the buffer; off moves on by what was taken, so the rest follows
    // without a gap or a repeat.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = base::PathError("write", from, errno);
        break;
      }
      off += w;
    }
    if (err) break;
  }
  ::close(in);
  return err;
}

struct job {
  int track = 0;
  int index = 0;  // -1: the track's initialization segment
};

class transfer final : public engine::Transfer {
 public:
  transfer(std::shared_ptr<httpdl::Client> http, std::shared_ptr<Tools> tools, int conns)
      : http_(std::move(http)), tools_(std::move(tools)), conns_(conns),
        clock_(http_->Opts().Clock ? *http_->Opts().Clock : base::RealClock()) {}

  // The cancel must come before the join: the runner waits for its workers, and they stop taking
  // jobs once the context has ended.
  ~transfer() override {
    cancel_(ErrClosed);
    if (runner_.joinable()) runner_.join();
  }

  base::Error prepare(const base::Context& ctx, const engine::Job& j, headers h, std::vector<track> tracks);

  // Segments 0 and 2 of three fetched give "101". The marks stay set while assemble deletes the
  // joined segment files, so a state may list files that are gone; prepare checks for each one.
  base::Result<std::string> Checkpoint() override {
    resumeState st;
    std::lock_guard lock(mu_);
    st.Path = path_;
    for (std::size_t i = 0; i < tracks_.size(); i++) {
      std::string d;
      for (bool m : marks_[i]) d += m ? '1' : '0';
      st.Done.push_back(std::move(d));
      st.Init.push_back(inits_[i]);
      st.Tracks.push_back(tracks_[i].source);
    }
    return base::DumpJSON(base::EncodeJSON(st));
  }
  const base::Signal& Done() const override { return done_; }
  engine::Progress Progress() const override;
  void SetLimit(std::int64_t limit) override { own_->SetLimit(limit); }
  base::Error Wait() override {
    done_.Wait();
    return err_;
  }

 private:
  void run();
  base::Error fetch(const job& j);
  base::Error decrypt(const segment& s, std::string& body);
  base::Error assemble();
  base::Error remux(const std::string& ffmpeg, const std::vector<std::string>& formats, const std::string& output);

  std::shared_ptr<httpdl::Client> http_;
  std::shared_ptr<Tools> tools_;
  int conns_;
  base::Clock& clock_;
  headers header_;
  std::vector<track> tracks_;
  std::string work_;
  // Limits segment downloads only; playlist and key requests are made without a limiter.
  std::shared_ptr<engine::Limiter> own_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Signal done_;
  base::Error err_;  // set before done_
  std::atomic<int> active_{0};

  // Once the runner has started, guards path_, marks_, inits_, bytes_, the speed sample, keys_ and
  // first_. tracks_ and work_ are not changed after prepare, so the workers read them without it.
  mutable std::mutex mu_;
  std::string path_;
  std::vector<std::vector<bool>> marks_;
  std::vector<bool> inits_;
  std::int64_t bytes_ = 0;
  mutable std::chrono::steady_clock::time_point sampled_;
  mutable base::Time sampledAt_{};
  mutable std::int64_t prev_ = 0;
  mutable std::int64_t speed_ = 0;
  std::map<std::string, std::string> keys_;
  std::mutex keyFetchMu_;  // held only around a key's fetch, never with mu_ waiting on it
  base::Error first_;

  std::jthread runner_;
};

base::Error transfer::prepare(const base::Context& ctx, const engine::Job& j, headers h, std::vector<track> tracks) {
  header_ = std::move(h);
  tracks_ = std::move(tracks);
  own_ = engine::NewLimiter(j.Limit, clock_);
  sampled_ = clock_.Steady();
  sampledAt_ = clock_.Now();
  const std::size_t n = tracks_.size();

  // A state is kept when it names a path and one entry per track; a track whose
  // source changed starts again, one whose segment count changed drops it all.
  resumeState st;
  bool keep = false;
  std::vector<bool> fresh(n, false);
  if (!j.State.empty() && !base::DecodeJSONText(j.State, st) && !st.Path.empty() && st.Done.size() == n) {
    keep = true;
    for (std::size_t i = 0; i < n; i++) {
      // With two tracks stored as "110" and "11", a new source for the second clears only that
      // track, and the first keeps its two segments. A changed count under the same source means
      // the indexes can no longer be matched, so the path is given up too.
      if (st.Tracks.size() == n && st.Tracks[i] != tracks_[i].source) fresh[i] = true;
      else if (st.Done[i].size() != tracks_[i].segments.size()) keep = false;
    }
  }
  if (keep) {
    path_ = st.Path;
  } else {
    auto p = engine::Reserve(j.Dir, chooseName(j));
    if (!p) return diskWrite(p.error());
    path_ = std::move(*p);
  }
  // The folder's name comes from the path, so a kept path leads back to the segments already on
  // disk.
  work_ = path_ + std::string(engine::kPartSuffix) + ".d";
  if (base::Error e = base::MakeDirs(work_, 0755)) return diskWrite(e);

  marks_.resize(n);
  inits_.assign(n, false);
  for (std::size_t i = 0; i < n; i++) {
    marks_[i].assign(tracks_[i].segments.size(), false);
    if (!keep || fresh[i]) continue;
    for (std::size_t k = 0; k < marks_[i].size(); k++) {
      if (st.Done[i][k] != '1') continue;
      // A mark counts only if its file is still there; otherwise the segment is fetched again. The
      // sizes found are added up so that progress goes on from where it was.
      auto size = base::FileSize(work_ + "/" + segName(static_cast<int>(i), static_cast<int>(k)));
      if (!size) continue;
      marks_[i][k] = true;
      bytes_ += *size;
    }
    if (st.Init.size() == n && st.Init[i] && tracks_[i].init) {
      auto exists = base::Exists(work_ + "/" + segName(static_cast<int>(i), -1));
      inits_[i] = exists && *exists;
    }
  }
  // Without this the first speed sample would count the bytes of the earlier run as just
  // downloaded.
  prev_ = bytes_;
  std::tie(ctx_, cancel_) = base::WithCancelCause(ctx);
  // Started last, because the new thread reads the members set above.
  runner_ = std::jthread([this] { run(); });
  return {};
}

void transfer::run() {
  std::vector<job> jobs;
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < tracks_.size(); i++) {
      // Tracks go in order, each with its initialization segment first. Tracks of two segments and
      // one give (0,-1), (0,0), (0,1), (1,-1), (1,0), less what is already there.
      if (tracks_[i].init && !inits_[i]) jobs.push_back({static_cast<int>(i), -1});
      for (std::size_t k = 0; k < marks_[i].size(); k++)
        if (!marks_[i][k]) jobs.push_back({static_cast<int>(i), static_cast<int>(k)});
    }
  }
  int workers = conns_ <= 0 ? kDefaultConns : conns_;
  // No more workers than jobs: 3 jobs with 6 connections start 3. With nothing left to fetch one
  // worker still starts and returns at once, and the run goes on to assemble.
  workers = std::max(1, std::min<int>(workers, static_cast<int>(jobs.size())));

  // Jobs go out one at a time in list order, and none once the context ended.
  std::mutex feedMu;
  std::size_t next = 0;
  {
    // The pool is destroyed at the end of this block, which joins every worker. assemble therefore
    // starts only when no fetch is running, and the locals the workers refer to outlive them.
    std::vector<std::jthread> pool;
    for (int w = 0; w < workers; w++) {
      pool.emplace_back([&] {
        for (;;) {
          job j;
          {
            std::lock_guard lock(feedMu);
            if (next >= jobs.size() || ctx_.Done().IsSet()) return;
            j = jobs[next++];
          }
          active_.fetch_add(1);
          base::Error e = fetch(j);
          active_.fetch_sub(1);
          if (!e) continue;
          {
            std::lock_guard lock(mu_);
            // Only the first error is kept. The cancel that follows makes other fetches fail as
            // well, and their errors would hide the real reason.
            if (!first_) first_ = e;
          }
          cancel_(e);
        }
      });
    }
  }

  base::Error first;
  {
    std::lock_guard lock(mu_);
    first = first_;
  }
  base::Error out;
  if (first) {
    // If the context was ended from outside, for instance by a pause, the failed fetch is only a
    // result of that, so the context's cause is reported. If the fetch failed by itself, cancel_
    // made its error the cause and the two are the same.
    base::Error cause = ctx_.Cause();
    out = cause && !cause.SameAs(first) ? cause : first;
  } else if (ctx_.Err()) {
    out = ctx_.Cause();
  } else {
    out = assemble();
  }
  err_ = out;
  done_.Set();
}

base::Error transfer::fetch(const job& j) {
  const track& t = tracks_[static_cast<std::size_t>(j.track)];
  const segment& s = j.index < 0 ? *t.init : t.segments[static_cast<std::size_t>(j.index)];
  const std::string target = work_ + "/" + segName(j.track, j.index);
  std::string range;
  // Both ends of the range are inclusive: offset 1000 and length 500 give "bytes=1000-1499". A
  // length of 0 leaves the range empty and asks for the whole resource.
  if (s.length > 0) range = base::Sprintf("bytes=%d-%d", s.offset, s.offset + s.length - 1);
  auto body = http_->Get(ctx_, s.uri, header_.of(s.uri), range, kMaxSegment, own_);
  if (!body) return body.error();
  if (s.key) {
    if (base::Error e = decrypt(s, *body)) return e;
  }
  // Written under another name and then renamed, so a file with the segment's name holds all its
  // bytes. prepare depends on this, as it checks only that the file is there.
  const std::string tmp = target + ".tmp";
  if (base::Error e = base::WriteFile(tmp, *body, 0644)) return diskWrite(e);
  if (base::Error e = base::Rename(tmp, target)) return diskWrite(e);
  // The mark is set after the rename, so no checkpoint lists a segment before its file is in
  // place. The lock is needed even for different segments, since a vector<bool> packs neighbouring
  // marks into shared bytes.
  std::lock_guard lock(mu_);
  if (j.index < 0) inits_[static_cast<std::size_t>(j.track)] = true;
  else marks_[static_cast<std::size_t>(j.track)][static_cast<std::size_t>(j.index)] = true;
  bytes_ += static_cast<std::int64_t>(body->size());
  return {};
}

base::Error transfer::decrypt(const segment& s, std::string& body) {
  auto cached = [&](std::string& out) {
    std::lock_guard lock(mu_);
    auto it = keys_.find(s.key->uri);
    if (it == keys_.end()) return false;
    out = it->second;
    return true;
  };
  std::string k;
  if (!cached(k)) {
    // One fetch per key: workers that miss together wait for the first.
    std::lock_guard fetching(keyFetchMu_);
    // Looked up again because another worker may have stored the key during the wait for the lock.
    // A failed fetch stores nothing, so the next worker in line tries for itself.
    if (!cached(k)) {
      auto got = http_->Get(ctx_, s.key->uri, header_.of(s.key->uri), "", kMaxKey, nullptr);
      if (!got) return got.error();
      k = std::move(*got);
      std::lock_guard lock(mu_);
      keys_[s.key->uri] = k;
    }
  }
  // Checked before the cipher is picked: cbcDecrypt takes the key's length as given, and CBC data
  // comes in blocks of 16 bytes.
  if ((k.size() != 16 && k.size() != 24 && k.size() != 32) || body.size() % 16 != 0)
    return model::Errorf(model::code::kHTTPBadRange, {},
                         base::Errorf("stream: a key of %d bytes, a segment of %d", k.size(), body.size()));
  std::string iv;
  if (s.key->iv) {
    iv = *s.key->iv;
  } else {
    // Without an IV in the playlist, the segment's sequence number serves as one, big-endian in 16
    // bytes: 258 is 0x0102, so byte 14 is 1, byte 15 is 2 and the rest stay 0.
    iv.assign(16, '\0');
    auto seq = static_cast<std::uint64_t>(s.seq);
    for (int i = 0; i < 8; i++) iv[15 - i] = static_cast<char>(seq >> (8 * i) & 0xff);
  }
  auto plain = cbcDecrypt(k, iv, body);
  if (!plain) return plain.error();
  unpad(*plain);
  body = std::move(*plain);
  return {};
}

base::Error transfer::assemble() {
  std::vector<std::string> formats(tracks_.size());
  std::vector<bool> ts(tracks_.size(), false);
  for (std::size_t i = 0; i < tracks_.size(); i++) {
    const std::string file = work_ + base::Sprintf("/track-%d", i);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return diskWrite(base::PathError("open", file, errno));
    std::vector<std::string> parts;
    if (tracks_[i].init) parts.push_back(work_ + "/" + segName(static_cast<int>(i), -1));
    for (std::size_t k = 0; k < tracks_[i].segments.size(); k++)
      parts.push_back(work_ + "/" + segName(static_cast<int>(i), static_cast<int>(k)));
    base::Error err;
    // Each segment file is deleted as soon as it is joined, so the disk need not hold the whole
    // track twice. The initialization segment was listed first and so leads the file.
    for (std::size_t p = 0; p < parts.size() && !err; p++) {
      err = appendFile(fd, parts[p]);
      if (!err) err = base::Remove(parts[p]);
    }
    if (::close(fd) != 0 && !err) err = base::PathError("close", file, errno);
    if (err) return diskWrite(err);
    auto sniffed = sniff(file);
    if (!sniffed) return diskWrite(sniffed.error());
    formats[i] = *sniffed;
    ts[i] = formats[i] == "mpegts" && !tracks_[i].init;
  }

  std::string ffmpeg;
  if (tools_) {
    // Separate tracks cannot be joined without ffmpeg, so it may be downloaded for them. A single
    // track can be kept as it is, so ffmpeg is used only if already found.
    if (tracks_.size() > 1) {
      auto p = tools_->Ensure(ctx_, "ffmpeg", {});
      if (!p) return p.error();
      ffmpeg = *p;
    } else {
      ffmpeg = tools_->Find("ffmpeg").Path;
    }
  }

  std::string path, claimed;
  {
    std::lock_guard lock(mu_);
    path = claimed = path_;
  }
  std::string output = path + std::string(engine::kPartSuffix);
  const std::string first = work_ + "/track-0";
  bool movedTS = false;
  // A single track is just renamed, except a transport stream when ffmpeg is there, which goes to
  // remux like separate tracks do.
  if (tracks_.size() == 1 && !(ts[0] && !ffmpeg.empty())) {
    if (ts[0]) {
      // Kept as a transport stream under a free ".ts" name beside the claimed one.
      std::string base = path.substr(dirOf(path).size() + 1);
      base = base.substr(0, base.size() - extOf(base).size()) + ".ts";
      auto p = engine::Reserve(dirOf(path), base);
      if (!p) return diskWrite(p.error());
      path = *p;
      output = path + std::string(engine::kPartSuffix);
      movedTS = true;
      // From here on Progress and Checkpoint report the ".ts" name.
      std::lock_guard lock(mu_);
      path_ = path;
    }
    if (base::Error e = base::Rename(first, output)) return diskWrite(e);
  } else {
    if (ffmpeg.empty())
      return model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string("ffmpeg")}});
    if (base::Error e = remux(ffmpeg, formats, output)) return e;
  }
  // The finished file gets its final name only now, and the work folder goes after that, so a
  // failed remux or rename does not delete the joined tracks in it.
  if (base::Error e = base::Rename(output, path)) return diskWrite(e);
  if (base::Error e = base::RemoveAll(work_)) return diskWrite(e);
  // The part file under the first claimed name was not used for the output, so it is removed here;
  // if there is none, that is fine.
  if (movedTS) {
    if (base::Error e = base::Remove(claimed + std::string(engine::kPartSuffix)); e && !base::Is(e, base::ErrNotExist))
      return diskWrite(e);
  }
  return {};
}

base::Error transfer::remux(const std::string& ffmpeg, const std::vector<std::string>& formats,
                            const std::string& output) {
  // Each input's format is told (one of the few that read media only, by the bytes;
  // "mp4" when they are none of them) and only local files may be read, so nothing
  // in the downloaded bytes can make ffmpeg open other files or links. Paths go with
  // "file:" so that no name is taken for another protocol or an option.
  std::vector<std::string> argv{ffmpeg, "-hide_banner", "-loglevel", "error", "-y"};
  for (std::size_t i = 0; i < tracks_.size(); i++) {
    // ffmpeg applies these options to the next "-i" only, so they are repeated for each input.
    argv.insert(argv.end(), {"-protocol_whitelist", "file", "-f", formats[i].empty() ? "mp4" : formats[i], "-i",
                             "file:" + work_ + base::Sprintf("/track-%d", i)});
  }
  for (std::size_t i = 0; i < tracks_.size(); i++) argv.insert(argv.end(), {"-map", std::to_string(i)});
  // Streams are copied, not encoded again. The format is stated because the output still has its
  // part name, from which ffmpeg would otherwise have to guess it.
  argv.insert(argv.end(), {"-c", "copy", "-movflags", "+faststart", "-f", "mp4", "file:" + output});
  std::string out;
  base::Error e = runProgram(ctx_, argv, &out);
  if (!e) return {};
  // A program stopped because the context ended is reported as that, not as broken media.
  if (ctx_.Err()) return ctx_.Cause();
  // The last line of the output becomes the detail. Trimming comes first, or a closing newline
  // would leave that line empty.
  std::string_view all = base::TrimSpace(out);
  std::size_t nl = all.rfind('\n');
  std::string detail(base::TrimSpace(nl == std::string_view::npos ? all : all.substr(nl + 1)));
  return model::Errorf(model::code::kMediaFailed, {{"Detail", detail}}, e);
}

engine::Progress transfer::Progress() const {
  engine::Progress p;
  std::lock_guard lock(mu_);
  const auto now = clock_.Steady();
  // Calls within 500 ms of the last sample get the same speed again. Each new sample is averaged
  // with the old speed: 1000 before and 3000 bytes in one second give 2000, which smooths out
  // segments arriving in bursts.
  if (now - sampled_ >= kSampleEvery) {
    const double secs = std::chrono::duration<double>(now - sampled_).count();
    speed_ = (speed_ + static_cast<std::int64_t>(static_cast<double>(bytes_ - prev_) / secs)) / 2;
    prev_ = bytes_;
    sampled_ = now;
    sampledAt_ = clock_.Now();
  }
  std::vector<bool> all;
  for (const auto& m : marks_) all.insert(all.end(), m.begin(), m.end());
  const int total = static_cast<int>(all.size());
  int have = 0;
  for (bool b : all) have += b;
  p.Path = path_;
  // The total is estimated from the average so far: 10 of 40 segments with 5,000,000 bytes give
  // 20,000,000. It is -1 before the first segment and the real count once all are there.
  p.Size = have == 0 ? -1 : have == total ? bytes_ : static_cast<std::int64_t>(total) * bytes_ / have;
  p.Downloaded = bytes_;
  p.Speed = speed_;
  p.Connections = active_.load();
  p.SampledAt = sampledAt_;
  p.PiecesHave = have;
  p.PiecesTotal = total;
  const int cells = std::min(total, kMaxCells);
  p.Pieces.cells.assign(static_cast<std::size_t>(cells), model::kPieceMissing);
  for (int c = 0; c < cells; c++) {
    // Up to 400 segments have a cell each. With 1000, cell 0 covers segments 0 and 1 and cell 1
    // covers 2 to 4; a cell shows as had only when all its segments are.
    const int from = c * total / cells, to = std::max(from + 1, (c + 1) * total / cells);
    bool full = true;
    for (int k = from; k < to && full; k++) full = all[static_cast<std::size_t>(k)];
    if (full) p.Pieces.cells[static_cast<std::size_t>(c)] = model::kPieceHave;
  }
  return p;
}

}  // namespace

Engine::Engine(std::shared_ptr<httpdl::Client> http, std::shared_ptr<Tools> tools, int conns)
    : http_(std::move(http)), tools_(std::move(tools)), conns_(conns) {}

base::Result<std::shared_ptr<engine::Transfer>> Engine::Start(const base::Context& ctx, const engine::Job& job) {
  const model::Resource& res = job.Resource;
  headers h;
  for (const auto& [k, v] : res.Header) h.base[httpdl::canonicalKey(k)] = v;
  h.cookies = res.Cookies;

  auto http = http_;
  // h is captured by reference, so text must not be called after h is moved into prepare below.
  textFunc text = [&h, http](const base::Context& c, std::string_view url) -> base::Result<fetched> {
    auto body = http->Get(c, url, h.of(url), "", kMaxPlaylist, nullptr);
    if (!body) return base::Fail(body.error());
    auto u = base::ParseURL(url);
    if (!u) return base::Fail(model::Errorf(model::code::kHandlerNone, {}, u.error()));
    return fetched{.body = std::move(*body), .url = std::move(*u)};
  };
  // Planned before the transfer is made, so a stream that cannot be read claims no name and leaves
  // no folder.
  auto tracks = plan(ctx, text, res);
  if (!tracks) return base::Fail(tracks.error());

  auto t = std::make_shared<transfer>(http_, tools_, conns_);
  if (base::Error e = t->prepare(ctx, job, std::move(h), std::move(*tracks))) return base::Fail(e);
  return std::shared_ptr<engine::Transfer>(std::move(t));
}

}  // namespace wendloft::stream
