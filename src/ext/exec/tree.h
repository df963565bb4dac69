// A program's process tree: the program and every process it starts.
//
// Each tree is a process group led by the program and, when this process may make
// cgroups, also a cgroup v2 group of its own (the child starts inside it), which
// holds even the descendants that leave the process group.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace wendloft::exec {

// The cgroup v2 folder of this process's own group, when a child group with
// "cgroup.kill" can be made in it; otherwise an error that says why not.
base::Result<std::string> ProbeCgroup();

class Tree {
 public:
  // A process group only when cgroup_base is empty, else also the new cgroup
  // cgroup_base/name. Fails with "exec: create group: %w".
  static base::Result<std::unique_ptr<Tree>> New(const std::string& cgroup_base, const std::string& name);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The cgroup's folder for starting a child in it; -1 without a cgroup.
  int CgroupFd() const { return cg_fd_; }
  const std::string& CgroupDir() const { return cg_dir_; }
  // Gives up the cgroup (the child could not start in it): a process group only.
  void DropCgroup();

  // Contains the held child pid and lets it go on. Errors: "setpgid: %w",
  // "resume process: %w".
  base::Error Attach(pid_t pid, int hold);
  // Sends sig to every process of the tree; nothing once closed.
  void Kill(int sig = SIGKILL);
  // Kills what is left and removes the cgroup; later calls do nothing.
  void Close();

 private:
  Tree() = default;

  std::mutex mu_;
  pid_t pgid_ = 0;
  int cg_fd_ = -1;
  std::string cg_dir_;
  bool closed_ = false;
};

}  // namespace wendloft::exec
