// The SFTP way in, over libssh: our own TCP dial (cancellable, with a time-out),
// the SSH handshake on that socket, the host-key check against the known-hosts
// files with trust on first use, authentication by the link's password, the
// agent and the user's keys, then the SFTP layer. A blocked call returns when
// the context ends because the socket is shut down under it.
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "engine/ftp/known_hosts.h"
#include "engine/ftp/source.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::ftp {

namespace {

constexpr int kSSHPort = 22;
// The user's keys, in the order they are tried.
constexpr const char* kUserKeys[] = {"id_ed25519", "id_ecdsa", "id_rsa"};

// The failure classes of the handshake, found with base::Is.
const base::Error errHostKey = base::New("ftp: ssh: host key mismatch");
const base::Error errAuth = base::New("ftp: ssh: unable to authenticate");

// Serialises the appends to the program's known-hosts file.
std::mutex& knownHostsMu() {
  static std::mutex mu;
  return mu;
}

base::Error netFailed(base::Error cause) { return model::Errorf(model::code::kNetFailed, {}, std::move(cause)); }

std::optional<std::string> getenvOf(const Options& o, std::string_view name) {
  if (o.Getenv) return o.Getenv(name);
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string homeOf(const Options& o) {
  if (!o.UserHome.empty()) return o.UserHome;
  if (auto h = getenvOf(o, "HOME"); h && !h->empty()) return *h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr) return res->pw_dir;
  return {};
}

// Shuts a socket down when a context ends, so that whoever blocks on it returns.
class socketHook {
 public:
  socketHook() = default;
  socketHook(const base::Context& ctx, int fd) : armed_(true) {
    stop_ = base::AfterFunc(ctx, [fd] { ::shutdown(fd, SHUT_RDWR); });
  }
  socketHook(const socketHook&) = delete;
  socketHook& operator=(const socketHook&) = delete;
  ~socketHook() { release(); }
  void release() {
    if (armed_) stop_.StopAndWait();
    armed_ = false;
  }

 private:
  bool armed_ = false;
  base::AfterFuncStop stop_;
};

// A TCP connection to the address, opened within kDialTimeout and given up
// when ctx ends.
base::Result<int> dial(const base::Context& ctx, const address& a) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string port = std::to_string(a.port);
  if (int rc = ::getaddrinfo(a.host.c_str(), port.c_str(), &hints, &list); rc != 0)
    return base::Fail(netFailed(base::Errorf("ftp: dial %s: %s", a.host, ::gai_strerror(rc))));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);

  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return base::Fail(netFailed(base::PathError("eventfd", a.host, errno)));
  base::AfterFuncStop stop = base::AfterFunc(ctx, [wake] {
    std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
  });
  auto deadline = std::chrono::steady_clock::now() + kDialTimeout;
  base::Error last = base::Errorf("ftp: dial %s: no address", a.host);
  int out = -1;
  for (addrinfo* ai = list; ai != nullptr && out < 0; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = base::PathError("socket", a.host, errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          err = ETIMEDOUT;
          break;
        }
        int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          break;
        }
        if (fds[1].revents != 0) {
          err = ECANCELED;
          break;
        }
        if (fds[0].revents != 0) {
          socklen_t len = sizeof err;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
          break;
        }
      }
    }
    if (err == 0) {
      int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      out = fd;
      break;
    }
    ::close(fd);
    last = base::Errorf("ftp: dial %s port %d: %s", a.host, static_cast<long long>(a.port), base::ErrnoText(err));
    if (err == ECANCELED) break;
  }
  stop.StopAndWait();
  ::close(wake);
  if (out < 0) {
    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    return base::Fail(netFailed(last));
  }
  return out;
}

