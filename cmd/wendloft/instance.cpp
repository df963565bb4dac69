/*
 * Decides which start owns a data folder by an flock, and passes one line from each later start to
 * the owner over a local socket, answered with "ok". Acquire blocks its thread with waits and
 * sleeps, while Serve only sets up handlers that run from the event loop. Between those two calls
 * the lock is held but nobody listens, so a later start keeps retrying. StopServing brings back
 * that state until the instance is destroyed.
 */
#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "logx/log.h"

namespace wendloft::desktop {

namespace {

constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 10000;
constexpr auto kRetry = std::chrono::milliseconds(100);

// Tries once to hand over; true when the holder took it.
bool handOver(const std::string& socket, const std::string& line) {
  QLocalSocket s;
  s.connectToServer(QString::fromStdString(socket));
  if (!s.waitForConnected(kConnectMs)) return false;
  s.write(line.data(), static_cast<qint64>(line.size()));
  if (!s.waitForBytesWritten(kAnswerMs)) return false;
  QByteArray answer;
  // The answer may come in pieces, so reading goes on to the line feed; the time-out applies to
  // each wait, not to the whole exchange.
  while (!answer.contains('\n')) {
    if (!s.waitForReadyRead(kAnswerMs)) return false;
    answer += s.readAll();
  }
  return answer.startsWith("ok\n");
}

}  // namespace

struct Instance::Impl {
  int fd = -1;
  std::string socket;
  std::unique_ptr<QLocalServer> server;
  std::function<void(const HandOver&)> fn;
  bool stopped = false;

  ~Impl() {
    // The server goes before the lock. In the other order a new start could take the lock and
    // listen, and this server's clean-up could then remove the new socket file.
    server.reset();
    if (fd >= 0) ::close(fd);
  }
};

Instance::Instance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Instance::~Instance() = default;

base::Result<std::unique_ptr<Instance>> Instance::Acquire(const std::string& dir, const HandOver& mine) {
  const std::string lockPath = base::Join(dir, kLockFile);
  auto impl = std::make_unique<Impl>();
  impl->socket = base::Join(dir, kSocketFile);
  // Close-on-exec keeps the descriptor out of programs started later, which would otherwise hold
  // the lock after this process ends.
  impl->fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl->fd < 0) return base::Fail(base::PathError("open", lockPath, errno));
  const std::string line = EncodeHandOver(mine);
  for (;;) {
    if (::flock(impl->fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<Instance>(new Instance(std::move(impl)));
    if (errno != EWOULDBLOCK && errno != EINTR) return base::Fail(base::PathError("lock", lockPath, errno));
    // A null pointer without an error means the hand-over succeeded, so callers must check both.
    if (handOver(impl->socket, line)) return std::unique_ptr<Instance>();
    std::this_thread::sleep_for(kRetry);
  }
}

base::Error Instance::Serve(std::function<void(const HandOver&)> fn) {
  impl_->fn = std::move(fn);
  // The lock is ours, so a socket left there belongs to an instance that ended.
  QLocalServer::removeServer(QString::fromStdString(impl_->socket));
  impl_->server = std::make_unique<QLocalServer>();
  // The option takes effect only when set before listen.
  impl_->server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!impl_->server->listen(QString::fromStdString(impl_->socket))) {
    return base::Errorf("desktop: listen %s: %s", impl_->socket, impl_->server->errorString().toStdString());
  }
  Impl* impl = impl_.get();
  QObject::connect(impl->server.get(), &QLocalServer::newConnection, impl->server.get(), [impl] {
    while (QLocalSocket* s = impl->server->nextPendingConnection()) {
      QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      // Shared by the socket's handler across calls, since a line can arrive over several reads.
      auto buf = std::make_shared<QByteArray>();
      auto taken = std::make_shared<bool>(false);
      QObject::connect(s, &QLocalSocket::readyRead, s, [impl, s, buf, taken] {
        if (impl->stopped) {
          s->abort();
          return;
        }
        if (*taken) {
          s->readAll();
          return;
        }
        *buf += s->readAll();
        // Checked before the search for a line feed, so a sender that never ends its line cannot
        // grow the buffer without bound.
        if (static_cast<size_t>(buf->size()) > kMaxHandOver) {
          s->abort();
          return;
        }
        const auto nl = buf->indexOf('\n');
        if (nl < 0) return;
        auto h = DecodeHandOver(std::string_view(buf->constData(), static_cast<size_t>(nl)));
        if (!h) {
          logx::Warn("a second start", {logx::Err(h.error())});
          s->abort();
          return;
        }
        *taken = true;
        // The answer is sent before fn runs, so the waiting start can end without waiting for fn's
        // work.
        s->write("ok\n");
        s->flush();
        s->disconnectFromServer();
        if (impl->fn) impl->fn(*h);
      });
    }
  });
  return {};
}

void Instance::StopServing() {
  // Closing the server leaves accepted sockets open; their handlers see this flag and abort when
  // more bytes arrive.
  impl_->stopped = true;
  impl_->fn = nullptr;
  // Closing the server takes its socket file away; connections it accepted end unanswered.
  if (impl_->server) impl_->server->close();
}

}  // namespace wendloft::desktop
