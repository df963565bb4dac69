/*
 * Gives a test a private folder on disk, with small helpers to fill it and read files back. The
 * constructor makes the folder, WriteFile builds on Join to place files in it, and the destructor
 * deletes the whole tree. Failures during set-up abort the program through Die, while ReadFile
 * hands its failure back to the caller.
 */
#include "testing/temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/format.h"

namespace wendloft::testing {

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "testing: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempDir::TempDir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "wendloft-test-XXXXXX").string();
  // mkdtemp replaces the six X's in tmpl itself, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    Die(base::Sprintf("cannot make a temporary folder in %q: %s", base.string(), std::strerror(errno)));
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
  if (ec) std::fprintf(stderr, "testing: cannot remove %s: %s\n", path_.c_str(), ec.message().c_str());
}

std::filesystem::path TempDir::Join(std::string_view rel) const { return path_ / rel; }

std::filesystem::path TempDir::WriteFile(std::string_view rel, std::string_view bytes) const {
  std::filesystem::path p = Join(rel);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) Die(base::Sprintf("cannot make %q: %s", p.parent_path().string(), ec.message()));
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so a write that fails late shows in the stream state tested
  // next.
  out.close();
  if (!out) Die(base::Sprintf("cannot write %q", p.string()));
  return p;
}

base::Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %q: %s", path.string(), std::strerror(errno)));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::Errorf("read %q failed", path.string()));
  return data;
}

}  // namespace wendloft::testing