// Whether a Unix-domain socket accepts a connection.
bool agentReachable(const std::string& path) {
  sockaddr_un sa{};
  if (path.empty() || path.size() >= sizeof sa.sun_path) return false;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// The known-hosts files that exist: the user's, then the program's.
base::Result<std::vector<hostLine>> readKnownHosts(const std::vector<std::string>& files, bool* any) {
  std::vector<hostLine> all;
  *any = false;
  for (const std::string& f : files) {
    auto exists = base::Exists(f);
    if (!exists) return base::Fail(exists.error());
    if (!*exists) continue;
    *any = true;
    auto text = base::ReadFile(f, kMaxKnownHostsFile);
    if (!text) return base::Fail(text.error());
    auto lines = parseKnownHosts(*text, f);
    if (!lines) return base::Fail(lines.error());
    for (auto& l : *lines) all.push_back(std::move(l));
  }
  return all;
}

// Appends the host's line to the program's file, unless another connection
// remembered the host meanwhile (then its verdict stands).
base::Error remember(const std::string& file, const std::string& host, ssh_key key) {
  std::lock_guard lock(knownHostsMu());
  bool any = false;
  auto lines = readKnownHosts({file}, &any);
  if (!lines) return lines.error();
  switch (checkHost(*lines, host, key)) {
    case hostVerdict::kKnown:
      return {};
    case hostVerdict::kChanged:
      return errHostKey;
    case hostVerdict::kRevoked:
      return base::Errorf("ftp: ssh: the host key of %s is revoked", host);
    case hostVerdict::kUnknown:
      break;
  }
  auto line = knownHostsLine(host, key);
  if (!line) return line.error();
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::PathError("open", file, errno);
  size_t done = 0;
  while (done < line->size()) {
    ssize_t w = ::write(fd, line->data() + done, line->size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      base::Error e = base::PathError("write", file, errno);
      ::close(fd);
      return e;
    }
    done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0) return base::PathError("close", file, errno);
  return {};
}

struct sessionDeleter {
  void operator()(ssh_session s) const { ssh_free(s); }
};
using sessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, sessionDeleter>;

std::string sshError(ssh_session s) {
  const char* m = ssh_get_error(s);
  return m && *m ? std::string(m) : std::string("failure");
}

class sftpReader;

class sftpSource final : public source {
 public:
  sftpSource(base::URL u, sessionPtr ssh, sftp_session sftp, int fd)
      : u_(std::move(u)), ssh_(std::move(ssh)), sftp_(sftp), fd_(fd) {}
  ~sftpSource() override {
    if (sftp_) sftp_free(sftp_);
    ssh_disconnect(ssh_.get());  // closes fd_
  }

  base::Result<std::int64_t> size(const base::Context& ctx) override {
    socketHook hook(ctx, fd_);
    sftp_attributes a = sftp_stat(sftp_, u_.Path.c_str());
    hook.release();
    if (a == nullptr) {
      if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
      base::Error cause = base::Errorf("ftp: stat %s: %s", shown(u_), sshError(ssh_.get()));
      if (sftp_get_error(sftp_) == SSH_FX_NO_SUCH_FILE)
        return base::Fail(model::Errorf(model::code::kHTTPNotFound, {}, cause));
      return base::Fail(netFailed(cause));
    }
    std::int64_t n = (a->flags & SSH_FILEXFER_ATTR_SIZE) ? static_cast<std::int64_t>(a->size) : -1;
    sftp_attributes_free(a);
    return n;
  }

  base::Result<std::unique_ptr<reader>> open(const base::Context& ctx, std::int64_t offset) override;

  int fd() const { return fd_; }
  ssh_session ssh() const { return ssh_.get(); }
  const base::URL& url() const { return u_; }

 private:
  base::URL u_;
  sessionPtr ssh_;
  sftp_session sftp_ = nullptr;
  int fd_ = -1;
};

class sftpReader final : public reader {
 public:
  sftpReader(sftpSource& s, sftp_file f) : s_(s), f_(f) {}
  ~sftpReader() override { sftp_close(f_); }

  base::Result<std::size_t> read(const base::Context& ctx, char* buf, std::size_t n) override {
    socketHook hook(ctx, s_.fd());
    ssize_t got = sftp_read(f_, buf, n);
    hook.release();
    if (got < 0) return base::Fail(base::Errorf("ftp: read %s: %s", shown(s_.url()), sshError(s_.ssh())));
    return static_cast<std::size_t>(got);
  }

 private:
  sftpSource& s_;
  sftp_file f_;
};

base::Result<std::unique_ptr<reader>> sftpSource::open(const base::Context& ctx, std::int64_t offset) {
  socketHook hook(ctx, fd_);
  sftp_file f = sftp_open(sftp_, u_.Path.c_str(), O_RDONLY, 0);
  if (f == nullptr) {
    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    return base::Fail(model::Errorf(model::code::kHTTPNotFound, {},
                                    base::Errorf("ftp: open %s: %s", shown(u_), sshError(ssh_.get()))));
  }
  if (offset > 0 && sftp_seek64(f, static_cast<std::uint64_t>(offset)) != 0) {
    sftp_close(f);
    return base::Fail(netFailed(base::Errorf("ftp: seek %s: %s", shown(u_), sshError(ssh_.get()))));
  }
  return std::unique_ptr<reader>(std::make_unique<sftpReader>(*this, f));
}

// The ways to authenticate, tried in order: the link's password, the agent's
// keys, the user's key files.
struct authWays {
  std::optional<std::string> password;
  std::string agent;  // the agent's socket when it answers
  std::vector<sshKey> keys;
};

authWays waysFor(const base::URL& u, const Options& o) {
  authWays w;
  if (u.User && u.User->PasswordSet()) w.password = u.User->Password();
  if (auto sock = getenvOf(o, "SSH_AUTH_SOCK"); sock && agentReachable(*sock)) w.agent = *sock;
  std::string home = homeOf(o);
  if (!home.empty()) {
    for (const char* name : kUserKeys) {
      std::string path = home + "/.ssh/" + name;
      if (::access(path.c_str(), R_OK) != 0) continue;
      ssh_key k = nullptr;
      if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &k) == SSH_OK && k != nullptr)
        w.keys.emplace_back(k);
      else if (k != nullptr)
        ssh_key_free(k);
    }
  }
  return w;
}

