// The safe writer with entry names and link targets from the input: nothing is
// ever made outside its root, and every link left inside resolves inside.
//
// Input lines: "D name", "F name" or "L name\ttarget".
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "base/path.h"
#include "postproc/unpack/internal.h"

using namespace wendloft;
namespace fs = std::filesystem;

namespace {

class textStream final : public unpack::Stream {
 public:
  explicit textStream(std::string s) : s_(std::move(s)) {}
  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override {
    n = std::min(buf.size(), s_.size() - at_);
    std::copy_n(s_.data() + at_, n, buf.data());
    at_ += n;
    return n == 0 ? unpack::errEOF : base::Error{};
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

// Made once and removed at exit; never freed, so the exit handler can still use it.
const std::string& sandbox() {
  static const std::string* dir = [] {
    auto* t = new std::string((fs::temp_directory_path() / "wl-safe-path-XXXXXX").string());
    if (::mkdtemp(t->data()) == nullptr) std::abort();
    std::atexit([] { (void)base::RemoveAll(sandbox()); });
    return t;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = sandbox() + "/root";
  (void)base::RemoveAll(root);
  if (::mkdir(root.c_str(), 0755) != 0) std::abort();
  unpack::writer w(base::Background(), root, 1 << 16, 64, nullptr);

  std::string in(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  bool failed = false;
  for (int ops = 0; start < in.size() && ops < 32 && !failed; ++ops) {
    size_t nl = in.find('\n', start);
    if (nl == std::string::npos) nl = in.size();
    std::string line = in.substr(start, nl - start);
    start = nl + 1;
    if (line.size() < 2) continue;
    std::string arg = line.substr(2);
    base::Error err;
    switch (line[0]) {
      case 'D':
        err = w.dir(arg);
        break;
      case 'F': {
        textStream s("x");
        err = w.file(arg, 0644, std::nullopt, s);
        break;
      }
      case 'L': {
        size_t tab = arg.find('\t');
        if (tab == std::string::npos) continue;
        err = w.symlink(arg.substr(0, tab), arg.substr(tab + 1));
        break;
      }
      default:
        continue;
    }
    failed = static_cast<bool>(err);
  }
  bool linksOk = !w.checkLinks();

  // Only root sits in the sandbox, and every name under root is portable.
  for (const auto& e : fs::directory_iterator(sandbox())) {
    if (e.path().filename() != "root") std::abort();
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (name != unpack::portableName(name)) std::abort();
    if (it->is_symlink() && linksOk) {
      std::string rel = it->path().lexically_relative(root).string();
      if (!base::SafeJoinNoSymlinks(root, rel)) std::abort();
    }
  }
  return 0;
}
