// wend started as the browsers' native-messaging host: the program run as a child with
// its standard input and output on pipes and its errors in a file.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"
#include "test_paths.h"

extern char** environ;

namespace wendloft::cli::hosttest {

using Clock = std::chrono::steady_clock;
inline constexpr auto kWait = std::chrono::seconds(60);

inline std::string frame(std::string_view body) {
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  std::memcpy(out.data(), &n, 4);
  return out + std::string(body);
}

// The wend program with its standard input and output on pipes and its errors in a file.
class HostChild {
 public:
  HostChild(const std::string& data_dir, const std::vector<std::string>& args, const std::filesystem::path& errors)
      : errors_(errors) {
    ::signal(SIGPIPE, SIG_IGN);  // a host that ended may leave a write of ours unread
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "LANG=en_US.UTF-8", "HOME=" + data_dir,
                                     "WEND_DATA_DIR=" + data_dir, WL_WEND_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~HostChild() {
    CloseInput();
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(to_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the host has ended
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void CloseInput() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // The body of the next answer; empty when the output ended or nothing came in time.
  std::string Answer() {
    std::string head = take(4);
    if (head.size() < 4) return {};
    std::uint32_t n = 0;
    std::memcpy(&n, head.data(), 4);
    return take(n);
  }
  // Sends one request and gives its answer as JSON.
  nlohmann::json Ask(const nlohmann::json& req) {
    Send(frame(req.dump()));
    auto body = Answer();
    auto j = nlohmann::json::parse(body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "answer: " << body;
    return j;
  }
  // Everything left on the output, up to its end.
  std::string Rest() {
    std::string out, chunk;
    while (!(chunk = take(65536, true)).empty()) out += chunk;
    return out;
  }
  // The exit code once the program ends (killed after a generous wait: -1).
  int Exit() {
    if (code_) return *code_;
    const auto deadline = Clock::now() + kWait;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        code_ = -1;
        return -1;
      }
      ::usleep(10000);
    }
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *code_;
  }
  std::string Errors() const { return testing::ReadFile(errors_).value_or(""); }

 private:
  // Up to n bytes: all n, or fewer when the output ends (any amount when some is true).
  std::string take(std::size_t n, bool some = false) {
    std::string out;
    const auto deadline = Clock::now() + kWait;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ADD_FAILURE() << "no answer from the host in time";
        break;
      }
      pollfd p{.fd = from_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[65536];
      ssize_t got = ::read(from_, buf, std::min(sizeof buf, n - out.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
      if (some) break;
    }
    return out;
  }

  std::filesystem::path errors_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::optional<int> code_;
};

}  // namespace wendloft::cli::hosttest