// Authenticates with the ways in order, each only while the server still accepts its method.
base::Error authenticate(ssh_session s, const authWays& w) {
  int rc = ssh_userauth_none(s, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) return base::Errorf("ftp: ssh: %s", sshError(s));
  std::vector<std::string> tried = {"none"};
  auto methods = [&] { return ssh_userauth_list(s, nullptr); };
  auto outcome = [&](int r, const char* name) -> std::optional<base::Error> {
    tried.emplace_back(name);
    if (r == SSH_AUTH_SUCCESS) return base::Error{};
    if (r == SSH_AUTH_ERROR) return base::Errorf("ftp: ssh: %s", sshError(s));
    return std::nullopt;  // denied or partial: go on
  };
  if (w.password && (methods() & SSH_AUTH_METHOD_PASSWORD)) {
    if (auto e = outcome(ssh_userauth_password(s, nullptr, w.password->c_str()), "password")) return *e;
  }
  if (!w.agent.empty() && (methods() & SSH_AUTH_METHOD_PUBLICKEY)) {
    if (auto e = outcome(ssh_userauth_agent(s, nullptr), "agent")) return *e;
  }
  for (const sshKey& k : w.keys) {
    if (!(methods() & SSH_AUTH_METHOD_PUBLICKEY)) break;
    if (auto e = outcome(ssh_userauth_publickey(s, nullptr, k.get()), "publickey")) return *e;
  }
  std::string list;
  for (const auto& t : tried) list += (list.empty() ? "" : " ") + t;
  return base::Wrap(base::Sprintf("%s, attempted methods [%s], no supported methods remain", errAuth.Text(), list),
                    errAuth);
}

}  // namespace

