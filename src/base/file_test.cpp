/*
 * Checks the file functions against the real file system, with error texts compared word for word.
 * The fixture gives each test a fresh folder under /tmp and removes it with RemoveAll, so that
 * function is exercised after each test too. An Error converts to true when it holds a failure,
 * which is why success is written as ASSERT_FALSE or EXPECT_FALSE. Tests that depend on
 * process-wide settings restore the umask through a guard or set the limit in a forked child.
 */
#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/path.h"

namespace wendloft::base {
namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters with the name it picked.
    char tmpl[] = "/tmp/wl-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { EXPECT_FALSE(RemoveAll(dir_)); }

  std::string P(std::string_view name) const { return Join(dir_, name); }

  // The names in a folder, sorted.
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened gives an empty list, the same as an empty folder.
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Other names starting with a dot are kept, so a forgotten temporary file such as
      // ".taken.123.tmp" would show up.
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  static mode_t Mode(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a link would give its own mode and not that of its
    // target.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // Reads at most 1 MiB. A failure marks the test as failed and gives "", so the caller's
  // comparison still runs.
  static std::string Read(const std::string& path) {
    auto got = ReadFile(path, 1 << 20);
    EXPECT_TRUE(got.has_value()) << got.error().Text();
    return got.value_or("");
  }

  std::string dir_;
};

// Sets the umask for one test.
class Umask {
 public:
  // umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
  // whole process, so the guard should not outlive the test that needs it.
  explicit Umask(mode_t m) : old_(umask(m)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

TEST_F(Files, ErrorsReadLikeTheSystemAndCarryTheErrno) {
  const std::string missing = P("nope/x");
  auto got = ReadFile(missing, 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(Is(got.error(), ErrNotExist));
  EXPECT_FALSE(Is(got.error(), ErrExist));
  // The extra wrap shows that As looks through the chain and not just at the outermost error.
  const SysError* sys = As<SysError>(Errorf("store: %w", got.error()));
  ASSERT_NE(sys, nullptr) << "found through wraps";
  EXPECT_EQ(sys->errno_value, ENOENT);

  EXPECT_EQ(ErrnoText(EEXIST), "file exists");
  EXPECT_EQ(ErrnoText(ENOSPC), "no space left on device");
  EXPECT_EQ(ErrnoText(EFBIG), "file too large");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  // No errno has this number, so there is no system text and the number itself is printed.
  EXPECT_EQ(ErrnoText(99999), "errno 99999");
  EXPECT_TRUE(Is(PathError("open", "/x", EACCES), ErrPermission));
  EXPECT_TRUE(Is(PathError("remove", "/x", ENOTEMPTY), ErrExist));
  EXPECT_EQ(LinkError("rename", "/a", "/b", EXDEV).Text(),
            "rename /a /b: invalid cross-device link");
}

TEST_F(Files, ReadFileIsBounded) {
  ASSERT_FALSE(WriteFile(P("ten"), "0123456789", 0644));
  EXPECT_EQ(ReadFile(P("ten"), 10).value_or("?"), "0123456789") << "exactly the limit is read";
  // With a limit of 9 the reader asks for a tenth byte, and getting it is what proves the excess.
  auto over = ReadFile(P("ten"), 9);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(Is(over.error(), ErrTooLarge));
  EXPECT_EQ(over.error().Text(), "read " + P("ten") + ": file is too large (more than 9 bytes)");

  ASSERT_FALSE(WriteFile(P("empty"), "", 0644));
  // Even a limit of 0 needs a read, which finds the end at once and so passes.
  EXPECT_EQ(ReadFile(P("empty"), 0).value_or("?"), "");

  // Files that report a size of 0 still read whole.
  auto status = ReadFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_NE(status->find("Pid:"), std::string::npos);

  auto folder = ReadFile(dir_, 100);
  ASSERT_FALSE(folder.has_value());
  // Opening a folder for reading succeeds and the failure comes from the first read, hence "read"
  // and not "open".
  EXPECT_EQ(folder.error().Text(), "read " + dir_ + ": is a directory");
}

TEST_F(Files, NewFilesGetExactlyTheModeWhateverTheUmask) {
  struct Case {
    mode_t mode, mask;
  };
  // Some masks would take bits away if the umask counted: 0644 under 077 would become 0600, and
  // 0755 under 027 would become 0750. A mask of 0 checks that no bits are added.
  const Case cases[] = {{0600, 022}, {0644, 077}, {0644, 0}, {0755, 027}, {0600, 0}};
  int i = 0;
  for (const auto& c : cases) {
    // Lives for one round, so each case starts from the original mask.
    Umask um(c.mask);
    const std::string atomic = P("atomic" + std::to_string(i));
    // The counter moves on here, after both names of the round have used it.
    const std::string plain = P("plain" + std::to_string(i++));
    ASSERT_FALSE(WriteFileAtomic(atomic, "x", c.mode));
    ASSERT_FALSE(WriteFile(plain, "x", c.mode));
    EXPECT_EQ(Mode(atomic), c.mode) << std::oct << c.mode << " umask " << c.mask;
    EXPECT_EQ(Mode(plain), c.mode) << std::oct << c.mode << " umask " << c.mask;
  }
  // Rewriting in place keeps the mode the file has.
  ASSERT_FALSE(WriteFile(P("plain0"), "longer text", 0644));
  // The first case made plain0 with 0600, and the 0644 passed just now is ignored for an existing
  // file.
  EXPECT_EQ(Mode(P("plain0")), 0600u);
  EXPECT_EQ(Read(P("plain0")), "longer text");
  // Shorter than the old text on purpose: without truncation the file would read "songer text".
  ASSERT_FALSE(WriteFile(P("plain0"), "s", 0644));
  EXPECT_EQ(Read(P("plain0")), "s") << "truncated";
}

TEST_F(Files, WriteFileAtomicReplacesAndLeavesNothingElse) {
  const std::string target = P("state.json");
  ASSERT_FALSE(WriteFileAtomic(target, "old", 0600));
  ASSERT_FALSE(WriteFileAtomic(target, "new content", 0644));
  EXPECT_EQ(Read(target), "new content");
  // Unlike WriteFile, the atomic write puts a new file in place, so the second call's mode wins
  // over the old 0600.
  EXPECT_EQ(Mode(target), 0644u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"state.json"});

  Error err = WriteFileAtomic(P("missing/x"), "data", 0600);
  ASSERT_TRUE(err);
  // The open that failed was for the temporary file, but the message names the path the caller
  // gave.
  EXPECT_EQ(err.Text(), "open " + P("missing/x") + ": no such file or directory");
  EXPECT_TRUE(Is(err, ErrNotExist));
}

TEST_F(Files, WriteFileAtomicFailureKeepsTheOldFile) {
  // Writing more than the file-size limit fails even for root; the limit is set
  // in a child so that this process keeps its own.
  const std::string target = P("secrets.enc");
  ASSERT_FALSE(WriteFileAtomic(target, "previous", 0600));
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    // By default this signal ends the process when the limit is passed. Ignored, it lets write
    // return EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    getrlimit(RLIMIT_FSIZE, &lim);
    // Only the soft limit is lowered. The first write can place 4 bytes and the next one fails, so
    // the failure comes with a temporary file already partly written.
    lim.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &lim);
    AtomicWriteOptions opts;
    opts.temp_prefix = ".secret-";
    Error e = WriteFileAtomic(target, std::string(100000, 'x'), 0600, opts);
    const SysError* sys = As<SysError>(e);
    std::string report = e.Text() + "|" + std::to_string(sys ? sys->errno_value : 0);
    (void)!write(pipefd[1], report.data(), report.size());
    // _exit skips the exit handlers and buffered output copied from the parent. The status is 0
    // when the write failed, which is the wanted outcome here.
    _exit(e ? 0 : 1);
  }
  // The parent's copy of the write end must go, or the read loop below would never see the end of
  // the data.
  close(pipefd[1]);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls rather than blocks, so a stuck child fails the test after 20 seconds. The child can exit
  // before anyone reads, because its short report fits in the pipe's buffer.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child so that it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      FAIL() << "child did not finish";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write should fail: " << report;
  EXPECT_EQ(report, "write " + target + ": file too large|" + std::to_string(EFBIG));

