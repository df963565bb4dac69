// An SSH agent for tests: /usr/bin/ssh-agent -D on a socket in a temporary
// folder. Stopped and reaped on destruction.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::testing {

class SshAgent {
 public:
  // Starts the agent and waits (bounded) for its socket. Fails with an error
  // wrapping ErrNotInstalled when ssh-agent or ssh-add is missing.
  static base::Result<std::unique_ptr<SshAgent>> Start();
  ~SshAgent();
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;

  // The value for SSH_AUTH_SOCK.
  std::string Socket() const { return socket_.string(); }
  // Adds a private key file (no passphrase) with ssh-add.
  base::Error Add(const std::filesystem::path& key) const;
  void Stop();

 private:
  SshAgent() = default;

  TempDir dir_;
  std::filesystem::path socket_;
  std::unique_ptr<Process> proc_;
};

}  // namespace wendloft::testing
