// Starting a child that is held until its parent has contained it.
//
// The child is made by one long-lived thread (Spawner), because SIGKILL reaches it
// when the thread that made it ends (PR_SET_PDEATHSIG). Before it runs the program
// it resets its signals, checks that its parent is still there, makes its own
// process group and waits on the hold socket for Resume; a failure from there to
// the program's start is reported on the status pipe, which closes on exec.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace wendloft::exec {

struct Command {
  std::string path;
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // "NAME=value"
  std::string dir;                // empty: the parent's working folder
  int in = -1, out = -1, err = -1;  // become 0, 1 and 2; every other descriptor closes on exec
  int hold = -1;    // the child's end of the hold socket
  int status = -1;  // the write end of the status pipe (close-on-exec)
  int cgroup = -1;  // a cgroup folder to start in, or -1
};

struct Started {
  pid_t pid = -1;
  int err = 0;                  // errno when no child was made
  bool cgroup_refused = false;  // starting in the cgroup failed (err); no child was made
};

class Spawner {
 public:
  Spawner();
  // Joins the thread: children still running get SIGKILL.
  ~Spawner();
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Makes the child on the spawner's thread. Every descriptor of c must be 3 or above.
  Started Spawn(const Command& c);

 private:
  struct Request;
  void Loop(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Request*> queue_;
  std::jthread thread_;
};

// A close-on-exec descriptor that is 3 or above (the standard ones stay free).
base::Result<int> HighFd(int fd);
// Lets a held child go on.
base::Error Resume(int hold);
// Waits until the child has run the program (empty) or failed before it did, reading
// the parent's end of the status pipe: "chdir <dir>: ..." or "exec <path>: ...".
base::Error ExecResult(int status, const Command& c);
// A failure of a system call: "<op>: <errno text>", with its SysError.
base::Error SysFailure(std::string_view op, int errno_value);

}  // namespace wendloft::exec
