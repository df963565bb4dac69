/*
 * Extracts an archive with two runs of the 7-Zip program: a listing, whose entry count and sizes
 * are declared to the writer, then an extraction into a scratch folder that feed walks into the
 * writer. Both runs go through runTool, which drains the program's output and error pipes together
 * and returns its exit status and error text. A non-zero status is turned into one of the
 * package's errors by toolError. The scratch folder is removed on success and failure alike.
 */
#include "postproc/unpack/sevenzip_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"

extern char** environ;

namespace wendloft::unpack {

namespace {

struct fdCloser {
  int fd = -1;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The text with every occurrence of the secret masked.
std::string masked(std::string text, const std::string& secret) {
  // An empty secret would match at every position, and the loop would insert masks without end.
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "********");
    // Steps over the mask just written, 8 characters long; otherwise a secret of "*" would be
    // found again inside it forever.
    at += 8;
  }
  return text;
}

// The first line that reports a failure, else the last non-empty one.
std::string errorLine(const std::string& err) {
  std::string last;
  size_t start = 0;
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    if (nl == std::string::npos) nl = err.size();
    std::string line = err.substr(start, nl - start);
    start = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line.starts_with("ERROR:")) return line;
    last = line;
  }
  return last;
}

// Picks the error by searching the program's whole error text, so the order of the tests decides
// when several phrases occur. The quoted line is masked first, as it may repeat the password.
base::Error toolError(const toolRun& r, const std::string& password) {
  if (r.err.find("Wrong password") != std::string::npos) return ErrWrongPassword;
  std::string line = masked(errorLine(r.err), password);
  if (r.err.find("Missing volume") != std::string::npos ||
      r.err.find("No more files") != std::string::npos) {
    return base::Errorf("%w: %s", ErrMissingVolume, line);
  }
  // Tested before the checksum phrases: a truncated archive that also reports "Data Error" counts
  // as damaged, not as a wrong password.
  if (r.err.find("Unexpected end") != std::string::npos) {
    return base::Errorf("%w: the data ends early", ErrDamaged);
  }
  if (r.err.find("CRC Failed") != std::string::npos || r.err.find("Data Error") != std::string::npos) {
    return ErrWrongPassword;  // encrypted data that does not check out
  }
  if (r.err.find("Unsupported") != std::string::npos) return base::Errorf("%w: %s", ErrUnsupported, line);
  return base::Errorf("%w: %s", ErrDamaged, line.empty() ? "7-Zip exit " + std::to_string(r.status) : line);
}

// A file the program wrote, as a writer stream.
class fdStream final : public Stream {
 public:
  explicit fdStream(int fd) : fd_(fd) {}
  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override {
    n = 0;
    for (;;) {
      ssize_t got = ::read(fd_, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return base::PathError("read", "", errno);
      if (got == 0) return errEOF;
      n = static_cast<size_t>(got);
      return {};
    }
  }

 private:
  int fd_;
};

// Hands everything under raw to the writer: folders, files and links, no link followed.
base::Error feed(writer& w, const std::string& raw) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(raw, fs::directory_options::none, ec), end;
  if (ec) return base::PathError("open", raw, ec.value());
  for (; it != end; it.increment(ec)) {
    if (ec) return base::PathError("read", raw, ec.value());
    if (base::Error e = w.ctxErr()) return e;
    std::string full = it->path().string();
    std::string rel = full.substr(raw.size() + 1);
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return base::PathError("lstat", full, errno);
    // Stays empty for an entry that is neither folder, link nor regular file, so such an entry is
    // passed over without failing the walk.
    base::Error err;
    if (S_ISDIR(st.st_mode)) {
      err = w.dir(rel);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(kMaxLinkTarget, '\0');
      ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0) return base::PathError("readlink", full, errno);
      target.resize(static_cast<size_t>(n));
      err = w.symlink(rel, target);
    } else if (S_ISREG(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the name has become a link since the lstat above.
      fdCloser fd{::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
      if (fd.fd < 0) return base::PathError("open", full, errno);
      fdStream s(fd.fd);
      TimePoint mtime = TimePoint(std::chrono::seconds(st.st_mtim.tv_sec)) +
                        std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
      err = w.file(rel, st.st_mode, mtime, s);
    }
    if (err) return err;
  }
  return {};
}

}  // namespace

