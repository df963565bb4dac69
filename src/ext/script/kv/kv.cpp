/*
 * Keeps a map of keys to JSON texts in memory and mirrors it to one file. The first call that
 * needs the entries reads the file through load(), where DecodeFile splits the top-level object
 * into members. Set and Delete change the map, have write() replace the whole file, and take the
 * change back if that fails. The scanners find where strings and values end without building a
 * tree, so they rely on text the JSON library has already accepted. The map, its size and the
 * loaded flag are guarded by mu_, which load() and write() expect to be held.
 */
#include "ext/script/kv/kv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "base/file.h"
#include "base/format.h"

namespace wendloft::kv {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;
// A file of the largest store, with every key escaped, stays well below this.
constexpr std::size_t kMaxFileBytes = 64u << 20;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string that starts at s[i] (a quote mark), just past its closing quote.
std::size_t skipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    // The character after a backslash cannot close the string: in "a\"b" the quote at index 3 is
    // stepped over and the one at 5 ends it, giving 6.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  // Not i, which a backslash at the very end has moved past the size.
  return s.size();
}

// The end of the value that starts at s[i] in a valid JSON text.
std::size_t skipValue(std::string_view s, std::size_t i) {
  // Counts open brackets of both kinds together, which is enough because valid text pairs them.
  // For [1,{"b":2}], the depth goes 1, 2, 1, 0 and the result is 11, the index of the last comma.
  std::size_t depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = skipString(s, i);
      // A string at depth 0 is the whole value; a deeper one is jumped over so that brackets and
      // commas inside it are not counted.
      if (depth == 0) return i;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;  // the end of the enclosing object
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || isSpace(c))) {
      return i;
    }
    ++i;
  }
  return i;
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Non-ASCII text stays as it is, and bytes that are not UTF-8 become replacement characters, where
// the default handler would throw.
std::string encodeKey(std::string_view key) {
  return nlohmann::json(std::string(key)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sixteen hex digits of four random bits each make a clash unlikely; write() tries another name if
// one happens.
std::string tempName() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string s = ".kv-";
  for (int i = 0; i < 16; ++i) s += kHex[rd() & 15];
  return s;
}

}  // namespace

base::Result<std::string> Files::Read(const std::string& path, std::size_t max_bytes) {
  return base::ReadFile(path, max_bytes);
}

base::Error Files::MakeDirs(const std::string& dir, mode_t mode) { return base::MakeDirs(dir, mode); }

base::Error Files::WriteNew(const std::string& path, std::string_view bytes, mode_t mode) {
  // O_EXCL makes a taken name fail instead of opening someone else's file, which is how write()
  // knows whether the file is its own to remove.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return base::PathError("open", path, errno);
  base::Error err;
  // The umask may have cleared bits of the mode given to open.
  if (::fchmod(fd, mode) != 0) err = base::PathError("chmod", path, errno);
  while (!err && !bytes.empty()) {
    // A write may take fewer bytes than asked, so the rest goes round again; an interrupted one is
    // repeated with the same bytes.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::PathError("write", path, errno);
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The bytes must be on disk before write() renames the file, or a crash could leave the final
  // name on incomplete content.
  if (!err && ::fsync(fd) != 0) err = base::PathError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = base::PathError("close", path, errno);
  return err;
}

base::Error Files::Rename(const std::string& from, const std::string& to) { return base::Rename(from, to); }

base::Error Files::Remove(const std::string& path) { return base::Remove(path); }

base::Error Files::Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return base::PathError("chmod", path, errno);
  return {};
}

std::string Compact(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    // Strings are copied whole to keep their spaces. Nothing is parsed, so a number keeps its
    // spelling: 1.50 stays 1.50.
    if (json[i] == '"') {
      const std::size_t end = skipString(json, i);
      out.append(json.substr(i, end - i));
      i = end;
    } else {
      if (!isSpace(json[i])) out += json[i];
      ++i;
    }
  }
  return out;
}

