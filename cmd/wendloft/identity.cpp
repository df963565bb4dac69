/*
 * Nothing here keeps state between calls; the functions work from their arguments and the file
 * system. Their results fit together: cliPath looks in a folder such as resourcesDir returns, and
 * its result, path or error, is what the browser functions take, so a missing program travels as a
 * value. Where the program can go on without the ideal outcome, the failure is logged and a
 * substitute returned, such as a fresh node ID or the encrypted file store.
 */
#include "identity.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "logx/log.h"

namespace wendloft::desktop {

namespace {
constexpr size_t kMaxIDFile = 4096;
constexpr int kNodeIDBytes = 16;
// The longest length still refused, since nodeID compares with >: 15 characters are replaced, 16
// are kept.
constexpr size_t kShortestID = 15;
}  // namespace

base::Result<std::string> randomHex(int n) {
  std::string raw(static_cast<size_t>(n), '\0');
  // Zero bytes skip the random source and give an empty string; a failed draw gives an error, not
  // partly random digits.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), n) != 1) {
    return base::Fail(base::New("desktop: the system's random source failed"));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // Reading the bytes as unsigned keeps both indexes within 0 to 15: 0xaf gives 'a', then 'f'. A
  // negative char would index before the table.
  for (unsigned char b : raw) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

std::string nodeID(const std::string& dir) {
  const std::string path = base::Join(dir, kNodeIDFile);
  // A file that can't be read counts as missing and falls through to a fresh ID.
  if (auto text = base::ReadFile(path, kMaxIDFile)) {
    const auto id = base::TrimSpace(*text);
    if (id.size() > kShortestID) return std::string(id);
  }
  auto id = randomHex(kNodeIDBytes);
  if (!id) {
    logx::Warn("the node's identity", {logx::Err(id.error())});
    // Without random bytes there is no ID to return, so callers must expect an empty string.
    return {};
  }
  if (auto err = base::WriteFileAtomic(path, *id + "\n", 0600)) logx::Warn("the node's identity", {logx::Err(err)});
  return *id;
}

std::string SecretService(bool packaged) {
  return std::string(packaged ? secret::kServiceName : secret::kDevServiceName);
}

std::shared_ptr<secret::Store> openSecrets(const std::string& dir, bool packaged,
                                           std::chrono::nanoseconds probeTimeout) {
  auto opened = secret::Open(SecretService(packaged), dir, false, probeTimeout);
  if (!opened) {
    logx::Error("opening the credential store; using the encrypted file", {logx::Err(opened.error())});
    return secret::NewFile(dir);
  }
  logx::Info("credential store", {{"backend", opened->backend}});
  // A reason can accompany a usable store, so it is logged and the store is still returned.
  if (opened->reason) {
    logx::Info("the system's credential store is out of reach; secrets are kept in an encrypted file",
               {{"reason", opened->reason.Text()}});
  }
  return opened->store;
}

base::Result<std::string> cliPath(const std::string& resources) {
  const std::string path = base::Join(resources, kCLIFolder, kCLIName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(ErrNoCLI);
  return path;
}

std::vector<std::string> CommandFolders(const std::string& home) {
  std::vector<std::string> out{"/usr/local/bin"};
  if (!home.empty()) out.push_back(base::Join(home, ".local", "bin"));
  return out;
}

base::Result<std::string> installCLI(const std::string& program, const std::vector<std::string>& folders) {
  base::Error last = base::New("desktop: no command folder");
  for (const auto& folder : folders) {
    if (auto err = base::MakeDirs(folder, 0755)) {
      last = err;
      continue;
    }
    const std::string link = base::Join(folder, base::Base(program));
    struct stat st {};
    // lstat sees the link itself, so one whose target is gone is still found and removed. With
    // stat it would seem absent, and symlink would then fail on the taken name.
    if (::lstat(link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        last = base::Errorf("%s exists", link);
        continue;
      }
      if (::unlink(link.c_str()) != 0) {
        last = base::PathError("remove", link, errno);
        continue;
      }
    }
    if (::symlink(program.c_str(), link.c_str()) != 0) {
      last = base::LinkError("symlink", program, link, errno);
      continue;
    }
    return link;
  }
  return base::Fail(last);
}

base::Result<std::string> resourcesDir() {
  std::error_code ec;
  // The kernel's link names the executable itself, whatever the working folder or the name it was
  // started by.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail(base::Errorf("desktop: the program's path: %s", ec.message()));
  return exe.parent_path().string();
}

std::vector<nativehost::Status> browsers(const std::string& home, const base::Result<std::string>& cli) {
  return nativehost::Check(home, cli ? *cli : std::string());
}

std::pair<std::vector<nativehost::Status>, base::Error> registerBrowsers(const std::string& home,
                                                                         const base::Result<std::string>& cli) {
  if (!cli) return {nativehost::Check(home, ""), cli.error()};
  return nativehost::Register(home, *cli);
}

std::jthread registerAtStart(bool packaged, std::string home, base::Result<std::string> cli) {
  if (!packaged) return {};
  // The closure owns both values, because the thread may still run after the caller's arguments
  // are gone.
  return std::jthread([home = std::move(home), cli = std::move(cli)] {
    if (auto err = registerBrowsers(home, cli).second) logx::Warn("registering the extension's host", {logx::Err(err)});
  });
}

std::string extensionDir(bool packaged, const std::string& workdir) {
  if (packaged || workdir.empty()) return {};
  std::error_code ec;
  // Only the path is computed; the folder need not exist. Normalizing drops dot parts, so
  // "/src/./tree" gives "/src/tree/build/extension".
  auto abs = std::filesystem::absolute(std::filesystem::path(workdir) / "build" / "extension", ec);
  if (ec) return {};
  return abs.lexically_normal().string();
}

}  // namespace wendloft::desktop