base::Result<toolRun> runTool(const base::Context& ctx, const std::vector<std::string>& argv,
                              const std::function<void(std::string_view)>& on_line,
                              const std::optional<std::string>& input) {
  // The input is written whole before the program starts: it fits the pipe, and no
  // write can meet a reader that has already gone.
  fdCloser inR;
  if (input) {
    if (input->size() > kMaxToolInput) return base::Fail(base::New("unpack: the program's input is too long"));
    int inPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return base::Fail(base::PathError("pipe", argv[0], errno));
    inR.fd = inPipe[0];
    // Closes at the end of this block, before the program starts, so the program meets end of file
    // right after the input.
    fdCloser inW{inPipe[1]};
    size_t off = 0;
    while (off < input->size()) {
      ssize_t n = ::write(inW.fd, input->data() + off, input->size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(base::PathError("write", argv[0], errno));
      off += static_cast<size_t>(n);
    }
  }
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return base::Fail(base::PathError("pipe", argv[0], errno));
  fdCloser outR{outPipe[0]}, outW{outPipe[1]};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return base::Fail(base::PathError("pipe", argv[0], errno));
  fdCloser errR{errPipe[0]}, errW{errPipe[1]};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inR.fd >= 0) posix_spawn_file_actions_adddup2(&fa, inR.fd, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec, and dup2 clears that mark on the copies, so the program keeps
  // them just as its standard streams.
  posix_spawn_file_actions_adddup2(&fa, outW.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, errW.fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return base::Fail(base::PathError("start", argv[0], rc));
  // The parent drops its copies of the program's ends. If it kept the write ends open, the reads
  // below would never reach end of file. Setting -1 stops fdCloser from closing the same number
  // again.
  if (inR.fd >= 0) {
    ::close(inR.fd);
    inR.fd = -1;
  }
  ::close(outW.fd);
  outW.fd = -1;
  ::close(errW.fd);
  errW.fd = -1;

  // The child is reaped only after the stop below, so the pid cannot be reused meanwhile.
  auto stop = base::AfterFunc(ctx, [pid] { ::kill(pid, SIGKILL); });

  toolRun r;
  std::string line;
  char chunk[65536];
  pollfd fds[2] = {{outR.fd, POLLIN, 0}, {errR.fd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores an entry with a negative descriptor, so the finished stream no longer wakes
        // the loop.
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (i == 1) {
        // Keeps what still fits: with 65000 bytes held, 536 of a 1000-byte chunk are added.
        // Reading goes on once the limit is reached, since a full pipe would block the program.
        // The inner min keeps the unsigned subtraction from wrapping.
        r.err.append(chunk, std::min(static_cast<size_t>(n), kMaxToolOutput - std::min(kMaxToolOutput, r.err.size())));
        continue;
      }
      if (!on_line) continue;
      line.append(chunk, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nl = line.find('\n'); nl != std::string::npos; nl = line.find('\n', start)) {
        std::string_view l(line.data() + start, nl - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        on_line(l);
        start = nl + 1;
      }
      // Leaves the unfinished tail for the next chunk: after "ab\ncd" the callback has seen "ab"
      // and "cd" waits here.
      line.erase(0, start);
      if (line.size() > kMaxToolOutput) line.clear();  // no line is that long
    }
  }
  if (on_line && !line.empty()) on_line(line);
  // WNOWAIT waits for the exit without reaping, which keeps the pid taken until the kill callback
  // has been stopped. Reaping first could let that callback hit an unrelated process.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  stop.StopAndWait();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

base::Error sevenZipTool(writer& w, const Set& set, const std::string& password) {
  const std::string first = set.First();
  // The password goes to the program's standard input, where it asks for one: on its
  // command line every local user could read it while it runs.
  const std::optional<std::string> pass = password + "\n";

  // The listing gives the declared count and total before anything is written.
  std::int64_t count = 0, total = 0;
  // Lines before the dashes describe the archive itself, including a path of its own that must not
  // be counted as an entry.
  bool inEntries = false;
  auto onLine = [&](std::string_view l) {
    if (l.starts_with("----------")) inEntries = true;
    if (!inEntries) return;
    if (l.starts_with("Path = ")) ++count;
    if (l.starts_with("Size = ")) {
      std::int64_t v = 0;
      auto s = l.substr(7);
      std::from_chars(s.data(), s.data() + s.size(), v);
      v = std::clamp<std::int64_t>(v, 0, std::int64_t{1} << 62);
      // A total of -1 marks overflow and then sticks. Two entries of 2^62 show it: the second
      // exceeds the 2^62 - 1 still free below INT64_MAX, so the sum is never formed.
      total = total > INT64_MAX - v ? -1 : (total < 0 ? -1 : total + v);
    }
  };
  // "--" ends the switches, so a volume name that starts with a dash is still read as a name, and
  // -spd turns off wildcard matching in it.
  auto listed = runTool(w.Ctx(), {kSevenZipProgram, "l", "-slt", "-bd", "-spd", "--", first}, onLine, pass);
  if (!listed) {
    if (base::Is(listed.error(), base::ErrNotExist)) {
      return base::Errorf("%w: the 7-Zip program %s is not installed", ErrUnsupported, kSevenZipProgram);
    }
    return listed.error();
  }
  // Asked before the exit status: a cancelled run is killed and ends with a non-zero status, which
  // toolError would report as a damaged archive.
  if (base::Error e = w.ctxErr()) return e;
  if (listed->status != 0) return toolError(*listed, password);
  if (base::Error e = w.declare(count, total)) return e;

  // The scratch folder is a sibling of the writer's root, so raw output stays out of the result.
  // mkdtemp fills in the X's in place, so raw holds the real name afterwards.
  std::string raw = base::Join(base::Dir(w.Root()), ".extracting-XXXXXX");
  if (::mkdtemp(raw.data()) == nullptr) return base::PathError("mkdtemp", raw, errno);
  // Made only after mkdtemp succeeds, and covers each return below, including a failure inside
  // feed.
  struct removeRaw {
    std::string p;
    ~removeRaw() { (void)base::RemoveAll(p); }
  } cleanup{raw};

  auto ran = runTool(w.Ctx(), {kSevenZipProgram, "x", "-y", "-bd", "-spd", "-o" + raw, "--", first}, nullptr, pass);
  if (!ran) return ran.error();
  if (base::Error e = w.ctxErr()) return e;
  if (ran->status != 0) return toolError(*ran, password);
  return feed(w, raw);
}

}  // namespace wendloft::unpack
