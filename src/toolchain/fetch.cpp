// The download operations: a GET with a stall watchdog, the SHA-256 check, the
// sums-file lookup and the latest-release lookup.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "engine/httpdl/client.h"
#include "toolchain/manager.h"

namespace wendloft::toolchain {
namespace {

using Steady = std::chrono::steady_clock;

// Cancels with the stall error once nothing came for the whole time-out; every
// kick starts the time-out again.
class stallWatch {
 public:
  // The state is shared with the timer's callback, so a check that runs late still finds it after
  // the watch is gone. The lock is held while arming because a very short time-out could start
  // check before timer is assigned.
  stallWatch(std::chrono::nanoseconds d, std::function<void()> fire) : st_(std::make_shared<state>()) {
    st_->d = d;
    st_->fire = std::move(fire);
    st_->last.store(Steady::now().time_since_epoch().count());
    std::lock_guard lock(st_->mu);
    arm(st_, d);
  }
  ~stallWatch() { stop(); }
  stallWatch(const stallWatch&) = delete;
  stallWatch& operator=(const stallWatch&) = delete;

  // Only stores the time and leaves the timer alone, which keeps it cheap for every piece of data;
  // check works out later how much time is left.
  void kick() { st_->last.store(Steady::now().time_since_epoch().count(), std::memory_order_relaxed); }

  // A check that has already let go of the lock can still call fire after this returns, so fire
  // must own what it uses.
  void stop() {
    std::lock_guard lock(st_->mu);
    st_->stopped = true;
    st_->timer.Stop();
  }

 private:
  struct state {
    std::mutex mu;  // guards stopped and timer
    bool stopped = false;
    base::Timer timer;
    std::atomic<Steady::rep> last{0};
    std::chrono::nanoseconds d{};
    std::function<void()> fire;
  };

  // With st->mu held.
  static void arm(const std::shared_ptr<state>& st, std::chrono::nanoseconds after) {
    st->timer = base::RealClock().AfterFunc(after, [st] { check(st); });
  }

  // Runs when the timer ends and measures the real silence. With a 30 s time-out and the last kick
  // at 20 s, the check at 30 s sees 10 s idle and arms the timer for 20 s more, so it looks again
  // at 50 s.
  static void check(const std::shared_ptr<state>& st) {
    {
      std::lock_guard lock(st->mu);
      if (st->stopped) return;
      const auto idle = Steady::now() - Steady::time_point(Steady::duration(st->last.load()));
      if (idle < st->d) {
        arm(st, st->d - std::chrono::duration_cast<std::chrono::nanoseconds>(idle));
        return;
      }
      // Set under the lock, so the stall fires at most once. The call itself comes after the
      // unlock, because a function that led back to stop would need the same mutex.
      st->stopped = true;
    }
    st->fire();
  }

