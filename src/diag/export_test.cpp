#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "base/file.h"
#include "diag/diag.h"
#include "diag/fake_node.h"
#include "testing/body.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::diag {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const base::Time kWhen = sys_days{year{2024} / January / 31} + hours(7) + minutes(45);

struct Entry {
  std::string name;
  std::string data;
  std::int64_t mtime = 0;
};

std::vector<Entry> ReadZip(const fs::path& path) {
  std::vector<Entry> out;
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(a);
  struct archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Entry entry{.name = archive_entry_pathname(e), .data = "", .mtime = archive_entry_mtime(e)};
    char buf[1 << 16];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) entry.data.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << archive_error_string(a);
    out.push_back(std::move(entry));
  }
  archive_read_free(a);
  return out;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Slurp(const fs::path& path) {
  auto r = testing::ReadFile(path);
  EXPECT_TRUE(r) << path;
  return r ? *r : "";
}

// What must not leave the machine, and the log lines that carry it.
const std::string kKnown = "s3cr3t-Known-Value";
const std::string kShortKnown = "pw4x";
const std::string kBearer = "7fQx9LmZ2pWc8RtY";
const std::string kLongToken = "ghp_R2d2C3poBb8Yoda5LukeHan0Solo7Leia";
const std::string kURLPassword = "Pa55-w0rd!";
const std::string kHome = "/home/wendtester";

std::string SecretLines(int n) {
  return "time=2024-01-31T15:40:00.000+08:00 level=INFO msg=\"vault opened\" value=" + kKnown +
         " note=" + kShortKnown + " n=" + std::to_string(n) + "\n" +
         "time=2024-01-31T15:40:00.001+08:00 level=WARN msg=\"request failed\" header=\"Authorization: Bearer " +
         kBearer + "\" body=\"Bearer " + kBearer + "\"\n" +
         "time=2024-01-31T15:40:00.002+08:00 level=INFO msg=\"plugin token " + kLongToken + " seen\"\n" +
         "time=2024-01-31T15:40:00.003+08:00 level=INFO msg=opening url=https://dave:" + kURLPassword +
         "@files.example.net/get?id=7 path=" + kHome + "/Downloads/x.iso\n";
}

// A log of about `size` bytes: plain records, with the secret lines every thousand records.
std::string BigLog(size_t size) {
  const std::string plain =
      "time=2024-01-31T15:40:00.000+08:00 level=INFO msg=\"segment done\" task=t1 bytes=1048576 took=1.5s\n";
  std::string out;
  out.reserve(size + 4096);
  for (int i = 0; out.size() < size; i++) out += (i % 1000 == 999) ? SecretLines(i) : plain;
  out += SecretLines(-1);
  return out;
}

class ExportTest : public ::testing::Test {
 protected:
  ExportTest() : zone_("CST-8"), clock_(kWhen) {}

  Scrubber MakeScrubber() const {
    return Scrubber{.Secrets = {kKnown, kShortKnown, "abc"}, .Home = kHome};
  }

  testing::TempDir dir_;
  ZoneFixed zone_;
  testing::FakeClock clock_;
};

TEST_F(ExportTest, ScrubbedTailsAndGoldenSummary) {
  const fs::path logs = dir_.Join("logs");
  const std::string big = BigLog(20 << 20);
  dir_.WriteFile("logs/wendloft.log", big);
  dir_.WriteFile("logs/wendloft.1.log", SecretLines(1));
  dir_.WriteFile("logs/notes.txt", kKnown);
  fs::create_directories(logs / "broken.log");  // cannot be read: left out
  ASSERT_EQ(::mkfifo((logs / "pipe.log").c_str(), 0600), 0);

  FakeNode node = BusyNode();
  const fs::path out = dir_.Join("out/Wendloft-diagnostics-20240131-154500.zip");
  fs::create_directories(out.parent_path());
  base::Error err = Export(out, logs, node, "1.4.0", "windows/amd64", "en", MakeScrubber(), clock_);
  ASSERT_FALSE(err) << err.Text();
  for (int c : node.calls) EXPECT_EQ(c, 1);  // the node is asked once for each figure

  EXPECT_EQ(Names(out.parent_path()), std::vector<std::string>{out.filename().string()});
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const std::string raw = Slurp(out);
  ASSERT_GT(raw.size(), 30u);
  EXPECT_EQ(raw.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(raw[8], 8) << "entries are deflated";

  std::vector<Entry> entries = ReadZip(out);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "summary.txt");
  EXPECT_EQ(entries[1].name, "logs/wendloft.1.log");
  EXPECT_EQ(entries[2].name, "logs/wendloft.log");
  for (const Entry& e : entries) {
    EXPECT_EQ(e.mtime, duration_cast<seconds>(kWhen.time_since_epoch()).count()) << e.name;
    for (const std::string& secret : {kKnown, kShortKnown, kBearer, kLongToken, kURLPassword, kHome}) {
      EXPECT_EQ(e.data.find(secret), std::string::npos) << secret << " in " << e.name;
    }
  }

  EXPECT_EQ(entries[0].data, Slurp(std::string(WL_DIAG_TESTDATA) + "/summary.golden"));

  EXPECT_EQ(entries[1].data, MakeScrubber().ScrubLog(SecretLines(1)));
  // The logs leave out the links and files of tasks.
  EXPECT_NE(entries[1].data.find("url=[link] path=[path]\n"), std::string::npos) << entries[1].data;
  EXPECT_EQ(entries[1].data.find("files.example.net"), std::string::npos);
  EXPECT_EQ(entries[1].data.find("x.iso"), std::string::npos);

  // The tail of the big log starts at the first whole line of its last 8 MiB and runs to its end.
  const std::string& tail = entries[2].data;
  EXPECT_TRUE(tail.starts_with("time=")) << tail.substr(0, 80);
  size_t cut = big.size() - kTailLimit;
  size_t first_line = big[cut - 1] == '\n' ? cut : big.find('\n', cut) + 1;
  EXPECT_EQ(tail, MakeScrubber().ScrubLog(std::string_view(big).substr(first_line)));
  EXPECT_LE(tail.size(), kTailLimit);
}

