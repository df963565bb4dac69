/*
 * Runs ssh-agent as a child on a socket in its own temporary folder and loads keys with ssh-add.
 * Start must succeed before Add, which reaches the agent through the socket path.
 */
#include "testing/ssh_agent.h"

#include <unistd.h>

#include "base/format.h"

namespace wendloft::testing {

namespace {

constexpr const char* kAgent = "/usr/bin/ssh-agent";
constexpr const char* kAdd = "/usr/bin/ssh-add";
constexpr const char* kEnv = "/usr/bin/env";

}  // namespace

base::Result<std::unique_ptr<SshAgent>> SshAgent::Start() {
  for (const char* prog : {kAgent, kAdd, kEnv}) {
    if (::access(prog, X_OK) != 0) {
      return base::Fail(base::Errorf("testing: ssh agent: %s: %w", prog, ErrNotInstalled));
    }
  }
  std::unique_ptr<SshAgent> a(new SshAgent());
  a->socket_ = a->dir_.Join("agent.sock");
  SpawnOptions so;
  so.output = a->dir_.Join("agent.log");
  // -D keeps the agent in the foreground; otherwise it would fork and Stop would signal the wrong
  // process.
  auto proc = Process::Spawn({kAgent, "-D", "-a", a->socket_.string()}, so);
  if (!proc) return base::Fail(proc.error());
  a->proc_ = std::move(*proc);
  // The wait also ends when the agent dies, so the socket is checked again afterwards.
  if (!WaitUntil([&] { return std::filesystem::exists(a->socket_) || !a->proc_->Running(); },
                 std::chrono::seconds(10)) ||
      !std::filesystem::exists(a->socket_)) {
    a->proc_->Stop();
    return base::Fail(base::New("testing: ssh agent: no socket"));
  }
  return a;
}

SshAgent::~SshAgent() { Stop(); }

void SshAgent::Stop() {
  if (proc_) {
    proc_->Stop();
    proc_.reset();
  }
}

base::Error SshAgent::Add(const std::filesystem::path& key) const {
  // RunProgram takes no environment, so env sets the variable for ssh-add alone.
  auto r = RunProgram({kEnv, "SSH_AUTH_SOCK=" + socket_.string(), kAdd, "-q", key.string()},
                      std::chrono::seconds(20));
  if (!r) return r.error();
  if (r->exit_code != 0) return base::Errorf("testing: ssh-add exited %d: %s", r->exit_code, r->err);
  return {};
}

}  // namespace wendloft::testing
