/*
 * Keeps downloaded programs in folders named by program and digest, each with a small record of
 * what was installed. Ensure answers from Path when the record still matches the file; otherwise
 * callers wanting the same key share one background install, which downloads, unpacks, writes the
 * record and renames the finished folder into place. Hold and Prune settle when a version may be
 * deleted: a held one is marked stale and goes with its last release. mu_ guards the shared maps
 * and is taken before an install's own mu. Close stops new installs, cancels running ones and
 * joins their threads.
 */
#include "toolchain/programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "toolchain/unpack.h"

namespace wendloft::toolchain {
namespace {

namespace fs = std::filesystem;

std::string digestOf(const Program& p) { return base::ToLowerASCII(p.SHA256); }

base::Error programUnavailable(std::string_view name, base::Error cause) {
  return model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string(name)}}, std::move(cause));
}

// 5 seconds and 7 nanoseconds give 5000000007. Path compares the result for equality, so the full
// precision has to be kept.
std::int64_t nanosOf(const struct stat& sb) {
  return static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1'000'000'000 + sb.st_mtim.tv_nsec;
}

// Reads the record's members as the parser meets them, without building a tree:
// Path reads a record before every run of a program.
class recordReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  programFile r;
  bool bad = false;

  bool null() override { return scalar(kind::other); }
  bool boolean(bool) override { return scalar(kind::other); }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    // A number such as 9223372036854775808 does not fit the signed fields. It fails the record if
    // it is the size or the time, and is passed over under another name.
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return integer(std::nullopt);
    return integer(static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(kind::other); }
  bool string(string_t& v) override {
    // Only members at the top level count; a "file" inside a nested object is ignored.
    if (depth_ == 1 && (member_ == "sha256" || member_ == "file")) (member_ == "file" ? r.file : r.sha256) = v;
    else return scalar(kind::other);
    return true;
  }
  bool binary(binary_t&) override { return scalar(kind::other); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Names match without regard to ASCII case, so the modTime that recordText writes is found
    // here as modtime.
    if (depth_ == 1) member_ = base::ToLowerASCII(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    bad = true;
    return false;
  }

 private:
  enum class kind { other };

  // A value of a member the record knows must have its type.
  bool wrongType() const {
    return depth_ == 1 && (member_ == "sha256" || member_ == "file" || member_ == "size" || member_ == "modtime");
  }
  bool scalar(kind) {
    // At depth 0 the whole text is a bare value such as 5, which is not a record.
    if (depth_ == 0 || wrongType()) return fail();
    return true;
  }
  bool integer(std::optional<std::int64_t> v) {
    if (depth_ == 1 && (member_ == "size" || member_ == "modtime")) {
      if (!v) return fail();
      (member_ == "size" ? r.size : r.modTime) = *v;
      return true;
    }
    return scalar(kind::other);
  }
  bool open(bool object) {
    // The outermost value must be an object. Nested values are allowed under unknown names, so
    // extra members do not spoil a record.
    if ((depth_ == 0 && !object) || wrongType()) return fail();
    depth_++;
    member_.clear();
    return true;
  }
  bool close() {
    depth_--;
    member_.clear();
    return true;
  }
  bool fail() {
    bad = true;
    return false;
  }

  int depth_ = 0;
  std::string member_;
};

}  // namespace

// Text after the closing brace and comments are both errors. A member that is missing keeps the
// default of programFile, and of a repeated one the last value stays.
std::optional<programFile> parseRecord(std::string_view text) {
  recordReader reader;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                            true, false);
  if (!ok || reader.bad) return std::nullopt;
  return reader.r;
}

