// The single-instance lock of a data folder: the first start holds a lock file and a
// local socket; a later start hands its arguments and working folder over through the
// socket and ends. Needs the application object (the socket is served by its loop).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "handover.h"

namespace wendloft::desktop {

inline constexpr std::string_view kLockFile = "wendloft.lock";
inline constexpr std::string_view kSocketFile = "wendloft.sock";

class Instance {
 public:
  // Takes the lock of the folder. When another instance holds it, hands `mine` over
  // and answers none; while the holder does not take it, tries again until the
  // hand-over succeeds or the lock becomes free.
  static base::Result<std::unique_ptr<Instance>> Acquire(const std::string& dir, const HandOver& mine);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Serves later starts: fn runs on the application's thread with each hand-over.
  base::Error Serve(std::function<void(const HandOver&)> fn);
  // Quitting began: no hand-over is taken from now on. A later start finds no one to hand
  // over to and waits for the lock, as if no instance ran; one that is connected already gets
  // no answer. The lock stays held until the instance goes.
  void StopServing();

  struct Impl;

 private:
  explicit Instance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendloft::desktop
