// The "ftp" engine: one file from an FTP server (plain, or with explicit TLS
// for "ftps") or from an SSH server over SFTP, into a partial file beside the
// final name that resumes from its length, with reconnection and back-off.
// SSH host keys are trusted on first use and remembered in a known-hosts file
// of the program's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/engine.h"
#include "engine/httpdl/transport.h"

namespace wendloft::ftp {

inline constexpr std::string_view kEngineName = "ftp";
// How long a TCP connection may take to open.
inline constexpr std::chrono::seconds kDialTimeout{20};
// The login of an FTP URL without user information, and its e-mail-form password.
inline constexpr std::string_view kAnonymousUser = "anonymous";
inline constexpr std::string_view kDefaultAnonymousPassword = "wendloft@example.com";

// The cause a running transfer is cancelled with when it is destroyed.
inline const base::Error ErrTransferClosed = base::New("ftp: transfer closed");

// Looks an environment variable up; nullopt when it is not set.
using EnvFunc = std::function<std::optional<std::string>(std::string_view name)>;

// Given to the engine; a zero field takes its default.
struct Options {
  // The program's own known-hosts file; new SSH host keys are appended to it.
  // Empty: hosts that no known-hosts file lists are accepted without being remembered.
  std::string KnownHosts{};
  // The global speed limit, after each transfer's own; none when null.
  std::shared_ptr<engine::Limiter> Limiter{};
  // Pauses between reconnections; 1 s, at most 30 s, 8 tries when Attempts is 0.
  engine::Backoff Backoff{};
  // The home folder whose ".ssh" holds the user's keys and known hosts; the
  // current user's when empty.
  std::string UserHome{};
  // The password of anonymous FTP logins; kDefaultAnonymousPassword when empty.
  std::string AnonymousPassword{};
  // The authorities FTPS servers are checked against; the system's when absent.
  std::optional<httpdl::TLSConfig> TLS{};
  // The environment ("USER", "SSH_AUTH_SOCK", "HOME"); the process's when empty.
  EnvFunc Getenv{};
  // The clock of back-off waits, limiters and speed samples; the real clock when null.
  base::Clock* Clock = nullptr;
};

class Engine final : public engine::Engine {
 public:
  explicit Engine(Options opts = {});

  std::string Name() const override { return std::string(kEngineName); }
  // Connects, logs in and learns the file's size before it returns; the copy
  // runs on a thread of its own. A job with a state keeps the path it names;
  // otherwise a free name is reserved in the job's folder ("disk.write" when
  // that fails). "handler.none" for a URL that does not parse, has no host or
  // another scheme than ftp, ftps and sftp; connection failures as coded errors.
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context& ctx, const engine::Job& job) override;

  // The options with their defaults filled in.
  const Options& Opts() const { return opts_; }

 private:
  Options opts_;
};

}  // namespace wendloft::ftp
