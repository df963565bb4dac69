// Local services of one script plugin: long-running programs on 127.0.0.1, one per program,
// arguments, health check and proxy, shared by every call of the plugin and stopped when idle
// or when the plugin is closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "ext/exec/service.h"
#include "ext/sandbox/sandbox.h"
#include "ext/script/exec/programs.h"
#include "ext/script/transport.h"

namespace wendloft::script {

inline constexpr std::chrono::minutes kServiceIdle{5};
inline constexpr std::chrono::seconds kServiceGrace{2};

// A URL in a line of program output redacted: user information and secret query values gone.
std::string redactURLs(std::string_view line);

class services : public std::enable_shared_from_this<services> {
 public:
  // idle of zero or less: kServiceIdle.
  services(std::shared_ptr<const programEnv> env, std::shared_ptr<Ports> ports, std::chrono::nanoseconds idle);
  ~services();

  // The host function service.
  sandbox::HostFunc host();
  // Stops every service and returns once each is cleaned up; no service starts after it.
  void stopServices();

 private:
  struct entry {
    base::Signal ready;
    std::unique_ptr<exec::Service> svc;
    base::Error err;
  };
  struct startArgs {
    std::string key, name, path, health;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
  };

  base::Result<base::Json> call(const base::Context& ctx, std::vector<sandbox::HostArg>& args);
  void start(const std::shared_ptr<entry>& e, const startArgs& a, const base::Context& caller);
  // Fails the entry: stores err, takes it out of the table and sets it ready.
  void failEntry(const std::shared_ptr<entry>& e, const std::string& key, base::Error err);
  void dropEntry(const std::shared_ptr<entry>& e, const std::string& key);
  void watch(std::shared_ptr<entry> e, std::string key, std::string name, std::string dir,
             std::function<void()> release, base::CancelFunc cancel);

  const std::shared_ptr<const programEnv> env_;
  const std::shared_ptr<Ports> ports_;
  const std::chrono::nanoseconds idle_;
  base::Context life_;
  base::CancelFunc cancelLife_;

  std::mutex mu_;  // svcs_, closed_, watchers_
  std::condition_variable cleaned_;
  std::map<std::string, std::shared_ptr<entry>> svcs_;
  bool closed_ = false;
  int watchers_ = 0;
};

}  // namespace wendloft::script
