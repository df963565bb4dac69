/*
 * Runs an FTP server as a Python child process and reads back what clients sent it. Start writes
 * the script and any TLS files to a temp folder, picks ports, spawns the interpreter with its
 * output going to ftpd.log, and waits for the control port to accept. The script prints each
 * command with a "CMD " prefix, and Commands recovers those lines from Log. That prefix and the
 * order of the script's arguments therefore have to stay in step between the Python and the C++
 * code.
 */
#include "testing/ftp_server.h"

#include <unistd.h>

#include "base/format.h"

namespace wendloft::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
// Has to equal the 3 in both sys.exit calls of kScript, or a missing module would be reported as
// an ordinary start failure.
constexpr int kMissingModule = 3;  // the script's exit code when an import fails
constexpr int kPassivePorts = 8;

// argv: port root user password anonymous(0/1) passive-ports certfile keyfile tls-required(0/1) cut-after
// Every command is printed as "CMD <line>" (a password as "PASS ****").
constexpr const char* kScript = R"PY(
import os, sys, threading, time
try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as e:
    sys.stderr.write("missing module: %s\n" % e)
    sys.exit(3)

port, root, user, password, anonymous, passive, certfile, keyfile, required, cut = sys.argv[1:11]
cut_left = [int(cut)]

if certfile:
    try:
        from pyftpdlib.handlers import TLS_FTPHandler, SSLConnection
    except ImportError as e:
        sys.stderr.write("missing module: %s\n" % e)
        sys.exit(3)
    # pyftpdlib 1.5.7 resets a data channel whose TLS handshake has not finished; fixed in 1.5.8.
    _readable = SSLConnection.readable
    SSLConnection.readable = lambda s: s._ssl_accepting or _readable(s)

    class Handler(TLS_FTPHandler):
        pass
    Handler.certfile = certfile
    Handler.keyfile = keyfile
    Handler.tls_control_required = required == "1"
    Handler.tls_data_required = required == "1"
else:
    class Handler(FTPHandler):
        pass

class CutProducer:
    """Ends the data after `left` bytes, as if the connection had dropped."""
    def __init__(self, inner, left):
        self.inner, self.left = inner, left
        self.file, self.type = inner.file, inner.type
    def more(self):
        if self.left <= 0:
            return b""
        data = self.inner.more()[:self.left]
        self.left -= len(data)
        return data

class Logged(Handler):
    def pre_process_command(self, line, cmd, arg):
        shown = "PASS ****" if cmd.upper() == "PASS" else line
        sys.stdout.write("CMD %s\n" % shown)
        sys.stdout.flush()
        return super().pre_process_command(line, cmd, arg)

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if cmd == "RETR" and isproducer and cut_left[0] >= 0:
            data = CutProducer(data, cut_left[0])
            cut_left[0] = -1
        return super().push_dtp_data(data, isproducer, file, cmd)
Handler = Logged
if cut_left[0] >= 0:
    Handler.use_sendfile = False  # the cut works on the data producer

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
if anonymous == "1":
    authorizer.add_anonymous(root)
Handler.authorizer = authorizer
Handler.passive_ports = [int(p) for p in passive.split(",") if p]
Handler.banner = "test server ready"
Handler.auth_failed_timeout = 0  # answer a failed login at once

# End with the test process even when it could not stop us.
parent = os.getppid()
def watch_parent():
    while True:
        if os.getppid() != parent:
            os._exit(0)
        time.sleep(0.5)
threading.Thread(target=watch_parent, daemon=True).start()

server = FTPServer(("127.0.0.1", int(port)), Handler)
server.serve_forever()
)PY";

}  // namespace

