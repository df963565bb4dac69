// One open connection to a server and the readers it opens, the FTP and SFTP
// ways in, and the classification of their failures. Private to the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"
#include "engine/ftp/ftp_engine.h"

namespace wendloft::ftp {

// The rest of a remote file from some offset on.
class reader {
 public:
  virtual ~reader() = default;
  // Up to n bytes into buf; 0 at the end of the file. A read blocked on the
  // network returns once ctx ends (with a failure the caller then attributes to ctx).
  virtual base::Result<std::size_t> read(const base::Context& ctx, char* buf, std::size_t n) = 0;
};

// One open connection to the server.
class source {
 public:
  virtual ~source() = default;  // ends the connection
  // The file's size in bytes; -1 when the server does not tell it.
  virtual base::Result<std::int64_t> size(const base::Context& ctx) = 0;
  // A reader of the file from offset on (a restart marker first when offset is not 0).
  virtual base::Result<std::unique_ptr<reader>> open(const base::Context& ctx, std::int64_t offset) = 0;
};

// A source whose every operation fails with err: a reconnection that failed,
// so that the next copy fails at once and uses up an attempt.
class failing final : public source {
 public:
  explicit failing(base::Error err) : err_(std::move(err)) {}
  base::Result<std::int64_t> size(const base::Context&) override { return base::Fail(err_); }
  base::Result<std::unique_ptr<reader>> open(const base::Context&, std::int64_t) override {
    return base::Fail(err_);
  }

 private:
  base::Error err_;
};

// The host and port to dial: the URL's port, else def.
struct address {
  std::string host;  // without brackets
  int port = 0;
};
base::Result<address> addressOf(const base::URL& u, int def);

// The coded error of a failed FTP command by the server's reply code: 530
// "ftp.login", 550 "http.not_found", others from 500 up "http.status" with
// Status, anything else (no reply included) "net.failed"; cause kept.
base::Error ftpFailure(int reply, base::Error cause);

// Logs in to an FTP server (explicit TLS for "ftps") and learns the size of the URL's file.
base::Result<std::unique_ptr<source>> connectFTP(const base::Context& ctx, const base::URL& u, const Options& o);
// Dials, runs the SSH handshake with its host-key check and authentication, and starts SFTP.
base::Result<std::unique_ptr<source>> connectSFTP(const base::Context& ctx, const base::URL& u, const Options& o);

// The URL as error texts may show it: without user information.
std::string shown(const base::URL& u);

}  // namespace wendloft::ftp