  EXPECT_EQ(Read(target), "previous");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"secrets.enc"}) << "no temporary file is left";
}

TEST_F(Files, WriteFileAtomicRenameFailureRemovesTheTemporary) {
  // A folder with something in it cannot be replaced by a file.
  const std::string target = P("taken");
  ASSERT_FALSE(MakeDirs(target + "/inner", 0755));
  Error err = WriteFileAtomic(target, "data", 0600);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("rename " + dir_ + "/.taken.")) << err.Text();
  // The open, write and flush all succeed here; the rename is the first step to fail, so the
  // message holds both the temporary name and the target.
  EXPECT_TRUE(err.Text().ends_with(".tmp " + target + ": is a directory")) << err.Text();
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"taken"});
  EXPECT_EQ(Names(target), std::vector<std::string>{"inner"});
}

TEST_F(Files, RenameNoReplaceRefusesAnExistingTarget) {
  ASSERT_FALSE(WriteFile(P("a"), "A", 0644));
  ASSERT_FALSE(WriteFile(P("b"), "B", 0644));
  Error err = RenameNoReplace(P("a"), P("b"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrExist));
  EXPECT_EQ(err.Text(), "rename " + P("a") + " " + P("b") + ": file exists");
  EXPECT_EQ(Read(P("a")), "A");
  EXPECT_EQ(Read(P("b")), "B");

  ASSERT_FALSE(MakeDirs(P("d"), 0755));
  EXPECT_TRUE(Is(RenameNoReplace(P("a"), P("d")), ErrExist)) << "a folder is a name too";

  ASSERT_FALSE(RenameNoReplace(P("a"), P("c")));
  EXPECT_EQ(Read(P("c")), "A");
  EXPECT_FALSE(Exists(P("a")).value());

  // The file was moved to "c" above, so the source is missing and the failure is ErrNotExist, not
  // ErrExist.
  Error gone = RenameNoReplace(P("a"), P("e"));
  EXPECT_TRUE(Is(gone, ErrNotExist)) << gone.Text();
  EXPECT_FALSE(Exists(P("e")).value());

  // Plain Rename replaces.
  ASSERT_FALSE(Rename(P("c"), P("b")));
  EXPECT_EQ(Read(P("b")), "A");
}