// An early return destroys the half-built server; its destructor copes because Stop does nothing
// while proc_ is null.
base::Result<std::unique_ptr<FtpServer>> FtpServer::Start(FtpOptions opts) {
  // Tested before any set-up so that a missing interpreter wraps ErrNotInstalled, which callers
  // can tell from a real failure.
  if (::access(kPython, X_OK) != 0) {
    return base::Fail(base::Errorf("testing: ftp server: %s: %w", kPython, ErrNotInstalled));
  }
  if (opts.root.empty()) return base::Fail(base::New("testing: ftp server: no root folder"));
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<FtpServer> srv(new FtpServer());
  srv->opts_ = std::move(opts);
  const auto script = srv->dir_.WriteFile("ftpd.py", kScript);
  // Without TLS both stay empty but are still passed, so later arguments keep their positions; the
  // empty certfile makes the script choose the plain FTP handler.
  std::string cert_file, key_file;
  if (srv->opts_.tls) {
    cert_file = srv->dir_.WriteFile("cert.pem", srv->opts_.tls->cert_pem).string();
    key_file = srv->dir_.WriteFile("key.pem", srv->opts_.tls->key_pem).string();
  }
  std::string passive;
  for (int i = 0; i < kPassivePorts; ++i) {
    auto p = FreePort();
    if (!p) return base::Fail(p.error());
    // Builds a comma-separated list with no leading comma: ports 40001 and 40002 become
    // "40001,40002", which the script splits again.
    passive += (passive.empty() ? "" : ",") + std::to_string(*p);
  }
  auto port = FreePort();
  if (!port) return base::Fail(port.error());
  srv->port_ = *port;

  SpawnOptions so;
  // Log reads this same file name.
  so.output = srv->dir_.Join("ftpd.log");
  // The ten values after the script path must follow the order in which the script unpacks
  // sys.argv[1:11].
  auto proc = Process::Spawn({kPython, script.string(), std::to_string(srv->port_), srv->opts_.root.string(),
                              srv->opts_.user, srv->opts_.password, srv->opts_.anonymous ? "1" : "0", passive,
                              cert_file, key_file, srv->opts_.tls_required ? "1" : "0", std::to_string(srv->opts_.cut_after)},
                             so);
  if (!proc) return base::Fail(proc.error());
  srv->proc_ = std::move(*proc);
  if (auto err = WaitForPort(srv->port_, std::chrono::seconds(10), srv->proc_.get())) {
    // The child's exit code tells a failed import from other start failures; in both cases the
    // script's own output goes into the error.
    int code = srv->proc_->Stop();
    if (code == kMissingModule) {
      return base::Fail(base::Errorf("testing: ftp server: %s: %w", srv->Log(), ErrNotInstalled));
    }
    return base::Fail(base::Errorf("testing: ftp server: %w; log: %s", err, srv->Log()));
  }
  return srv;
}

FtpServer::~FtpServer() { Stop(); }

// Resetting proc_ makes a second call do nothing. dir_ is left alone, so Log and Commands can
// still be used after a stop.
void FtpServer::Stop() {
  if (proc_) {
    proc_->Stop();
    proc_.reset();
  }
}

// The path is inserted without percent-encoding; an empty one becomes "/".
std::string FtpServer::URL(std::string_view path) const {
  std::string p(path);
  if (!p.starts_with('/')) p.insert(p.begin(), '/');
  return base::Sprintf("ftp://127.0.0.1:%d%s", port_, p);
}

std::vector<std::string> FtpServer::Commands() const {
  std::vector<std::string> out;
  std::string log = Log();
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without a newline runs to the end of the text; end + 1 then passes log.size()
    // and ends the loop.
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + at, end - at);
    // Drops the four-character prefix: "CMD RETR /a.bin" yields "RETR /a.bin". Other output, such
    // as error messages, is skipped.
    if (line.starts_with("CMD ")) out.emplace_back(line.substr(4));
    at = end + 1;
  }
  return out;
}

// A log that cannot be read comes back as empty text, so Commands then returns no entries.
std::string FtpServer::Log() const {
  auto text = ReadFile(dir_.Join("ftpd.log"));
  return text ? *text : std::string();
}

}  // namespace wendloft::testing
