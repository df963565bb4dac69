// An FTP / explicit FTPS server for tests: pyftpdlib run by /usr/bin/python3 on
// 127.0.0.1, with one user and a served folder. Stopped and reaped on destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace wendloft::testing {

struct FtpOptions {
  std::filesystem::path root{};  // the served folder (required)
  std::string user = "wendloft";
  std::string password = "secret";
  bool anonymous = false;  // also let "anonymous" log in, read-only
  // Explicit FTPS (AUTH TLS) with this identity.
  std::optional<TlsIdentity> tls{};
  bool tls_required = true;  // with tls: refuse plain control and data channels
  // The first retrieval ends after this many bytes, as if its connection dropped; -1: never.
  std::int64_t cut_after = -1;
};

class FtpServer {
 public:
  // Starts the server on a free port and waits (bounded) until it accepts. Fails with
  // an error wrapping ErrNotInstalled when python3 or pyftpdlib (or pyOpenSSL for TLS)
  // is missing.
  static base::Result<std::unique_ptr<FtpServer>> Start(FtpOptions opts);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int Port() const { return port_; }
  const FtpOptions& Options() const { return opts_; }
  // "ftp://127.0.0.1:PORT/path" without credentials; a missing leading '/' is added.
  std::string URL(std::string_view path) const;
  // The commands received so far, in order ("REST 400", "RETR /a.bin"; passwords as "PASS ****").
  std::vector<std::string> Commands() const;
  // The server's log so far (commands and errors).
  std::string Log() const;
  void Stop();

 private:
  FtpServer() = default;

  FtpOptions opts_;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

}  // namespace wendloft::testing
