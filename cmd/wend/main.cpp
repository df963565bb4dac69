// wend: the command-line program that drives a running Wendloft node.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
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
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return cli::Main(args, std::move(env));
}