TEST_F(Files, MakeDirsAppliesTheModeToWhatItMakes) {
  // Under this mask a plain mkdir with 0755 would give 0700, so the checks below fail if the mode
  // is not set again.
  Umask um(077);
  ASSERT_FALSE(MakeDirs(P("keep"), 0700));
  // Three levels are missing and the path ends in a slash, which must not count as another, empty
  // level.
  ASSERT_FALSE(MakeDirs(P("keep/a/b/c/"), 0755));
  EXPECT_EQ(Mode(P("keep")), 0700u) << "an existing folder keeps its mode";
  for (const char* d : {"keep/a", "keep/a/b", "keep/a/b/c"}) EXPECT_EQ(Mode(P(d)), 0755u) << d;
  EXPECT_FALSE(MakeDirs(P("keep/a/b"), 0700)) << "existing is fine";
  EXPECT_EQ(Mode(P("keep/a/b")), 0755u);

  ASSERT_FALSE(WriteFile(P("file"), "", 0644));
  Error err = MakeDirs(P("file"), 0755);
  EXPECT_EQ(err.Text(), "mkdir " + P("file") + ": not a directory");
  // The parent is a file, so the error comes from the step that makes sure the parent exists. Only
  // the errno is compared, since the message names that parent and not the full path.
  err = MakeDirs(P("file/sub"), 0755);
  ASSERT_TRUE(err);
  EXPECT_EQ(As<SysError>(err)->errno_value, ENOTDIR) << err.Text();
}

TEST_F(Files, RemoveAllRemovesLinksNotWhatTheyPointAt) {
  const std::string outside = P("outside");
  ASSERT_FALSE(MakeDirs(outside, 0755));
  ASSERT_FALSE(WriteFile(outside + "/precious", "keep", 0644));
  ASSERT_FALSE(MakeDirs(P("tree/a/b"), 0755));
  ASSERT_FALSE(WriteFile(P("tree/a/b/f"), "x", 0644));
  // The link sits inside the tree that is about to be removed and points at a folder outside it.
  ASSERT_EQ(symlink(outside.c_str(), P("tree/a/link").c_str()), 0);

  ASSERT_FALSE(RemoveAll(P("tree")));
  EXPECT_FALSE(Exists(P("tree")).value());
  EXPECT_EQ(Read(outside + "/precious"), "keep");

  EXPECT_FALSE(RemoveAll(P("tree"))) << "missing is no failure";
  EXPECT_FALSE(RemoveAll(""));
  Error dot = RemoveAll(outside + "/.");
  // The refusal comes before anything is touched, so the file checked next is still there.
  EXPECT_EQ(dot.Text(), "RemoveAll " + outside + "/.: invalid argument");
  EXPECT_TRUE(Exists(outside + "/precious").value());

  ASSERT_FALSE(Remove(outside + "/precious"));
  // The folder is empty by now, so this goes through rmdir, whereas the file above went through
  // unlink.
  ASSERT_FALSE(Remove(outside));
  EXPECT_TRUE(Is(Remove(outside), ErrNotExist));
}

TEST_F(Files, ExistsSizeAndSync) {
  ASSERT_FALSE(WriteFile(P("f"), "12345", 0644));
  EXPECT_TRUE(Exists(P("f")).value());
  EXPECT_FALSE(Exists(P("g")).value());
  // The system answers ENOTDIR here rather than ENOENT, and both mean that nothing exists at the
  // path.
  EXPECT_FALSE(Exists(P("f/under-a-file")).value());
  EXPECT_EQ(FileSize(P("f")).value(), 5);
  auto none = FileSize(P("g"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "stat " + P("g") + ": no such file or directory");

  EXPECT_FALSE(SyncDir(dir_));
  EXPECT_TRUE(Is(SyncDir(P("g")), ErrNotExist));
}

}  // namespace
}  // namespace wendloft::base
