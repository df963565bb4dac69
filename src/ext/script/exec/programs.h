// Programs from scripts: the plugin's program set as the host sees it, the pieces shared by the
// host functions exec and service, and the tail of a program's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "ext/exec/exec.h"
#include "ext/sandbox/sandbox.h"
#include "ext/script/state.h"
#include "logx/log.h"
#include "model/cookie.h"

namespace wendloft::script {

// The programs a plugin may run, as the plugin manager keeps them.
class Programs {
 public:
  virtual ~Programs() = default;
  // Whether the program can be run now.
  virtual bool Available(std::string_view name) = 0;
  // The program file's absolute path; may install or prepare it first, ended by ctx.
  virtual base::Result<std::string> Path(const base::Context& ctx, std::string_view name) = 0;
};

// Also offered by a program set that keeps installed files in place while they are held.
class ProgramHolder {
 public:
  virtual ~ProgramHolder() = default;
  // Keeps the file in place until the returned function runs.
  virtual std::function<void()> Hold(std::string_view path) = 0;
};

using ProxyFunc = std::function<std::string(std::string_view link)>;
using CookieFunc = std::function<std::vector<model::Cookie>(const base::Context& ctx, std::string_view link)>;

inline constexpr std::size_t kMaxProgramArgs = 256;
inline constexpr std::size_t kMaxProgramArg = 32768;
inline constexpr std::int64_t kMaxLineOption = 16777216;
inline constexpr std::int64_t kMaxTailOption = 16777216;
inline constexpr std::int64_t kDefaultTail = 16384;
inline constexpr std::string_view kCookiesPlaceholder = "{cookies}";
// Files a program reads instead of arguments that would show their text to every user of the
// machine: the option "files" maps a name to a text, "{file:NAME}" in the arguments its path.
inline constexpr std::string_view kFilePlaceholder = "{file:";
inline constexpr std::size_t kMaxFiles = 8;
inline constexpr std::size_t kMaxFileText = 1 << 20;

// What the program host functions of one plugin share.
struct programEnv {
  std::string pluginID;
  std::set<std::string, std::less<>> execs;  // programs the plugin may run
  std::shared_ptr<Programs> programs;
  exec::Manager* procs = nullptr;
  ProxyFunc proxyFor;
  std::string tmp;  // the plugin work folder; empty: the system's temporary folder
  CookieFunc cookies;
  logx::Logger log{logx::Default()};

  // The program's path: the exec permission first, then the program set.
  base::Result<std::string> programPath(const base::Context& ctx, CallState& st, std::string_view name) const;
  // Keeps the file in place until the returned function runs.
  std::function<void()> hold(std::string_view path) const;
  // HTTP_PROXY, HTTPS_PROXY and ALL_PROXY for the option "proxyFor"; none without a proxy.
  base::Result<std::map<std::string, std::string>> proxyEnv(const base::Json& opts) const;
};

struct programCall {
  std::string name;
  std::vector<std::string> args;
  base::Json opts = base::Json::object();
};

// Program name, argument list and options of a host call.
base::Result<programCall> callArgs(const std::vector<sandbox::HostArg>& args);
// Every key of opts is one of allowed.
base::Error checkOpts(const base::Json& opts, std::initializer_list<std::string_view> allowed);
// The option as an integer from 1 to max; def when absent.
base::Result<std::int64_t> optNum(const base::Json& opts, std::string_view key, std::int64_t def, std::int64_t max);

// The end of one output stream, at most max bytes of whole lines (the newest always kept).
class tail {
 public:
  explicit tail(std::size_t max) : max_(max) {}
  void add(std::string_view text);
  std::string text() const;

 private:
  std::size_t max_;
  std::vector<std::string> lines_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The host functions exec, programAvailable and proxyFor.
sandbox::HostFunc execHost(std::shared_ptr<const programEnv> env);
sandbox::HostFunc programAvailableHost(std::shared_ptr<const programEnv> env);
sandbox::HostFunc proxyForHost(std::shared_ptr<const programEnv> env);

}  // namespace wendloft::script