TEST_F(ExportTest, ReplacesAnOldArchiveAndSurvivesAMissingLogsFolder) {
  const fs::path out = dir_.Join("diag.zip");
  dir_.WriteFile("diag.zip", "old");
  ::chmod(out.c_str(), 0644);
  FakeNode node;
  base::Error err = Export(out, dir_.Join("no-logs"), node, "", "s", "en", Scrubber{}, clock_);
  ASSERT_FALSE(err) << err.Text();
  std::vector<Entry> entries = ReadZip(out);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "summary.txt");
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"diag.zip"});
}

TEST_F(ExportTest, MissingTargetFolderFails) {
  FakeNode node;
  base::Error err = Export(dir_.Join("missing/diag.zip"), dir_.Path(), node, "", "s", "en", Scrubber{}, clock_);
  EXPECT_TRUE(err);
  EXPECT_TRUE(Names(dir_.Path()).empty());
}

// A full disk, made with a file-size limit in a child process: the export fails and leaves
// neither a partial archive nor a temporary file, and an older archive stays as it was.
TEST_F(ExportTest, FullDiskLeavesNoPartialArchive) {
  // Random bytes do not compress, so the archive outgrows the limit.
  dir_.WriteFile("logs/wendloft.log", testing::Body::Generated(9, 1 << 20).Bytes());
  const fs::path out_dir = dir_.Join("out");
  fs::create_directories(out_dir);
  const fs::path out = out_dir / "diag.zip";
  dir_.WriteFile("out/diag.zip", "older archive");
  FakeNode node;
  Scrubber scrubber;

  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG instead
    struct rlimit lim{.rlim_cur = 64 << 10, .rlim_max = 64 << 10};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    base::Error err = Export(out, dir_.Join("logs"), node, "", "s", "en", scrubber, clock_);
    const base::SysError* sys = base::As<base::SysError>(err);
    _exit(!err ? 1 : sys && sys->errno_value == EFBIG ? 0 : 2);
  }
  int status = 0;
  bool ended = testing::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds(60));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the export did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the export succeeded; 2: it failed for another reason";
  EXPECT_EQ(Names(out_dir), std::vector<std::string>{"diag.zip"});
  EXPECT_EQ(Slurp(out), "older archive");
}

TEST(Tail, Table) {
  struct Case {
    const char* name;
    std::string content;
    size_t limit;
    std::string want;
  } cases[] = {
      {"smaller than the limit stays whole", "a\nb\n", 10, "a\nb\n"},
      {"exactly the limit stays whole", "0123\n5678\n", 10, "0123\n5678\n"},
      {"cut inside a line drops its rest", "line one\nline two\nline 3\n", 12, "line 3\n"},
      {"cut at a line start keeps that line", "aaaa\nbbbb\ncccc\n", 10, "bbbb\ncccc\n"},
      {"no line feed keeps the whole tail", "abcdefghijklmnop", 5, "lmnop"},
      {"empty", "", 10, ""},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    auto r = Tail(dir.WriteFile("x.log", c.content).string(), c.limit);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.name;
  }
  EXPECT_FALSE(Tail(dir.Join("missing.log").string()));
}

}  // namespace
}  // namespace wendloft::diag
