// What the runner's and the services' tests share: watching processes and collecting lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ext/exec/exec.h"
#include "testing/process.h"

namespace wendloft::exec {

// Whether the process still runs (a zombie has ended).
inline bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

inline bool GoneWithin(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  return testing::WaitUntil([pid] { return !Alive(pid); }, bound);
}

// The lines a program delivers, for the test to read while it runs.
class Collector {
 public:
  std::function<void(const Line&)> Sink() {
    return [this](const Line& l) {
      std::lock_guard lock(mu_);
      lines_.push_back(l);
      cv_.notify_all();
    };
  }
  std::vector<Line> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<std::string> Texts(int stream = kStdout) {
    std::vector<std::string> out;
    for (const auto& l : Lines())
      if (l.Stream == stream) out.push_back(l.Text);
    return out;
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  // The rest of every line that starts with prefix.
  std::vector<std::string> With(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : Lines())
      if (l.Text.starts_with(prefix)) out.push_back(l.Text.substr(prefix.size()));
    return out;
  }
  // Waits for a line that starts with prefix and returns the rest of it.
  std::string Await(const std::string& prefix, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    std::string found;
    cv_.wait_for(lock, bound, [&] {
      for (const auto& l : lines_)
        if (l.Text.starts_with(prefix)) {
          found = l.Text.substr(prefix.size());
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
};

}  // namespace wendloft::exec