base::Result<std::unique_ptr<source>> connectSFTP(const base::Context& ctx, const base::URL& u, const Options& o) {
  auto addr = addressOf(u, kSSHPort);
  if (!addr) return base::Fail(addr.error());
  std::string user = u.User ? u.User->Username() : getenvOf(o, "USER").value_or("");
  authWays ways = waysFor(u, o);
  const std::string host = knownHostName(addr->host, addr->port);
  std::vector<std::string> files;
  if (std::string home = homeOf(o); !home.empty()) files.push_back(home + "/.ssh/known_hosts");
  if (!o.KnownHosts.empty()) files.push_back(o.KnownHosts);

  auto fd = dial(ctx, *addr);
  if (!fd) return base::Fail(fd.error());

  // The handshake's failures: "sftp.host_key", "ftp.login" or "net.failed", with the cause.
  auto fail = [&](base::Error cause) -> base::Error {
    if (ctx.Done().IsSet()) return ctx.Cause();
    if (base::Is(cause, errHostKey))
      return model::Errorf(model::code::kSFTPHostKey, {{"Host", addr->host}}, std::move(cause));
    if (base::Is(cause, errAuth)) return model::Errorf(model::code::kFTPLogin, {}, std::move(cause));
    return netFailed(std::move(cause));
  };

  sessionPtr s(ssh_new());
  if (!s) {
    ::close(*fd);
    return base::Fail(netFailed(base::New("ftp: ssh: cannot make a session")));
  }
  bool off = false;
  long timeout = kDialTimeout.count();
  int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(s.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &off);
  ssh_options_set(s.get(), SSH_OPTIONS_HOST, addr->host.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_PORT, &addr->port);
  if (!user.empty()) ssh_options_set(s.get(), SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout);
  if (!ways.agent.empty()) ssh_options_set(s.get(), SSH_OPTIONS_IDENTITY_AGENT, ways.agent.c_str());
  socket_t sock = *fd;
  ssh_options_set(s.get(), SSH_OPTIONS_FD, &sock);  // the session closes it from here on

  socketHook hook(ctx, sock);
  if (ssh_connect(s.get()) != SSH_OK) {
    base::Error e = base::Errorf("ftp: ssh %s: %s", host, sshError(s.get()));
    hook.release();
    return base::Fail(fail(e));
  }

  // The host key, trusted on first use.
  base::Error check = [&]() -> base::Error {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s.get(), &raw) != SSH_OK || raw == nullptr)
      return base::Errorf("ftp: ssh %s: no host key", host);
    sshKey key(raw);
    bool any = false;
    auto lines = readKnownHosts(files, &any);
    if (!lines) return lines.error();
    switch (any ? checkHost(*lines, host, key.get()) : hostVerdict::kUnknown) {
      case hostVerdict::kKnown:
        return {};
      case hostVerdict::kChanged:
        return base::Wrap(base::Sprintf("%s for %s", errHostKey.Text(), host), errHostKey);
      case hostVerdict::kRevoked:
        return base::Errorf("ftp: ssh: the host key of %s is revoked", host);
      case hostVerdict::kUnknown:
        break;
    }
    if (o.KnownHosts.empty()) return {};
    return remember(o.KnownHosts, host, key.get());
  }();
  if (check) {
    hook.release();
    ssh_disconnect(s.get());
    return base::Fail(fail(check));
  }

  if (base::Error e = authenticate(s.get(), ways)) {
    hook.release();
    ssh_disconnect(s.get());
    return base::Fail(fail(e));
  }

  sftp_session sftp = sftp_new(s.get());
  if (sftp == nullptr || sftp_init(sftp) != SSH_OK) {
    base::Error e = base::Errorf("ftp: sftp %s: %s", host, sshError(s.get()));
    if (sftp) sftp_free(sftp);
    hook.release();
    ssh_disconnect(s.get());
    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    return base::Fail(netFailed(e));
  }
  hook.release();
  return std::unique_ptr<source>(std::make_unique<sftpSource>(u, std::move(s), sftp, sock));
}

}  // namespace wendloft::ftp
