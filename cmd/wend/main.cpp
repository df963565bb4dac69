// wend: the command-line program that drives a running Wendloft node.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "client/remote/remote.h"
#include "ext/sandbox/engine.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "wendloft/version.h"

int main(int argc, char** argv) {
  using namespace wendloft;
  cli::Env env;
  env.Stdin = &std::cin;
  env.Stdout = &std::cout;
  env.Stderr = &std::cerr;
  env.Version = kVersion;
  env.Getenv = platform::ProcessEnv;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (!ec) {
    for (char& c : self) {
      if (c == '\\') c = '/';
    }
    if (self.find("/Wendloft Dev.app/") != std::string::npos) {
      env.Getenv = [](const std::string& name) { return name == "WEND_DEV" ? std::string("1") : platform::ProcessEnv(name); };
    }
  }
  env.Languages = [] { return platform::Languages(); };
  // The remote client, probed once with the node's info before any command uses it.
  env.Dial = [](const base::Context& ctx, const std::string& dir,
                std::string_view origin) -> base::Result<std::shared_ptr<client::Client>> {
    std::shared_ptr<remote::Client> c = remote::Client::Dial(dir, std::string(origin));
    if (auto info = c->Node(ctx); !info) return base::Fail(info.error());
    return std::shared_ptr<client::Client>(std::move(c));
  };
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int rc = cli::Main(args, std::move(env));
  // Plugin scripts run by the developer commands have closed; the script engine may go.
  sandbox::StopEngine();
  return rc;
}
