// The official TypeScript SDK client as a child process for tests (testdata/sdk-client):
// steps go to its standard input as JSON lines, each answer is read back with a bounded
// wait. Tests fail when node or the installed SDK is missing (scripts/setup installs it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "test_paths.h"

extern char** environ;

namespace wendloft::mcp::sdk {

inline constexpr int kStepMillis = 120'000;

inline std::filesystem::path Dir() { return WL_SDK_CLIENT_DIR; }

// Why the SDK client cannot run here; empty when it can.
inline std::string Missing() {
  if (::access("/usr/bin/node", X_OK) != 0 && std::system("command -v node >/dev/null 2>&1") != 0) {
    return "node is not installed";
  }
  if (!std::filesystem::exists(Dir() / "node_modules/@modelcontextprotocol/sdk/package.json")) {
    return "the SDK is not installed (npm ci in " + Dir().string() + ")";
  }
  return "";
}

class Client {
 public:
  // The client over two descriptors: *server_in is what the server reads, *server_out
  // what it writes; the caller closes both when the server is done with them.
  static std::unique_ptr<Client> OverFds(int* server_in, int* server_out) {
    int toServer[2], fromServer[2];
    if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0) return nullptr;
    auto c = Start({"fds"}, {}, {{fromServer[0], 3}, {toServer[1], 4}});
    ::close(fromServer[0]);
    ::close(toServer[1]);
    *server_in = toServer[0];
    *server_out = fromServer[1];
    return c;
  }
  // The SDK starts the program itself over standard input and output; env is added to
  // the environment of both.
  static std::unique_ptr<Client> Spawning(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {"spawn"};
    args.insert(args.end(), argv.begin(), argv.end());
    return Start(args, env, {});
  }
  static std::unique_ptr<Client> OverHTTP(const std::string& url, const std::string& token) {
    return Start({"http", url, token}, {}, {});
  }

  ~Client() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }

  // Sends one step and reads its answer; null when none came in time.
  base::Json Step(const base::Json& step) {
    Send(step);
    return Read();
  }
  void Send(const base::Json& step) {
    std::string line = step.dump() + "\n";
    std::size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::write(in_, line.data() + off, line.size() - off);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // The next answer line; null when none came in time or the client ended.
  base::Json Read(int millis = kStepMillis) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        auto j = base::Json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;  // not ours
        return j;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The result of a tool call: its text parsed as JSON, and its error flag.
  std::pair<base::Json, bool> Call(const std::string& name, const base::Json& args) {
    base::Json r = Step({{"op", "call"}, {"name", name}, {"args", args}});
    if (!r.contains("content")) return {r, true};
    std::string text = r["content"][0]["text"].get<std::string>();
    return {base::Json::parse(text, nullptr, false), r.value("isError", false)};
  }
  std::string RawText(const std::string& name, const base::Json& args) {
    base::Json r = Step({{"op", "call"}, {"name", name}, {"args", args}});
    return r.contains("content") ? r["content"][0]["text"].get<std::string>() : r.dump();
  }
  // Closes the client and waits for the program's exit code (-1 when it did not end in time).
  int Close() {
    Send({{"op", "close"}});
    ::close(in_);
    in_ = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepMillis);
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      ::usleep(20'000);
    }
    return -1;
  }

 private:
  static std::unique_ptr<Client> Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                       const std::vector<std::pair<int, int>>& fds) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Every source above the targets first, so that no dup2 overwrites a later source.
    std::vector<std::pair<int, int>> moves = {{in[0], 0}, {out[1], 1}};
    moves.insert(moves.end(), fds.begin(), fds.end());
    std::vector<int> high;
    for (auto& [from, to] : moves) {
      from = ::fcntl(from, F_DUPFD_CLOEXEC, 64);
      high.push_back(from);
    }
    for (auto [from, to] : moves) posix_spawn_file_actions_adddup2(&fa, from, to);
    // Sockets the test opened without close-on-exec (listeners) stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 5);
    std::vector<std::string> argv = {"node", (Dir() / "client.mjs").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> ev;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "node", &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    for (int fd : high) ::close(fd);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return nullptr;
    }
    auto c = std::unique_ptr<Client>(new Client());
    c->pid_ = pid;
    c->in_ = in[1];
    c->out_ = out[0];
    return c;
  }
  Client() = default;

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buf_;
};

}  // namespace wendloft::mcp::sdk