  std::shared_ptr<state> st_;
};

struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hex(const unsigned char* p, unsigned n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits at runs of white space, so doubled or trailing blanks give no empty fields. The views
// point into the text of line and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) i++;
    std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) i++;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

constexpr std::size_t kMaxSumsLine = 64 * 1024;

}  // namespace

// Runs one GET under two limits: the time-out for the whole transfer and, inside it, the stall
// watch. Bytes go to writer as they arrive and are not collected here.
base::Error Manager::fetch(const base::Context& ctx, std::string_view url,
                           const std::function<base::Error(std::string_view)>& writer, const Progress& progress) {
  auto [whole, endWhole] = base::WithTimeout(ctx, c_.timeout);
  auto [sctx, cancel] = base::WithCancelCause(whole);
  const base::Error stalled = base::Errorf("%s: nothing came for %s", url, base::DurationString(c_.stall));
  stallWatch watch(c_.stall, [cancel = cancel, stalled] { cancel(stalled); });
  std::int64_t total = 0, length = -1;
  base::Error err = http()->Stream(
      sctx, url, {},
      [&](const httpdl::Response& r) -> base::Error {
        watch.kick();
        if (r.status != 200) return base::Errorf("%s: %s", url, r.status_text);
        length = r.content_length;
        return {};
      },
      [&](std::string_view bytes) -> base::Error {
        // Kicked before writer runs, so time spent in writer counts towards the stall.
        watch.kick();
        if (base::Error e = writer(bytes)) return e;
        total += static_cast<std::int64_t>(bytes.size());
        if (progress) progress(total, length);
        return {};
      });
  watch.stop();
  // Once the context has ended, its cause, such as the stall error, takes the place of the error
  // the client returned.
  if (err && sctx.Err()) err = sctx.Cause();
  cancel();
  endWhole();
  return err;
}

// Downloads into a temporary file in folder and hashes the bytes on the way, so the file need not
// be read again. A path is returned only when the digest matches; after any failure past its
// creation the file is removed.
base::Result<Checked> Manager::fetchChecked(const base::Context& ctx, const std::string& folder,
                                            const Progress& progress, const Source& src) {
  std::string want = src.SHA256;
  if (want.empty()) {
    auto sum = lookupSum(ctx, src);
    if (!sum) return base::Fail(sum.error());
    want = *sum;
  }
  std::string path = folder + "/download-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return base::Fail(base::PathError("open", folder + "/download-", errno));
  std::unique_ptr<EVP_MD_CTX, mdFree> md(EVP_MD_CTX_new());
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  base::Error err = fetch(
      ctx, src.URL,
      [&](std::string_view bytes) -> base::Error {
        EVP_DigestUpdate(md.get(), bytes.data(), bytes.size());
        // write may take only part of the data: if 4096 of 10000 bytes go, the loop carries on
        // with the other 5904.
        while (!bytes.empty()) {
          ssize_t n = ::write(fd, bytes.data(), bytes.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return base::PathError("write", path, errno);
          }
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
      },
      progress);
  if (::close(fd) != 0 && !err) err = base::PathError("close", path, errno);
  std::string got;
  if (!err) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(md.get(), sum, &n);
    got = hex(sum, n);
    if (!base::EqualFoldASCII(got, want)) err = base::Errorf("%s: sha256 %s, want %s", src.URL, got, want);
  }
  if (err) {
    (void)base::Remove(path);
    return base::Fail(err);
  }
  return Checked{.path = std::move(path), .digest = std::move(got)};
}

// A line counts when it holds a digest and a name, with an optional '*' before the name as
// sha256sum writes for binary mode. Other lines are passed over, the first match wins, and an
// empty string, not an error, means no match.
base::Result<std::string> findSum(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.size() > kMaxSumsLine) return base::Fail(base::New("a line is longer than 64 KiB"));
    auto f = fields(line);
    if (f.size() != 2) continue;
    std::string_view file = f[1];
    if (file.starts_with('*')) file.remove_prefix(1);
    if (file == name && f[0].size() == 64) return std::string(f[0]);
  }
  return std::string();
}

base::Result<std::string> Manager::lookupSum(const base::Context& ctx, const Source& src) {
  std::string text;
  base::Error err = fetch(
      ctx, src.SumsURL,
      [&](std::string_view bytes) -> base::Error {
        if (static_cast<std::int64_t>(text.size() + bytes.size()) > kMaxSums)
          return base::Errorf("%s: more than %d bytes", src.SumsURL, kMaxSums);
        text.append(bytes);
        return {};
      },
      {});
  if (err) return base::Fail(err);
  auto sum = findSum(text, src.Name);
  if (!sum) return base::Fail(base::Errorf("%s: %w", src.SumsURL, sum.error()));
  // Turned into an error here so that fetchChecked does not go on without a digest.
  if (sum->empty()) return base::Fail(base::Errorf("%s: no digest of %s", src.SumsURL, src.Name));
  return *sum;
}

// Takes the tag from the Location header of a HEAD reply, so no page body is needed. A Location
// ending in "/tag/v1.2" gives "v1.2", as "/tag/" is five characters long. Without an accept
// function every tag is refused.
base::Result<std::string> Manager::latestReleaseTag(const base::Context& ctx, std::string_view url,
                                                    const std::function<bool(std::string_view)>& accept) {
  auto [hctx, cancel] = base::WithTimeout(ctx, c_.stall);
  auto r = http()->Head(hctx, url, {});
  cancel();
  if (!r) return base::Fail(r.error());
  const std::string location = r->Get("Location");
  const std::size_t at = location.rfind("/tag/");
  if (at == std::string::npos) return base::Fail(base::Errorf("%s: no release (%s)", url, r->status_text));
  std::string tag = location.substr(at + 5);
  if (!accept || !accept(tag)) return base::Fail(base::Errorf("%s: not a release: %s", url, location));
  return tag;
}

}  // namespace wendloft::toolchain
