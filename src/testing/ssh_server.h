// An SSH/SFTP server for tests: /usr/sbin/sshd -D with its own configuration on
// 127.0.0.1, its own ed25519 host key and one authorized ed25519 user key, all in
// a temporary folder. Stopped and reaped on destruction.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::testing {

class SshServer {
 public:
  // Makes the keys with ssh-keygen, starts sshd on a free port and waits (bounded)
  // until it accepts. Fails with an error wrapping ErrNotInstalled when sshd or
  // ssh-keygen is missing.
  static base::Result<std::unique_ptr<SshServer>> Start();
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  int Port() const { return port_; }
  // The login name that the user key is authorized for (the current user).
  const std::string& User() const { return user_; }
  // The user's private key file (ed25519, no passphrase) and its public line.
  const std::filesystem::path& UserKey() const { return user_key_; }
  const std::string& UserPublicKey() const { return user_public_; }
  // "[127.0.0.1]:PORT ssh-ed25519 AAAA..." and a known_hosts file holding only it.
  const std::string& KnownHostsLine() const { return known_hosts_line_; }
  const std::filesystem::path& KnownHostsFile() const { return known_hosts_file_; }
  // Also accepts this public key line ("ssh-ed25519 AAAA... comment") from now on.
  base::Error Authorize(std::string_view public_key_line);
  // Restarts the server on the same port with a new host key; KnownHostsLine()
  // and KnownHostsFile() then name the new key.
  base::Error ReplaceHostKey();
  // "sftp://USER@127.0.0.1:PORT/abs/path" for an absolute path.
  std::string URL(std::string_view abs_path) const;
  // The server's log so far.
  std::string Log() const;
  void Stop();

 private:
  SshServer() = default;
  base::Error Launch();

  TempDir dir_;
  int port_ = 0;
  std::string user_;
  std::filesystem::path user_key_;
  std::string user_public_;
  std::string known_hosts_line_;
  std::filesystem::path known_hosts_file_;
  std::filesystem::path config_file_;
  std::unique_ptr<Process> proc_;
};

}  // namespace wendloft::testing
