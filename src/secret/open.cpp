#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/sync.h"
#include "secret/check.h"
#include "secret/open_internal.h"

namespace wendloft::secret {

namespace {

// The owner of every probe thread of the process. It is never destroyed: a probe
// still waiting on the credential store at exit must neither hold the exit up
// nor end it. Threads are joined once they have ended (at the next Start, or by
// the caller that took the probe's result).
class ProbeThreads {
 public:
  std::uint64_t Start(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    reapLocked();
    const std::uint64_t id = ++next_;
    threads_[id].thread = std::jthread([this, id, fn = std::move(fn)] {
      fn();
      finished(id);
    });
    return id;
  }

  // Joins a thread whose work has returned or is about to.
  void Join(std::uint64_t id) {
    std::jthread t;
    {
      std::lock_guard lock(mu_);
      auto it = threads_.find(id);
      if (it == threads_.end()) return;
      t = std::move(it->second.thread);
      threads_.erase(it);
    }
    t.join();
  }

  bool WaitAll(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [this] {
      for (const auto& [id, e] : threads_) {
        if (!e.done) return false;
      }
      return true;
    });
    reapLocked();
    return threads_.empty();
  }

 private:
  struct Entry {
    std::jthread thread;
    bool done = false;
  };

  void finished(std::uint64_t id) {
    std::lock_guard lock(mu_);
    if (auto it = threads_.find(id); it != threads_.end()) it->second.done = true;
    cv_.notify_all();
  }

  // A done thread has left its work and only has to return: joining it is immediate.
  void reapLocked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (!it->second.done) {
        ++it;
        continue;
      }
      it->second.thread.join();
      it = threads_.erase(it);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Entry> threads_;
  std::uint64_t next_ = 0;
};

ProbeThreads& probeThreads() {
  static auto* threads = new ProbeThreads();
  return *threads;
}

// What a probe shares with the thread it runs on; the thread holds it by itself.
struct ProbeRun {
  ProbeRun(std::shared_ptr<Keyring> k, base::Context c) : keyring(std::move(k)), ctx(std::move(c)) {}
  std::shared_ptr<Keyring> keyring;
  base::Context ctx;
  // Room for the one result, so that the probe can always finish.
  base::Queue<base::Error> result{1};
};

// Stores a random value under a random key, reads it back and deletes it; only in a store
// that takes it without asking the user anything.
base::Error probe(Keyring& keyring, const base::Context& ctx) {
  if (auto err = keyring.Ready(ctx)) return err;
  auto raw = randomBytes(8);
  if (!raw) return base::Errorf("secret: %w", raw.error());
  const std::string h = base::Sprintf("%x", *raw);
  const std::string key = "_probe/" + h;
  const std::string value = h + "-probe";
  if (auto err = keyring.Set(ctx, key, value)) return err;
  auto got = keyring.Get(ctx, key);
  auto deleted = keyring.Delete(ctx, key);
  if (!got) return got.error();
  if (deleted) return deleted;
  if (*got != value) return base::New("secret: the credential store gave back another value");
  return {};
}

}  // namespace

namespace detail {

base::Result<Opened> OpenWith(std::string_view service, std::string dir, bool fileOnly,
                              std::chrono::nanoseconds probeTimeout, std::shared_ptr<CredentialAccess> access) {
  if (service.empty()) return base::Fail(base::New("secret: no service"));
  if (dir.empty()) return base::Fail(base::New("secret: no directory for the file"));
  auto file = std::make_shared<File>(std::move(dir));
  if (fileOnly) return Opened{file, Backend(kBackendFile), {}};

  auto keyring = std::make_shared<Keyring>(std::string(service), std::move(access));
  const std::chrono::nanoseconds timeout = probeTimeout.count() > 0 ? probeTimeout : kDefaultProbeTimeout;
  auto [probeCtx, cancelProbe] = base::WithCancel(base::Background());
  auto run = std::make_shared<ProbeRun>(keyring, probeCtx);
  const std::uint64_t id = probeThreads().Start([run] { (void)run->result.TryPush(probe(*run->keyring, run->ctx)); });

  auto [waitCtx, stopWait] = base::WithTimeout(base::Background(), timeout);
  auto got = run->result.Pop(waitCtx);
  stopWait();
  if (!got) {
    // Abandoned: its pending call gives up, and it makes no further one.
    cancelProbe();
    return Opened{file, Backend(kBackendFile),
                  base::Errorf("secret: the credential store did not answer within %s", timeout)};
  }
  probeThreads().Join(id);
  cancelProbe();
  if (*got) return Opened{file, Backend(kBackendFile), *got};
  return Opened{keyring, Backend(kBackendKeyring), {}};
}

bool WaitProbes(std::chrono::nanoseconds timeout) { return probeThreads().WaitAll(timeout); }

}  // namespace detail

base::Result<Opened> Open(std::string_view service, std::string dir, bool fileOnly,
                          std::chrono::nanoseconds probeTimeout) {
  return detail::OpenWith(service, std::move(dir), fileOnly, probeTimeout, SystemCredentials());
}

Backend BackendOf(const Store* store) {
  if (dynamic_cast<const Keyring*>(store) != nullptr) return Backend(kBackendKeyring);
  if (dynamic_cast<const File*>(store) != nullptr) return Backend(kBackendFile);
  return {};
}

}  // namespace wendloft::secret
