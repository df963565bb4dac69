// A plugin's persistent store of JSON values under text keys.
//
// Values are kept as the JSON texts they were given; the file is one compact
// JSON object, members in byte order of their keys, replaced whole by a rename
// after every change. The host functions kvGet, kvSet, kvDelete and kvKeys are
// thin calls onto Get, Set, Delete and Keys.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logx/log.h"

namespace wendloft::kv {

inline constexpr std::size_t kMaxKey = 256;
inline constexpr std::size_t kMaxSize = 1048576;

struct Limits {
  std::size_t MaxKey = kMaxKey;    // bytes of a key
  std::size_t MaxSize = kMaxSize;  // keys' and values' bytes together
};

// The file operations of a store. Each default works on the real file system; tests override
// one to make it fail.
class Files {
 public:
  virtual ~Files() = default;
  // The file's bytes; base::ErrNotExist when it is missing.
  virtual base::Result<std::string> Read(const std::string& path, std::size_t max_bytes);
  virtual base::Error MakeDirs(const std::string& dir, mode_t mode);
  // Creates the file (it must not exist) with exactly `mode`, writes the bytes, flushes them to
  // disk and closes it; on a failure the file may be left behind.
  virtual base::Error WriteNew(const std::string& path, std::string_view bytes, mode_t mode);
  virtual base::Error Rename(const std::string& from, const std::string& to);
  // Removes the file; a missing one fails with base::ErrNotExist.
  virtual base::Error Remove(const std::string& path);
  virtual base::Error Chmod(const std::string& path, mode_t mode);
};

struct Options {
  ::wendloft::kv::Limits Limits{};
  std::shared_ptr<::wendloft::kv::Files> Files{};  // none: the real file system
  std::optional<logx::Logger> Log{};  // none: logx::Default()
};

// Keys to their JSON texts, in byte order.
using Entries = std::map<std::string, std::string, std::less<>>;

class KV {
 public:
  // A store in the file at path; an empty path keeps it in memory only.
  explicit KV(std::string path = {}, Options options = {});
  KV(const KV&) = delete;
  KV& operator=(const KV&) = delete;

  const std::string& Path() const { return path_; }

  // The value's JSON text, or none when the key is not stored.
  base::Result<std::optional<std::string>> Get(std::string_view key);
  // Every key, in ascending byte order.
  base::Result<std::vector<std::string>> Keys();
  // Stores the JSON text as given and rewrites the file; on a failure nothing changes.
  base::Error Set(std::string_view key, std::string_view value);
  // Removes the key and rewrites the file; a missing key writes nothing.
  base::Error Delete(std::string_view key);
  // Empties the store and deletes its file; the store stays usable.
  base::Error Remove();

 private:
  base::Error load();
  base::Error write();

  const std::string path_;
  const Limits limits_;
  const std::shared_ptr<Files> files_;
  const logx::Logger log_;

  std::mutex mu_;
  bool loaded_ = false;
  Entries data_;
  std::size_t size_ = 0;
};

// A store file's content as entries with compact values; none when it is not a JSON object.
// A key given twice keeps its last value.
std::optional<Entries> DecodeFile(std::string_view content);
// The file content for the entries: one object without white space, values compacted.
std::string EncodeFile(const Entries& entries);
// A valid JSON text with the white space outside its strings removed.
std::string Compact(std::string_view json);

}  // namespace wendloft::kv
