/*
 * Prepares the program's log and makes it the default logger's destination. Setup shifts the
 * numbered copies up when the current file has outgrown its limit, then opens the file, and only
 * after that succeeds does it build the handler and replace the default logger. The open file is
 * shared by the handler's writer and the caller, so the caller's Close also stops the handler's
 * writes to it.
 */
#include "logx/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "logx/redact.h"

namespace wendloft::logx {

namespace {

std::string Numbered(std::string_view dir, int n) {
  return base::Join(dir, base::Sprintf("wendloft.%d.log", n));
}

// Failures are ignored: a missing file or a failed rename leaves the others as they are.
void Rotate(std::string_view dir, const std::string& current) {
  (void)base::Remove(Numbered(dir, kKeptLogs));
  // Counts down so that each name is free before it is taken: 2 becomes 3, then 1 becomes 2.
  // Counting up would put 1 over 2 and lose the old 2.
  for (int n = kKeptLogs - 1; n >= 1; n--) (void)base::Rename(Numbered(dir, n), Numbered(dir, n + 1));
  (void)base::Rename(current, Numbered(dir, 1));
}

class LogFile : public Writer, public Closer {
 public:
  LogFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LogFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Error Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return base::New("logx: log file closed");
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::PathError("write", path_, errno);
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  base::Error Close() override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return base::New("logx: log file already closed");
    int fd = fd_;
    // Cleared before the close, so that neither a second Close nor the destructor closes the same
    // number again, which may by then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return base::PathError("close", path_, errno);
    return {};
  }

 private:
  std::mutex mu_;
  int fd_;
  const std::string path_;
};

}  // namespace

base::Result<std::shared_ptr<Closer>> Setup(std::string_view logs_dir, Level level,
                                            std::shared_ptr<Writer> second) {
  std::string path = base::Join(logs_dir, kLogFile);
  if (auto size = base::FileSize(path); size && *size > kRotateSize) Rotate(logs_dir, path);

  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  auto file = std::make_shared<LogFile>(fd, path);

  std::shared_ptr<Writer> w = file;
  if (second) w = MultiWriter({file, std::move(second)});
  HandlerOptions opts;
  opts.level = level;
  opts.replace_attr = Redact;
  SetDefault(Logger(NewTextHandler(std::move(w), std::move(opts))));
  return std::shared_ptr<Closer>(file);
}

}  // namespace wendloft::logx
