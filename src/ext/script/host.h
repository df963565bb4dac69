// The host functions of script plugins: the tables the sandbox installs on the global
// "__wendloft", and the pieces they are made of.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "ext/rules/rules.h"
#include "ext/sandbox/sandbox.h"
#include "ext/script/kv/kv.h"
#include "ext/script/state.h"
#include "ext/script/transport.h"
#include "logx/log.h"

namespace wendloft::script {

// The longest text hash and hmac take.
inline constexpr std::size_t kMaxHashText = 8388608;
// Log lines one plugin may write in a second.
inline constexpr int kLogsPerSecond = 100;
inline constexpr std::size_t kMaxLogMessage = 2048;

// The log-rate gate of one plugin: a fixed one-second window.
class logGate {
 public:
  explicit logGate(base::Clock* clock) : clock_(clock) {}
  bool pass();

 private:
  base::Clock* clock_;
  std::mutex mu_;
  bool started_ = false;
  std::chrono::system_clock::time_point window_{};
  int n_ = 0;
};

// What the host functions of one plugin share.
struct hostEnv {
  explicit hostEnv(base::Clock* clock) : gate(clock) {}

  Limits lim;
  HostCheck allow;
  std::shared_ptr<rules::Renderer> renderer;
  bool browser = false;
  std::shared_ptr<kv::KV> kv;
  logx::Logger log{logx::Default()};
  logGate gate;
};

sandbox::Host hostTables(std::shared_ptr<hostEnv> env);

// The pieces, also used alone.
base::Result<std::string> hashHex(std::string_view algo, std::string_view text);
base::Result<std::string> hmacHex(std::string_view key, std::string_view text);
std::string base64Encode(std::string_view text);
base::Result<std::string> base64Decode(std::string_view text);
base::Result<std::string> newUUID();
// The error a plugin ends a call with through fail, and whether the code may be used.
std::pair<base::Error, bool> failError(std::string_view code, const base::Json& params);

}  // namespace wendloft::script
