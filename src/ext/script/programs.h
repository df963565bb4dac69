// What a script plugin's host asks about the external programs the plugin may run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace wendloft::script {

class Programs {
 public:
  virtual ~Programs() = default;
  // Whether the program can run now (asked only for granted names).
  virtual bool Available(std::string_view name) = 0;
  // The program's path, waiting while its download runs; a coded error says why not.
  virtual base::Result<std::string> Path(const base::Context& ctx, std::string_view name) = 0;
};

// A Programs that can keep a program's version while it runs.
class ProgramHolder {
 public:
  virtual ~ProgramHolder() = default;
  // Keeps the program at path until the release is called (once).
  virtual std::function<void()> Hold(std::string_view path) = 0;
};

}  // namespace wendloft::script