std::optional<Entries> DecodeFile(std::string_view content) {
  // accept reads without building a tree, so no nesting depth overflows the stack.
  if (!nlohmann::json::accept(content)) return std::nullopt;
  std::size_t i = skipSpace(content, 0);
  if (i >= content.size() || content[i] != '{') return std::nullopt;
  Entries out;
  i = skipSpace(content, i + 1);
  // A closing brace ends the loop, at once for an empty object.
  while (i < content.size() && content[i] == '"') {
    const std::size_t key_end = skipString(content, i);
    std::string key;
    try {
      key = nlohmann::json::parse(content.substr(i, key_end - i)).get<std::string>();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
    i = skipSpace(content, key_end);
    if (i >= content.size() || content[i] != ':') return std::nullopt;
    i = skipSpace(content, i + 1);
    const std::size_t value_end = skipValue(content, i);
    out.insert_or_assign(std::move(key), Compact(content.substr(i, value_end - i)));
    i = skipSpace(content, value_end);
    if (i < content.size() && content[i] == ',') i = skipSpace(content, i + 1);
  }
  return out;
}

std::string EncodeFile(const Entries& entries) {
  std::string out = "{";
  for (const auto& [key, value] : entries) {
    // More than the opening brace means a member is already there.
    if (out.size() > 1) out += ',';
    out += encodeKey(key);
    out += ':';
    out += Compact(value);
  }
  out += '}';
  return out;
}

// Touches no file. A store without a path counts as loaded from the start, so load() never reads
// for it; the initialisers test path_ because path has been moved from.
KV::KV(std::string path, Options options)
    : path_(std::move(path)),
      limits_(options.Limits),
      files_(options.Files ? std::move(options.Files) : std::make_shared<Files>()),
      log_(options.Log ? *options.Log : logx::Default()),
      loaded_(path_.empty()) {}

base::Error KV::load() {
  if (loaded_) return {};
  auto content = files_->Read(path_, kMaxFileBytes);
  if (!content) {
    if (base::Is(content.error(), base::ErrNotExist)) {
      loaded_ = true;
      return {};
    }
    // Unread content must not be replaced by the next write: stay unloaded and try again later.
    return content.error();
  }
  auto entries = DecodeFile(*content);
  if (!entries) {
    // Keep what was there for the plugin's author before starting empty.
    const std::string aside = path_ + ".damaged";
    // If the file cannot be moved it stays in place and the store unloaded, since a later write
    // would replace it.
    if (auto err = files_->Rename(path_, aside)) return err;
    if (auto err = files_->Chmod(aside, kFileMode)) {
      log_.Warn("setting the mode of a damaged plugin store", {{"path", aside}, logx::Err(err)});
    }
    log_.Warn("a plugin store was not a JSON object; it was set aside and the store starts empty",
              {{"path", path_}, {"aside", aside}});
    entries.emplace();
  }
  data_ = std::move(*entries);
  // Counts the compact texts, so a store can be smaller after reopening: " [1, 2] " counts 8 bytes
  // when set and 5 when read back.
  size_ = 0;
  for (const auto& [key, value] : data_) size_ += key.size() + value.size();
  loaded_ = true;
  return {};
}

// Writes data_ as it stands, so callers change the map first and undo it on an error.
base::Error KV::write() {
  if (path_.empty()) return {};
  const std::string content = EncodeFile(data_);
  const std::filesystem::path target(path_);
  // The temporary file goes beside the target because a rename cannot cross file systems; a bare
  // file name has no parent, hence the dot.
  const std::string dir = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  if (auto err = files_->MakeDirs(dir, kDirMode)) return err;
  std::string temp;
  base::Error err;
  bool made = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = (std::filesystem::path(dir) / tempName()).string();
    err = files_->WriteNew(temp, content, kFileMode);
    // A name that was taken left the other file alone; any other outcome may have made ours.
    made = !base::Is(err, base::ErrExist);
    if (made) break;
  }
  if (!err) err = files_->Rename(temp, path_);
  if (err) {
    if (made) (void)files_->Remove(temp);
    return err;
  }
  (void)base::SyncDir(dir);
  // A failed directory sync is not reported: the new file is already in place, and an error would
  // make the caller undo in memory what the file now holds.
  return {};
}

base::Result<std::optional<std::string>> KV::Get(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  const auto it = data_.find(key);
  if (it == data_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

base::Result<std::vector<std::string>> KV::Keys() {
  std::lock_guard lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  std::vector<std::string> keys;
  keys.reserve(data_.size());
  for (const auto& entry : data_) keys.push_back(entry.first);
  return keys;
}

base::Error KV::Set(std::string_view key, std::string_view value) {
  if (key.empty() || key.size() > limits_.MaxKey) {
    return base::Errorf("storage: a key is 1 to %d bytes", limits_.MaxKey);
  }
  // This also refuses an empty text and anything after the first value.
  if (!nlohmann::json::accept(value)) return base::New("storage: the value is not JSON");
  std::lock_guard lock(mu_);
  if (auto err = load()) return err;
  auto it = data_.find(key);
  const bool existed = it != data_.end();
  // Adding before subtracting keeps the unsigned sum from wrapping. With k holding "old" (1 + 5 =
  // 6 bytes), a 7-byte value gives 6 + 7 - 5 = 8, and a new key other with value 1 gives 6 + 1 + 5
  // = 12.
  const std::size_t size = size_ + value.size() + (existed ? 0 : key.size()) - (existed ? it->second.size() : 0);
  if (size > limits_.MaxSize) {
    return base::Errorf("storage is full: a plugin may keep %d bytes", limits_.MaxSize);
  }
  std::string old;
  if (existed) {
    old = std::exchange(it->second, std::string(value));
  } else {
    it = data_.emplace(std::string(key), std::string(value)).first;
  }
  if (auto err = write()) {
    if (existed) {
      it->second = std::move(old);
    } else {
      data_.erase(it);
    }
    return err;
  }
  // Set after the write, so the failure path has no size to restore.
  size_ = size;
  return {};
}

base::Error KV::Delete(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto err = load()) return err;
  const auto it = data_.find(key);
  if (it == data_.end()) return {};
  // The node leaves the map with its key and value intact, so a failed write can put it back
  // without copying, and its size can still be read below.
  auto node = data_.extract(it);
  if (auto err = write()) {
    data_.insert(std::move(node));
    return err;
  }
  size_ -= node.key().size() + node.mapped().size();
  return {};
}

// Does not load first, so a file that cannot be read can still be deleted. Marking the store
// loaded makes the empty map its content without another read.
base::Error KV::Remove() {
  std::lock_guard lock(mu_);
  data_.clear();
  size_ = 0;
  loaded_ = true;
  if (path_.empty()) return {};
  auto err = files_->Remove(path_);
  if (err && !base::Is(err, base::ErrNotExist)) return err;
  return {};
}

}  // namespace wendloft::kv
