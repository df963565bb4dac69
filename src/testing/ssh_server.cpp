/*
 * Sets up and runs a private sshd whose keys, configuration and log live in one temporary folder.
 * Start makes the keys, picks a port, writes the files that depend on both and hands over to
 * Launch, which spawns the server and waits for its port. ReplaceHostKey goes through Launch again
 * with the same port and configuration file. Stop clears proc_, so it can be called repeatedly and
 * again from the destructor.
 */
#include "testing/ssh_server.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "base/format.h"

namespace wendloft::testing {

namespace {

// sshd must be started by absolute path, as it executes itself again for connections.
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

base::Error MakeKey(const std::filesystem::path& path, const std::string& comment) {
  auto r = RunProgram({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path.string()},
               std::chrono::seconds(10));
  if (!r) return r.error();
  // RunProgram succeeds whenever the program could be run, so a failed ssh-keygen shows only in
  // its exit code.
  if (r->exit_code != 0) {
    return base::Errorf("testing: ssh-keygen exited %d: %s", r->exit_code, TrimLine(r->err));
  }
  return {};
}

// The "type base64" part of a public key file.
base::Result<std::string> PublicKey(const std::filesystem::path& pub, bool with_comment) {
  auto text = ReadFile(pub);
  if (!text) return base::Fail(text.error());
  std::string line(TrimLine(*text));
  // Cuts at the second space: "ssh-ed25519 AAAA host" has spaces at 11 and 16, so resizing to 16
  // leaves "ssh-ed25519 AAAA". A line without a second space stays whole.
  if (!with_comment) {
    auto sp = line.find(' ');
    if (sp != std::string::npos) {
      auto sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string::npos) line.resize(sp2);
    }
  }
  return line;
}

}  // namespace

base::Result<std::unique_ptr<SshServer>> SshServer::Start() {
  for (const char* prog : {kSshd, kKeygen}) {
    if (::access(prog, X_OK) != 0) {
      return base::Fail(base::Errorf("testing: ssh server: %s: %w", prog, ErrNotInstalled));
    }
  }
  std::unique_ptr<SshServer> srv(new SshServer());
  const passwd* pw = ::getpwuid(::geteuid());
  if (pw == nullptr) return base::Fail(base::New("testing: ssh server: no passwd entry for the current user"));
  // Copied at once, since getpwuid returns static storage that a later call may overwrite.
  srv->user_ = pw->pw_name;

  const auto host_key = srv->dir_.Join("host_ed25519");
  srv->user_key_ = srv->dir_.Join("user_ed25519");
  if (auto err = MakeKey(host_key, "wendloft-test-host")) return base::Fail(err);
  if (auto err = MakeKey(srv->user_key_, "wendloft-test-user")) return base::Fail(err);
  auto host_pub = PublicKey(host_key.string() + ".pub", false);
  if (!host_pub) return base::Fail(host_pub.error());
  auto user_pub = PublicKey(srv->user_key_.string() + ".pub", true);
  if (!user_pub) return base::Fail(user_pub.error());
  srv->user_public_ = *user_pub;
  srv->dir_.WriteFile("authorized_keys", srv->user_public_ + "\n");

  // Chosen before the files are written because both known_hosts and the configuration name it.
  // FreePort has released it, so sshd can bind it.
  auto port = FreePort();
  if (!port) return base::Fail(port.error());
  srv->port_ = *port;
  srv->known_hosts_line_ = base::Sprintf("[127.0.0.1]:%d %s", srv->port_, *host_pub);
  srv->known_hosts_file_ = srv->dir_.WriteFile("known_hosts", srv->known_hosts_line_ + "\n");

  // StrictModes is off because sshd would otherwise refuse authorized_keys depending on the
  // ownership and modes of the folders above it. prohibit-password still lets root log in by key,
  // for tests that run as root. internal-sftp serves SFTP within sshd, with no separate server
  // program to find.
  const std::string config = base::Sprintf(
      "Port %d\n"
      "ListenAddress 127.0.0.1\n"
      "HostKey %s\n"
      "PidFile %s\n"
      "AuthorizedKeysFile %s\n"
      "StrictModes no\n"
      "UsePAM no\n"
      "PubkeyAuthentication yes\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      "PermitRootLogin prohibit-password\n"
      "UseDNS no\n"
      "PrintMotd no\n"
      "Subsystem sftp internal-sftp\n",
      srv->port_, host_key.string(), srv->dir_.Join("sshd.pid").string(),
      srv->dir_.Join("authorized_keys").string());
  const auto config_file = srv->dir_.WriteFile("sshd_config", config);

  srv->config_file_ = config_file;
  if (auto err = srv->Launch()) return base::Fail(err);
  return srv;
}

base::Error SshServer::Launch() {
  // The privilege separation folder sshd insists on.
  std::error_code ec;
  // The error is dropped on purpose: if the folder is needed and missing, sshd ends and its log
  // says why.
  std::filesystem::create_directories("/run/sshd", ec);

  SpawnOptions so;
  so.output = dir_.Join("sshd.log");
  // -D keeps sshd the direct child that Stop can signal, and -e sends its log to stderr, which
  // Spawn appends to sshd.log.
  auto proc = Process::Spawn({kSshd, "-D", "-e", "-f", config_file_.string()}, so);
  if (!proc) return proc.error();
  proc_ = std::move(*proc);
  // Passing the process ends the wait as soon as sshd exits, for example on a bad configuration,
  // instead of after 10 seconds.
  if (auto err = WaitForPort(port_, std::chrono::seconds(10), proc_.get())) {
    proc_->Stop();
    return base::Errorf("testing: ssh server: %w; log: %s", err, Log());
  }
  return {};
}

base::Error SshServer::ReplaceHostKey() {
  // Frees the port for the new server. If a later step fails, the server stays stopped.
  Stop();
  const auto host_key = dir_.Join("host_ed25519");
  std::error_code ec;
  // ssh-keygen asks before overwriting a key, and with stdin on /dev/null nobody could answer.
  std::filesystem::remove(host_key, ec);
  std::filesystem::remove(host_key.string() + ".pub", ec);
  if (auto err = MakeKey(host_key, "wendloft-test-host")) return err;
  auto host_pub = PublicKey(host_key.string() + ".pub", false);
  if (!host_pub) return host_pub.error();
  known_hosts_line_ = base::Sprintf("[127.0.0.1]:%d %s", port_, *host_pub);
  known_hosts_file_ = dir_.WriteFile("known_hosts", known_hosts_line_ + "\n");
  return Launch();
}

SshServer::~SshServer() { Stop(); }

void SshServer::Stop() {
  if (proc_) {
    proc_->Stop();
    proc_.reset();
  }
}

base::Error SshServer::Authorize(std::string_view public_key_line) {
  // Appending keeps the user key valid. sshd reads this file at each login attempt, so no restart
  // is needed.
  std::ofstream out(dir_.Join("authorized_keys"), std::ios::app);
  out << TrimLine(public_key_line) << "\n";
  // Closed before the test so that a failed flush is noticed too.
  out.close();
  if (!out) return base::New("testing: ssh server: cannot write authorized_keys");
  return {};
}

std::string SshServer::URL(std::string_view abs_path) const {
  std::string p(abs_path);
  if (!p.starts_with('/')) p.insert(p.begin(), '/');
  return base::Sprintf("sftp://%s@127.0.0.1:%d%s", user_, port_, p);
}

std::string SshServer::Log() const {
  auto text = ReadFile(dir_.Join("sshd.log"));
  // An unreadable log gives an empty string, so Launch can still build its error message.
  return text ? *text : std::string();
}

}  // namespace wendloft::testing
