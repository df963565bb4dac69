// Shared by the package's tests: archives made with libarchive, a loopback
// server, a fake clock and a search path of the test's own.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/sync.h"
#include "engine/httpdl/client.h"
#include "model/error.h"
#include "testing/body.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "toolchain/archive_support.h"
#include "toolchain/manager.h"

namespace wendloft::toolchain {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kWait = 60s;

// One member of a test archive.
struct Member {
  std::string name{};
  std::string data{};
  mode_t mode = 0644;
  mode_t type = AE_IFREG;  // AE_IFDIR, AE_IFLNK (data is then the target) ...
};

// Writes an archive of the members: "zip", "tar.gz" or "tar.xz".
inline void WriteArchive(const fs::path& path, const std::vector<Member>& members, std::string_view kind = "zip") {
  detail::utf8Names names;
  archive* a = archive_write_new();
  if (kind == "zip") {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    if (kind == "tar.gz") archive_write_add_filter_gzip(a);
    else archive_write_add_filter_xz(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.mode);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.data.c_str());
    archive_entry_set_size(e, m.type == AE_IFREG ? static_cast<la_int64_t>(m.data.size()) : 0);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (m.type == AE_IFREG && !m.data.empty()) {
      ASSERT_EQ(archive_write_data(a, m.data.data(), m.data.size()), static_cast<la_ssize_t>(m.data.size()));
    }
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

inline std::string Sha256(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out += digits[sum[i] >> 4];
    out += digits[sum[i] & 15];
  }
  return out;
}

inline std::string Slurp(const fs::path& p) {
  auto r = testing::ReadFile(p);
  return r ? *r : std::string();
}

inline mode_t ModeOf(const fs::path& p) {
  struct stat sb {};
  ::lstat(p.c_str(), &sb);
  return sb.st_mode & 07777;
}

inline std::string Code(const base::Error& err) { return err ? model::CodeOf(err) : ""; }

// A client that connects directly, whatever the environment's proxy says.
inline std::shared_ptr<httpdl::Client> DirectClient() {
  httpdl::Options o;
  o.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
  return httpdl::New(std::move(o));
}

// Holds a handler's answer until opened; opens itself when destroyed so that
// the server's threads can end. A handler waits through Waiter(), which keeps the
// signal alive: a test that ends early destroys the gate while the server's
// thread may still be waiting on it.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { Open(); }
  void Open() { open_->Set(); }
  // For the handler (on the server's thread): waits until the gate opens, at most kWait.
  std::function<void()> Waiter() const {
    return [s = open_] { s->WaitFor(kWait); };
  }

 private:
  std::shared_ptr<base::Signal> open_ = std::make_shared<base::Signal>();
};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(srv.Start({.threads = 8}));
    fs::create_directories(bin);
  }

  Config Base(Sources sources) {
    return Config{
        .dir = (tmp.Path() / "tools").string(),
        .http = DirectClient(),
        .sources = std::move(sources),
        .mirror = srv.URL("/mirror"),
        .ytdlp = srv.URL("/yt-dlp/yt-dlp"),
        .github = srv.URL("/gh"),
        .codeberg = srv.URL("/cb"),
        .lookPath = [this](std::string_view name) { return LookPathIn(path, name); },
        .clock = &clock,
    };
  }

  // A shell script on the test's search path.
  fs::path SystemCopy(const std::string& name) {
    fs::path p = bin / name;
    tmp.WriteFile(p.lexically_relative(tmp.Path()).string(), "#!/bin/sh\necho system\n");
    fs::permissions(p, fs::perms(0755));
    return p;
  }

  void Serve(const std::string& path, std::string bytes) {
    srv.Serve(path, testing::Resource{.body = testing::Body::Fixed(std::move(bytes))});
  }

  testing::TempDir tmp;
  testing::HttpServer srv;
  testing::FakeClock clock;
  fs::path bin = tmp.Path() / "bin";
  std::string path = bin.string();
};

}  // namespace wendloft::toolchain
