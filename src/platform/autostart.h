// Starting a program at login: an XDG autostart entry in the user's configuration
// folder ($XDG_CONFIG_HOME/autostart, default ~/.config/autostart).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace wendloft::platform {

class Autostart {
 public:
  // The entry "<id>.desktop" for the named program.
  static base::Result<Autostart> For(std::string id, std::string name, const Getenv& env = ProcessEnv);

  const std::string& Path() const { return path_; }
  // Whether the entry is there.
  bool Enabled() const;
  // Writes the entry (0644, through a temporary file) to run argv at login, or removes
  // it; a missing entry is no failure to remove.
  base::Error Set(bool on, const std::vector<std::string>& argv) const;

 private:
  Autostart(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}
  std::string path_;
  std::string name_;
};

// One argument as the Exec key of a desktop entry writes it: quoted when it holds a
// reserved character, '%' doubled; an argument with a control character cannot be
// written and is an error.
base::Result<std::string> ExecArg(std::string_view arg);

}  // namespace wendloft::platform
