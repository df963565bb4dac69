// A temporary folder for one test, removed with everything in it on destruction.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::testing {

class TempDir {
 public:
  // Makes a new folder (mode 0700) under the system's temporary folder ($TMPDIR or /tmp).
  // A folder that cannot be made ends the program with a message: tests cannot go on without it.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Path() / rel.
  std::filesystem::path Join(std::string_view rel) const;

  // Writes bytes to Path() / rel (parent folders made as needed) and returns that path.
  // A file that cannot be written ends the program with a message.
  std::filesystem::path WriteFile(std::string_view rel, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file.
base::Result<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace wendloft::testing