// The ordered type keeps the members in this order. Bytes that are not UTF-8 are replaced, where
// dump would otherwise throw.
std::string recordText(const programFile& r) {
  nlohmann::ordered_json j;
  j["sha256"] = r.sha256;
  j["file"] = r.file;
  j["size"] = r.size;
  j["modTime"] = r.modTime;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The functions are called on a copy, outside the lock, so a slow one does not block callers that
// join or leave the install.
void Programs::programInstall::progress(std::int64_t done, std::int64_t total) {
  std::vector<listener> copy;
  {
    std::lock_guard lock(mu);
    copy = listeners;
  }
  for (const listener& l : copy) l.fn(done, total);
}

// The context hangs on no caller, so an install goes on when the caller that started it stops
// waiting. Close ends it through stop_.
Programs::Programs(std::shared_ptr<Manager> m, std::string dir) : m_(std::move(m)), dir_(std::move(dir)) {
  auto [ctx, stop] = base::WithCancelCause(base::Background());
  ctx_ = ctx;
  stop_ = stop;
}

Programs::~Programs() { Close(); }

// The manager must already be owned by a shared_ptr, or shared_from_this throws. The store's share
// keeps it alive for the install threads.
std::unique_ptr<Programs> Manager::Programs(std::string dir) {
  return std::make_unique<toolchain::Programs>(shared_from_this(), std::move(dir));
}

// The same path as dir_ plus "/" plus Key(p). removeVersion and Prune build it from the key, so
// the two forms must stay alike.
std::string Programs::dirOf(const Program& p) const { return dir_ + "/" + p.Name + "/" + digestOf(p).substr(0, 16); }

// Hashes nothing: an install counts as present if its record names this digest and file and the
// file still has the recorded size and time. Anything else gives nullopt, which makes Ensure
// install it again.
std::optional<std::string> Programs::Path(const Program& p) const {
  if (check(p)) return std::nullopt;
  const std::string version = dirOf(p);
  // One small read: a record is a few hundred bytes, one that fills the buffer is not ours.
  char buf[16 * 1024];
  std::size_t len = 0;
  {
    const std::string record = version + "/" + std::string(kRecordName);
    // A record that is a symbolic link is refused.
    int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    for (;;) {
      ssize_t n = ::read(fd, buf + len, sizeof buf - len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      len += static_cast<std::size_t>(n);
      if (len == sizeof buf) break;
    }
    ::close(fd);
  }
  if (len == 0 || len == sizeof buf) return std::nullopt;
  auto r = parseRecord(std::string_view(buf, len));
  // The file is compared as well because two declarations may share an archive, and so a digest,
  // yet name different programs inside it.
  if (!r || !base::EqualFoldASCII(r->sha256, p.SHA256) || r->file != rel(p)) return std::nullopt;
  auto path = safeJoin(version, r->file);
  if (!path) return std::nullopt;
  struct stat sb {};
  if (::lstat(path->c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return std::nullopt;
  if (sb.st_size != r->size || nanosOf(sb) != r->modTime) return std::nullopt;
  return *path;
}

// Counts the callers that passed a progress function; one that waits without it is not seen.
int Programs::waiters(const Program& p) const {
  std::lock_guard lock(mu_);
  auto it = inflight_.find(Key(p));
  if (it == inflight_.end()) return 0;
  std::lock_guard inner(it->second->mu);
  return static_cast<int>(it->second->listeners.size());
}

base::Result<std::string> Programs::Ensure(const base::Context& ctx, const Program& p, const Progress& progress) {
  if (base::Error err = check(p)) return base::Fail(programUnavailable(p.Name, err));
  if (Unpinned(p.SHA256)) return base::Fail(programUnavailable(p.Name, ErrUnpinned));
  const std::string key = Key(p);
  {
    std::lock_guard lock(mu_);
    // The program is wanted again, so a later release of a hold must not delete it.
    stale_.erase(key);
  }
  // Looked up without the lock, so reading the disk does not hold up other callers.
  if (auto path = Path(p)) return *path;

  std::shared_ptr<programInstall> in;
  std::uint64_t id = 0;
  // Finished threads are moved here and joined after mu_ is released.
  std::vector<std::pair<std::shared_ptr<programInstall>, std::jthread>> ended;
  {
    std::lock_guard lock(mu_);
    // Tested under the same lock that adds a task, so no install can slip in after Close has taken
    // the list.
    if (closed_) return base::Fail(programUnavailable(p.Name, ErrStoreClosed));
    auto it = inflight_.find(key);
    if (it != inflight_.end()) {
      in = it->second;
    } else {
      in = std::make_shared<programInstall>();
      inflight_.emplace(key, in);
      for (auto t = tasks_.begin(); t != tasks_.end();) {
        if (t->first->done.IsSet()) {
          ended.push_back(std::move(*t));
          t = tasks_.erase(t);
        } else {
          ++t;
        }
      }
      // The thread owns copies of the program and the key and a share of the install, so the
      // caller may return early. path and err are set before done and read after it, which is why
      // they need no lock.
      tasks_.emplace_back(in, std::jthread([this, in, p, key] {
                            auto r = install(p, [in](std::int64_t d, std::int64_t t) { in->progress(d, t); });
                            if (r) in->path = *r;
                            else in->err = r.error();
                            {
                              std::lock_guard lock(mu_);
                              // Removed before done is set, so a caller that wakes up and tries
                              // again after a failure starts a new install rather than joining the
                              // old one.
                              inflight_.erase(key);
                            }
                            in->done.Set();
                          }));
    }
    std::lock_guard inner(in->mu);
    id = ++in->next;
    if (progress) in->listeners.push_back({id, progress});
  }
  ended.clear();
  // An error here means that this caller's context ended. The install keeps running for the
  // others.
  base::Error waited = in->done.Wait(ctx);
  {
    // A caller that stops waiting takes its progress function with it.
    std::lock_guard inner(in->mu);
    std::erase_if(in->listeners, [id](const listener& l) { return l.id == id; });
  }
  if (waited) return base::Fail(waited);
  if (in->err) return base::Fail(in->err);
  return in->path;
}

// The work folder lies beside the version folders, so build can move its result into place with a
// rename.
base::Result<std::string> Programs::workDir(const std::string& nameDir) const {
  base::Error last;
  for (int attempt = 0; attempt < 5; attempt++) {
    if (base::Error err = base::MakeDirs(nameDir, 0755)) return base::Fail(err);
    std::string path = nameDir + "/.tmp-XXXXXX";
    // mkdtemp creates the folder for its owner alone, so the mode is widened afterwards.
    if (::mkdtemp(path.data()) != nullptr) {
      ::chmod(path.c_str(), 0755);
      return path;
    }
    last = base::PathError("mkdir", nameDir + "/.tmp-", errno);
    // The name folder went between the two steps (a prune, a release): again.
    if (errno != ENOENT) return base::Fail(last);
  }
  return base::Fail(last);
}

base::Result<std::string> Programs::install(const Program& p, const Progress& progress) {
  auto work = workDir(dir_ + "/" + p.Name);
  base::Result<std::string> r = work ? build(p, progress, *work) : base::Fail(work.error());
  // Runs after success too: the content has been moved out by then, and the download and other
  // remains go.
  if (work) (void)base::RemoveAll(*work);
  if (!r) {
    logx::Warn("toolchain: installing a program", {{"program", p.Name}, logx::Err(r.error())});
    return base::Fail(programUnavailable(p.Name, r.error()));
  }
  return r;
}

base::Result<std::string> Programs::build(const Program& p, const Progress& progress, const std::string& work) {
  const std::string digest = digestOf(p);
  std::vector<std::string> origins;
  const std::string mirror = m_->config().mirror;
  // Official programs try the mirror first, under the full digest that MirrorPrograms also uses.
  // The declared URL comes last and serves when the mirror fails.
  if (p.Official && !mirror.empty()) origins.push_back(mirror + "/programs/" + p.Name + "/" + digest);
  origins.push_back(p.URL);

  std::optional<Checked> got;
  std::vector<base::Error> errs;
  for (const std::string& origin : origins) {
    auto r = m_->fetchChecked(ctx_, work, progress, Source{.URL = origin, .SHA256 = digest});
    if (r) {
      got = std::move(*r);
      break;
    }
    logx::Warn("toolchain: downloading a program", {{"program", p.Name}, {"url", origin}, logx::Err(r.error())});
    errs.push_back(r.error());
    // Once the store is closing, the next origin would fail as well.
    if (ctx_.Err()) break;
  }
  if (!got) return base::Fail(base::Join(std::move(errs)));

  const std::string content = work + "/content";
  if (base::Error err = base::MakeDirs(content, 0755)) return base::Fail(err);
  auto r = unpackProgram(got->path, content, p);
  if (!r) return base::Fail(r.error());
  auto program = safeJoin(content, *r);
  if (!program) return base::Fail(base::Errorf("%s: %w", *r, program.error()));
  struct stat sb {};
  // Looked at before chmod, which follows symbolic links: a link in the archive could otherwise
  // change the mode of a file outside the folder.
  if (::lstat(program->c_str(), &sb) != 0)
    return base::Fail(base::Errorf("%s: %w", *r, base::PathError("lstat", *program, errno)));
  if (!S_ISREG(sb.st_mode)) return base::Fail(base::Errorf("%s is not a file", *r));
  if (::chmod(program->c_str(), 0755) != 0 || ::lstat(program->c_str(), &sb) != 0)
    return base::Fail(base::PathError("chmod", *program, errno));
  const programFile record{.sha256 = digest, .file = *r, .size = sb.st_size, .modTime = nanosOf(sb)};
  // Written before the rename, so the version folder appears together with its record and Path
  // never meets one without the other from here.
  if (base::Error err = base::WriteFile(content + "/" + std::string(kRecordName), recordText(record), 0644))
    return base::Fail(err);

  // An older copy that no longer checks out goes; another writer's commit is accepted.
  const std::string version = dirOf(p);
  // The rename below refuses an existing folder, so a damaged copy has to go first. If another
  // process puts its own in between, Path decides whether that one will do.
  if (base::Error err = base::RemoveAll(version)) return base::Fail(err);
  if (base::Error err = base::RenameNoReplace(content, version)) {
    if (auto path = Path(p)) return *path;
    return base::Fail(err);
  }
  logx::Info("toolchain: installed a program", {{"program", p.Name}, {"version", p.Version}});
  // The answer comes from Path, so a fresh install passes the same tests as later lookups.
  if (auto path = Path(p)) return *path;
  return base::Fail(base::New("the program did not check out after it was installed"));
}

// Keeps the version that contains path from being deleted until the returned function is called.
// That function uses the store, so it must not be called after the store is gone. A path outside
// dir_ gives one that does nothing.
std::function<void()> Programs::Hold(std::string_view path) {
  auto r = base::Rel(dir_, path);
  if (!r || !base::IsLocal(*r)) return [] {};
  std::vector<std::string> parts;
  std::string cur;
  for (char c : *r) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  // A name, a version and a file are needed. "tool/0123456789abcdef/bin/tool" is held as
  // "tool/0123456789abcdef", while a path to the version folder alone holds nothing.
  if (parts.size() < 3) return [] {};
  const std::string key = parts[0] + "/" + parts[1];
  {
    std::lock_guard lock(mu_);
    held_[key]++;
  }
  // Shared by the copies of the returned function, so calling several of them lowers the count
  // once.
  auto once = std::make_shared<std::once_flag>();
  return [this, key, once] {
    std::call_once(*once, [&] {
      std::lock_guard lock(mu_);
      auto it = held_.find(key);
      // With two holds the first release leaves 1 and stops here; the second reaches 0 and goes
      // on.
      if (it == held_.end() || --it->second > 0) return;
      held_.erase(it);
      // Does the deletion that Prune put off, unless an install of the same key is running.
      if (stale_.contains(key) && !inflight_.contains(key)) {
        stale_.erase(key);
        removeVersion(key);
      }
    });
  };
}

// With mu_ held.
void Programs::removeVersion(const std::string& key) {
  const std::string path = dir_ + "/" + key;
  if (base::Error err = base::RemoveAll(path)) {
    logx::Warn("toolchain: deleting a program no plugin uses", {{"dir", path}, logx::Err(err)});
    return;
  }
  (void)base::Remove(base::Dir(path));  // only when it is empty
}

// Deletes the versions that are not in keep, not held and not being installed, and returns how
// many went. The lock is held throughout the walk, so no install can be registered halfway
// through.
int Programs::Prune(const std::vector<Program>& keep) {
  std::set<std::string> kept;
  for (const Program& p : keep)
    if (!check(p)) kept.insert(Key(p));
  std::lock_guard lock(mu_);
  std::set<std::string> busy, busyNames;
  for (const auto& [k, v] : inflight_) {
    busy.insert(k);
    // An install may be about to make its work folder, so its name folder stays even if it is
    // empty.
    busyNames.insert(k.substr(0, k.find('/')));
  }
  for (const auto& [k, v] : held_) busy.insert(k);
  // Built anew from this keep list; a version wanted again loses its mark.
  stale_.clear();

  std::error_code ec;
  fs::directory_iterator root(dir_, ec);
  if (ec) return 0;
  const auto now = fs::file_time_type::clock::now();
  int deleted = 0;
  for (; root != fs::directory_iterator(); root.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& nameEntry = *root;
    std::error_code tec;
    // Links are not followed, so a link to a folder elsewhere is left alone.
    if (nameEntry.symlink_status(tec).type() != fs::file_type::directory) continue;
    const std::string name = nameEntry.path().filename().string();
    fs::directory_iterator inner(nameEntry.path(), ec);
    if (ec) {
      ec.clear();
      continue;
    }
    int stays = 0;
    for (; inner != fs::directory_iterator(); inner.increment(ec)) {
      if (ec) {
        ec.clear();
        stays++;  // an unreadable rest keeps the name folder
        break;
      }
      const fs::directory_entry& e = *inner;
      const std::string entry = e.path().filename().string();
      if (entry.starts_with(".tmp-")) {
        std::error_code mec;
        auto t = fs::last_write_time(e.path(), mec);
        // A young work folder may belong to an install in another process, so only one past the
        // age limit goes. If its time cannot be read, it stays.
        if (!mec && now - t > kWorkFolderAge) (void)base::RemoveAll(e.path().string());
        else stays++;
        continue;
      }
      const std::string key = name + "/" + entry;
      if (kept.contains(key) || busy.contains(key)) {
        // In use but no longer wanted: the mark lets the last release of the hold delete it.
        if (!kept.contains(key) && held_.contains(key) && !inflight_.contains(key)) stale_.insert(key);
        stays++;
        continue;
      }
      if (base::Error err = base::RemoveAll(e.path().string())) {
        logx::Warn("toolchain: deleting a program no plugin uses", {{"dir", e.path().string()}, logx::Err(err)});
        stays++;
        continue;
      }
      deleted++;
    }
    if (stays == 0 && !busyNames.contains(name)) (void)base::Remove(nameEntry.path().string());
  }
  return deleted;
}

// May be called again, as the destructor does; the second call finds no tasks left.
void Programs::Close() {
  std::vector<std::pair<std::shared_ptr<programInstall>, std::jthread>> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    tasks.swap(tasks_);
  }
  stop_(ErrStoreClosed);
  // Done without mu_, because each install thread takes that lock before it ends and a join under
  // it would never return.
  tasks.clear();  // joins
}

}  // namespace wendloft::toolchain
