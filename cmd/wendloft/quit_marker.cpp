/*
 * Signals to other processes, through a file's modification time, that an instance is still
 * quitting. markQuitting writes the file and starts a thread that rewrites it until the returned
 * remover runs. isQuitting compares the file's time with the caller's now, and waitForQuit repeats
 * that check until the file is gone, stale or the limit has passed.
 */
#include "quit_marker.h"

#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/path.h"

namespace wendloft::desktop {

std::string quitMarker(bool packaged, const std::string& dataDir, const platform::Getenv& env) {
  std::string name(kQuitMarker);
  if (!packaged) name += "-dev";
  std::string dir = env("XDG_RUNTIME_DIR");
  // Never a fixed name in a folder that other users share.
  if (dir.empty()) dir = dataDir;
  return base::Join(dir, name);
}

std::string QuitStamp(base::Time t) { return base::FormatRFC3339(t); }

namespace {

void writeMarker(const std::string& path) {
  (void)base::WriteFileAtomic(path, QuitStamp(std::chrono::system_clock::now()), 0600);
}

struct Refresher {
  // A remover never called still ends the thread.
  ~Refresher() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  // Declared last so that it is destroyed first: its destructor joins while mu and cv still exist.
  std::jthread thread;
};

}  // namespace

std::function<void()> markQuitting(const std::string& path) {
  writeMarker(path);
  auto r = std::make_shared<Refresher>();
  // Captures a raw pointer: a shared_ptr held by the thread would keep the Refresher alive, and
  // its destructor would never stop the loop.
  r->thread = std::jthread([r = r.get(), path] {
    std::unique_lock lock(r->mu);
    while (!r->cv.wait_for(lock, kQuitRefresh, [r] { return r->stop; })) {
      lock.unlock();
      writeMarker(path);
      lock.lock();
    }
  });
  return [r, path] {
    {
      std::lock_guard lock(r->mu);
      if (r->stop) return;
      r->stop = true;
    }
    r->cv.notify_all();
    // Joined before the removal, since a write still under way could put the file back after it.
    if (r->thread.joinable()) r->thread.join();
    (void)base::Remove(path);
  };
}

bool isQuitting(const std::string& path, base::Time now) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return now - mtime < kQuitFresh;
}

bool waitForQuit(const std::string& path, std::chrono::nanoseconds limit, std::chrono::nanoseconds poll) {
  const auto until = std::chrono::steady_clock::now() + limit;
  bool waited = false;
  while (isQuitting(path, std::chrono::system_clock::now())) {
    waited = true;
    // Tested after waited is set, so a fresh marker gives true even with a zero limit.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(poll);
  }
  return waited;
}

}  // namespace wendloft::desktop
