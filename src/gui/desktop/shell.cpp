/*
 * Starts an opener program for paths and addresses, and asks the file manager over D-Bus to reveal
 * a path. Open and OpenURL check their argument, then run starts a detached thread that spawns the
 * program, waits for it and logs a failure. A counter in the shared State tracks these threads for
 * WaitIdle. Reveal does not block on the reply and falls back to Open on the parent folder.
 */
#include "gui/desktop/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QUrl>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "logx/log.h"

extern char** environ;

namespace wendloft::desktop {

namespace {

constexpr int kRevealTimeoutMs = 5000;

// Runs the program with one argument and waits for it; its exit status other than 0 is an error.
base::Error spawnAndWait(const std::string& program, const std::string& arg) {
  // The argument goes to the program as one entry and no shell parses it, so spaces and quotes
  // need no escaping. The null pointer ends the list.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
  if (int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    return base::Errorf("shell: starting %s: %s", program, std::strerror(rc));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // EINTR means that a signal broke the wait while the child is still to be collected, so the
    // loop waits again.
    if (errno != EINTR) return base::Errorf("shell: waiting for %s: %s", program, std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return base::Errorf("shell: %s exited with %d", program, WEXITSTATUS(status));
  return base::Errorf("shell: %s ended by signal %d", program, WTERMSIG(status));
}

}  // namespace

// mu guards running, and idle is signalled when running falls to 0.
struct Shell::State {
  mutable std::mutex mu;
  mutable std::condition_variable idle;
  int running = 0;
};

bool webAddress(std::string_view address) {
  const auto colon = address.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string scheme = base::ToLowerASCII(address.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty();
}

std::string pathArgument(std::string_view path) {
  // "-notes" becomes "./-notes", the same file seen from the working directory. An absolute path
  // begins with "/" and stays as it is.
  if (path.starts_with("-")) return "./" + std::string(path);
  return std::string(path);
}

Shell::Shell(std::string opener)
    : opener_(std::move(opener)), state_(std::make_shared<State>()), calls_(std::make_unique<QObject>()) {}

// The openers started here keep only the shared state; they may outlive the shell.
Shell::~Shell() = default;

void Shell::run(std::string arg, std::string failure) {
  {
    std::lock_guard lock(state_->mu);
    // Counted before the thread starts, so a WaitIdle right after Open cannot see 0 while the
    // opener is still on its way.
    ++state_->running;
  }
  // The thread gets copies and the shared state, not this, because nothing joins it. The lock
  // inside is taken only after the program has ended.
  std::thread([state = state_, opener = opener_, arg = std::move(arg), failure = std::move(failure)] {
    if (auto err = spawnAndWait(opener, arg)) logx::Warn(failure, {logx::Err(err)});
    std::lock_guard lock(state->mu);
    if (--state->running == 0) state->idle.notify_all();
  }).detach();
}

void Shell::Open(std::string path, std::string_view failure) {
  if (path.empty()) {
    logx::Warn(failure, {logx::Err(base::New("shell: no path"))});
    return;
  }
  run(pathArgument(path), std::string(failure));
}

void Shell::OpenURL(std::string address, std::string_view failure) {
  if (!webAddress(address)) {
    logx::Warn(failure, {logx::Err(base::New("shell: only http and https addresses open in the browser"))});
    return;
  }
  run(std::move(address), std::string(failure));
}

void Shell::Reveal(const std::string& path) {
  // "/home/a/b.txt" gives "/home/a". A bare "b.txt" gives an empty folder, for which the fallback
  // opens "/".
  const std::string folder = std::filesystem::path(path).parent_path().string();
  auto fallback = [this, folder] { Open(folder.empty() ? "/" : folder, "opening a folder"); };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems takes a list of URIs, so the path becomes a file URL with special characters
  // encoded, a space as "%20".
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded)} << QString();
  // No file manager is started for the call: without one running, the folder opens.
  call.setAutoStartService(false);
  // The watcher is a child of calls_, so it goes when the shell does. The fallback, which captures
  // this, therefore cannot run on a destroyed shell.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kRevealTimeoutMs), calls_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallback](QDBusPendingCallWatcher*) {
    // The watcher is still emitting this signal, so its deletion waits for the event loop. A
    // timeout also counts as an error and opens the folder.
    watcher->deleteLater();
    if (watcher->isError()) fallback();
  });
}

bool Shell::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  // Returns at once when nothing runs, and false when the limit passes first. A Reveal call still
  // awaiting its reply is not counted.
  return state_->idle.wait_for(lock, limit, [&] { return state_->running == 0; });
}

}  // namespace wendloft::desktop
